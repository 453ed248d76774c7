#include "tivra_reviewer_legs/reviewer.hpp"

#include <future>
#include <optional>

#include "http_post.hpp"
#include "tivra_base/env.hpp"
#include "tivra_base/json.hpp"
#include "tivra_base/process.hpp"
#include "tivra_base/secret_text.hpp"
#include "tivra_base/utf8.hpp"
#include "tivra_endpoints/endpoints.hpp"
#include "tivra_llm_spawn/launcher.hpp"
#include "tivra_llm_spawn/resolver.hpp"
#include "tivra_llm_spawn/own_run.hpp"
#include "tivra_reviewer_legs/ask_block.hpp"
#include "tivra_reviewer_legs/keys.hpp"
#include "tivra_vocab/text_case.hpp"

namespace tivra_reviewer_legs::reviewer {
namespace {

namespace utf8 = tivra_base::utf8;
using tivra_base::Json;

std::string first_chars(std::string_view s, std::size_t n) { return std::string(utf8::take_chars(s, n)); }

ReviewerResult failed(Leg leg, std::string_view tag, std::string_view detail) {
  ask_block::log_broken_hook(tag, detail);
  std::string why = std::string(tag) + ": " + ask_block::redact(detail);
  return ReviewerResult{"", leg, ReviewVerdict::NoVerdict, first_chars(why, 300)};
}

// The verdict a word names by its start: "Blocked" names a block as
// surely as "BLOCK" does.
std::optional<ReviewVerdict> verdict_named_by(std::string_view upper_word) {
  if (upper_word.starts_with("APPROV")) return ReviewVerdict::Approve;
  if (upper_word.starts_with("CHANGE")) return ReviewVerdict::Changes;
  if (upper_word.starts_with("BLOCK")) return ReviewVerdict::Block;
  return std::nullopt;
}

// True when every verdict the upper-cased text names is `v`: wherever
// "VERDICT" stands, the first word after it past anything but letters (a
// colon, blanks, markdown's "*", "#" or ">", line breaks) is read.
bool names_no_other_verdict(std::string_view upper, ReviewVerdict v) {
  constexpr std::string_view kWord = "VERDICT";
  auto letter = [](char c) { return c >= 'A' && c <= 'Z'; };
  for (auto at = upper.find(kWord); at != std::string_view::npos; at = upper.find(kWord, at + kWord.size())) {
    std::size_t from = at + kWord.size();
    while (from < upper.size() && !letter(upper[from])) ++from;
    std::size_t to = from;
    while (to < upper.size() && letter(upper[to])) ++to;
    if (auto named = verdict_named_by(upper.substr(from, to - from)); named && *named != v) return false;
  }
  return true;
}

ReviewerResult from_reply(Leg leg, std::string_view reply) {
  auto [verdict, block] = parse_verdict_and_block(reply);
  return ReviewerResult{std::move(block), leg, verdict};
}

}  // namespace

std::string_view leg_name(Leg leg) {
  switch (leg) {
    case Leg::Claude: return "claude";
    case Leg::Gemini: return "gemini";
    case Leg::Gpt: return "gpt";
  }
  return "claude";
}

std::string_view verdict_name(ReviewVerdict v) {
  switch (v) {
    case ReviewVerdict::Approve: return "APPROVE";
    case ReviewVerdict::Changes: return "CHANGES";
    case ReviewVerdict::Block: return "BLOCK";
    case ReviewVerdict::NoVerdict: return "NO_VERDICT";
  }
  return "NO_VERDICT";
}

ReviewerSettings ReviewerSettings::from_env() {
  ReviewerSettings s;
  s.openai_base_url = tivra_endpoints::openai_base();
  s.gemini_base_url = tivra_endpoints::gemini_base();
  if (auto ms = tivra_base::test_setting_ms("TIVRA_REVIEWER_LEG_TIMEOUT_MS")) s.leg_timeout = *ms;
  return s;
}

std::pair<ReviewVerdict, std::string> parse_verdict_and_block(std::string_view reply) {
  std::string_view text = utf8::trim(reply);
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start <= text.size()) {
    auto end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    start = end + 1;
  }
  auto no_verdict = [&] { return std::pair{ReviewVerdict::NoVerdict, first_chars(text, 600)}; };
  // Every line that presents itself as a verdict must be one, and every
  // verdict the reply names, in whatever spelling, must agree: a reply that
  // quotes a verdict it read (a README telling reviewers what to print)
  // beside its own, plain or in markdown, has none that can be trusted.
  std::optional<ReviewVerdict> verdict;
  std::vector<bool> is_verdict(lines.size(), false);
  std::size_t last = 0;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    std::string upper = tivra_vocab::to_upper_full(utf8::trim(lines[i]));
    if (!std::string_view(upper).starts_with("VERDICT:")) continue;
    std::string word(utf8::trim(std::string_view(upper).substr(upper.find(':') + 1)));
    ReviewVerdict v;
    if (word == "APPROVE") v = ReviewVerdict::Approve;
    else if (word == "CHANGES") v = ReviewVerdict::Changes;
    else if (word == "BLOCK") v = ReviewVerdict::Block;
    else return no_verdict();
    verdict = v;
    is_verdict[i] = true;
    last = i;
  }
  if (!verdict || !names_no_other_verdict(tivra_vocab::to_upper_full(text), *verdict)) return no_verdict();
  std::string block;
  for (std::size_t j = 0; j < last; ++j) {
    auto t = utf8::trim(lines[j]);
    if (t.empty() || is_verdict[j]) continue;
    if (!block.empty()) block += '\n';
    block += t;
  }
  return {*verdict, first_chars(block, 600)};
}

ReviewerResult review_claude(std::string_view prompt, const ReviewerSettings& settings) {
  auto claude = tivra_llm_spawn::which_claude();
  if (!claude) return failed(Leg::Claude, "claude_filenotfound", "claude CLI missing");
  // The prompt (a whole diff, a tool call) goes on standard input: as one
  // argument it could pass Linux's 128 KiB limit and the leg would never start.
  tivra_llm_spawn::OwnRun leg("tier4", *claude, {"--print", "--model", std::string(kClaudeModel)}, prompt,
                              tivra_llm_spawn::ToolPolicy::None());
  if (leg.folder().empty()) return failed(Leg::Claude, "claude_spawn_error", "no private working folder");
  leg.process().deadline = settings.leg_timeout;
  leg.process().stdout_cap = 16 * 1024 * 1024;
  leg.process().stderr_cap = 64 * 1024;
  auto ran = leg.run();
  if (!ran) return failed(Leg::Claude, "claude_spawn_error", ran.error().message());
  if (ran->timed_out) {
    auto secs = std::chrono::duration_cast<std::chrono::seconds>(settings.leg_timeout).count();
    return failed(Leg::Claude, "claude_timeout", "timeout=" + std::to_string(secs) + "s");
  }
  if (!ran->success()) {
    int code = ran->exit_code ? *ran->exit_code : -1;
    return failed(Leg::Claude, "claude_nonzero",
                  "exit=" + std::to_string(code) + " stderr=" + first_chars(utf8::lossy_decode(ran->err), 300));
  }
  return from_reply(Leg::Claude, utf8::lossy_decode(ran->out));
}

ReviewerResult review_gpt(std::string_view prompt, const ReviewerSettings& settings) {
  auto key = keys::resolve("OPENAI_API_KEY");
  if (!key) return failed(Leg::Gpt, "gpt_no_key", "OPENAI_API_KEY missing from env and ~/.tivra/api_keys.env");
  Json body = Json::object();
  body["model"] = std::string(kGptModel);
  Json messages = Json::array();
  messages.push_back(Json{{"role", "system"}, {"content", "You are an independent safety reviewer. Be strict and concrete."}});
  messages.push_back(Json{{"role", "user"}, {"content", std::string(prompt)}});
  body["messages"] = messages;
  const std::string base = tivra_endpoints::without_trailing_slashes(settings.openai_base_url);
  auto reply = detail::post_json(base + "/v1/chat/completions",
                                 {{"Content-Type", "application/json"}, {"Authorization", "Bearer " + *key}},
                                 tivra_base::dump_compact(body), settings.leg_timeout);
  if (!reply) return failed(Leg::Gpt, reply.error().client_build ? "gpt_client_build" : "gpt_http", reply.error().text);
  if (reply->status < 200 || reply->status > 299)
    return failed(Leg::Gpt, "gpt_status",
                  "code=" + std::to_string(reply->status) + " body=" + first_chars(utf8::lossy_decode(reply->body), 200));
  auto parsed = tivra_base::parse_json(reply->body);
  if (!parsed) return failed(Leg::Gpt, "gpt_parse", parsed.error().message());
  const Json& j = *parsed;
  if (j.is_object() && j.contains("choices") && j["choices"].is_array() && !j["choices"].empty()) {
    const Json& first = j["choices"][0];
    if (first.is_object() && first.contains("message") && first["message"].is_object()) {
      if (auto content = tivra_base::get_string(first["message"], "content")) return from_reply(Leg::Gpt, *content);
    }
  }
  return failed(Leg::Gpt, "gpt_shape", first_chars(tivra_base::dump_compact(j), 300));
}

ReviewerResult review_gemini(std::string_view prompt, const ReviewerSettings& settings) {
  auto key = keys::resolve("GEMINI_API_KEY");
  if (!key) return failed(Leg::Gemini, "gemini_no_key", "GEMINI_API_KEY missing from env and ~/.tivra/api_keys.env");
  const std::string url = tivra_endpoints::without_trailing_slashes(settings.gemini_base_url) + "/v1beta/models/" +
                          std::string(kGeminiModel) + ":generateContent";
  Json body = Json::object();
  Json part = Json::object();
  part["text"] = std::string(prompt);
  Json content = Json::object();
  content["parts"] = Json::array({part});
  body["contents"] = Json::array({content});
  Json config = Json::object();
  config["temperature"] = 0.2;
  config["maxOutputTokens"] = 1024;
  body["generationConfig"] = config;
  auto reply = detail::post_json(url, {{"Content-Type", "application/json"}, {"x-goog-api-key", *key}},
                                 tivra_base::dump_compact(body), settings.leg_timeout);
  if (!reply)
    return failed(Leg::Gemini, reply.error().client_build ? "gemini_client_build" : "gemini_http", reply.error().text);
  if (reply->status < 200 || reply->status > 299)
    return failed(Leg::Gemini, "gemini_status",
                  "code=" + std::to_string(reply->status) + " body=" + first_chars(utf8::lossy_decode(reply->body), 200));
  auto parsed = tivra_base::parse_json(reply->body);
  if (!parsed) return failed(Leg::Gemini, "gemini_parse", parsed.error().message());
  const Json& j = *parsed;
  if (j.is_object() && j.contains("candidates") && j["candidates"].is_array() && !j["candidates"].empty()) {
    const Json& cand = j["candidates"][0];
    if (cand.is_object() && cand.contains("content") && cand["content"].is_object()) {
      const Json& c = cand["content"];
      if (c.contains("parts") && c["parts"].is_array() && !c["parts"].empty() && c["parts"][0].is_object()) {
        if (auto text = tivra_base::get_string(c["parts"][0], "text")) return from_reply(Leg::Gemini, *text);
      }
    }
  }
  return failed(Leg::Gemini, "gemini_shape", first_chars(tivra_base::dump_compact(j), 300));
}

std::vector<ReviewerResult> run_legs(std::string_view prompt, const std::vector<Leg>& legs,
                                     const ReviewerSettings& settings) {
  // No credential goes to a reviewer, the outside ones included: the
  // prompt loses what the log scrubber takes from a log line.
  const std::string shared = tivra_base::scrub_secrets(prompt);
  auto run = [&shared, &settings](Leg leg) {
    switch (leg) {
      case Leg::Claude: return review_claude(shared, settings);
      case Leg::Gemini: return review_gemini(shared, settings);
      case Leg::Gpt: return review_gpt(shared, settings);
    }
    return ReviewerResult{"", leg, ReviewVerdict::NoVerdict, "unknown leg"};
  };
  // One thread per leg so the slowest leg bounds the whole review; a leg
  // whose thread cannot be started runs on the caller's thread instead.
  std::vector<std::optional<std::future<ReviewerResult>>> running;
  for (Leg leg : legs) {
    try {
      running.emplace_back(std::async(std::launch::async, run, leg));
    } catch (const std::system_error&) {
      running.emplace_back(std::nullopt);
    }
  }
  std::vector<ReviewerResult> results;
  for (std::size_t i = 0; i < legs.size(); ++i)
    results.push_back(running[i] ? running[i]->get() : run(legs[i]));
  return results;
}

}  // namespace tivra_reviewer_legs::reviewer
