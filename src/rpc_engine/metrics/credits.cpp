// "metrics.claudeCredits": can the agent still work with each model family
// right now? One print-mode run per model, its output read for the agent's
// own limit messages.
#include <array>

#include "claude_proxy/which_claude.hpp"
#include "rpc_engine/metrics/probe.hpp"
#include "rpc_engine/metrics/reports.hpp"
#include "rpc_engine/metrics/stamps.hpp"
#include "tivra_base/process.hpp"
#include "tivra_base/utf8.hpp"
#include "tivra_llm_spawn/own_run.hpp"

namespace rpc_engine::metrics {
namespace {

struct ProbedModel {
  const char* label;
  const char* display;
  const char* model;
};
constexpr std::array<ProbedModel, 2> kModels = {{{"sonnet", "Sonnet", "claude-sonnet-4-6"},
                                                 {"opus", "Opus", "claude-opus-4-7"}}};

std::string first_chars(std::string_view text, std::size_t n) {
  return std::string(tivra_base::utf8::take_chars(text, n));
}

// Strips trailing spaces, full stops, middle dots and bullet operators.
std::string_view strip_reset_tail(std::string_view s) {
  for (;;) {
    if (!s.empty() && (s.back() == ' ' || s.back() == '.')) {
      s.remove_suffix(1);
    } else if (s.ends_with("\u00b7")) {
      s.remove_suffix(2);
    } else if (s.ends_with("\u2219")) {
      s.remove_suffix(3);
    } else {
      return s;
    }
  }
}

std::optional<std::string> find_reset(std::string_view text) {
  while (!text.empty()) {
    auto nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    const std::string lower = tivra_base::utf8::ascii_lower(line);
    std::size_t at = lower.find("resets ");
    std::size_t word = 7;
    if (at == std::string::npos) {
      at = lower.find("reset ");
      word = 6;
    }
    if (at == std::string::npos) continue;
    std::string_view rest = tivra_base::utf8::trim(line.substr(at + word));
    if (rest.empty()) continue;
    if (auto paren = rest.find('('); paren != std::string_view::npos) rest = rest.substr(0, paren);
    rest = tivra_base::utf8::trim(rest);
    rest = tivra_base::utf8::trim(strip_reset_tail(rest));
    if (!rest.empty()) return std::string(rest);
  }
  return std::nullopt;
}

CreditProbeOutput failed_probe(std::string message) { return {"", 127, std::move(message)}; }

}  // namespace

bool credit_limit_hit(std::string_view lower, std::string_view phrase) {
  std::size_t from = 0;
  for (;;) {
    auto at = lower.find(phrase, from);
    if (at == std::string_view::npos) return false;
    auto end = lower.find('\n', at);
    std::string_view piece = lower.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
    if (piece.find("limit") != std::string_view::npos) return true;
    from = at + 1;
  }
}

Json parse_credit_probe(int exit_code, std::string_view out, std::string_view err) {
  std::string joined = std::string(out) + "\n" + std::string(err);
  const std::string text(tivra_base::utf8::trim(joined));
  const std::string lower = tivra_base::utf8::ascii_lower(text);
  const bool limited = lower.find("limit reached") != std::string::npos || credit_limit_hit(lower, "hit your") ||
                       credit_limit_hit(lower, "reached your") || credit_limit_hit(lower, "you've reached");
  Json j = Json::object();
  if (limited) {
    auto reset = find_reset(text);
    j["state"] = "limited";
    j["resets"] = reset ? Json(*reset) : Json(nullptr);
    j["detail"] = first_chars(text, 300);
  } else if (exit_code == 0) {
    j["state"] = "ok";
    j["resets"] = nullptr;
    j["detail"] = first_chars(text, 300);
  } else {
    j["state"] = "unknown";
    j["resets"] = nullptr;
    j["detail"] = text.empty() ? "exit " + std::to_string(exit_code) + ", no output" : first_chars(text, 300);
  }
  return j;
}

std::string format_credit_summary(const Json& models) {
  std::string out;
  for (const auto& m : kModels) {
    std::string state = "unknown";
    Json resets = nullptr;
    if (models.is_object()) {
      auto it = models.find(m.label);
      if (it != models.end() && it->is_object()) {
        auto s = it->find("state");
        if (s != it->end() && s->is_string()) state = s->get<std::string>();
        auto r = it->find("resets");
        if (r != it->end()) resets = *r;
      }
    }
    std::string part = m.display;
    if (state == "ok") part += ": OK";
    else if (state == "limited" && resets.is_string() && !resets.get_ref<const std::string&>().empty())
      part += ": limit reached, resets " + resets.get<std::string>();
    else if (state == "limited") part += ": limit reached";
    else part += ": status unknown";
    if (!out.empty()) out += "; ";
    out += part;
  }
  return out;
}

// The child is started, waited for and, at the deadline, killed together
// with its process group and reaped by the one process runner, which owns
// it for its whole life: no pid is ever signalled after it was reaped.
CreditProbeOutput probe_one_model(const std::string& model, std::chrono::milliseconds deadline) {
  auto program = claude_proxy::which_claude();
  if (!program) return failed_probe("probe error: claude CLI not found");
  tivra_llm_spawn::OwnRun probe("usage-probe", *program, {"--print", "--model", model}, "say OK",
                                tivra_llm_spawn::ToolPolicy::None());
  probe.process().deadline = deadline;
  probe.process().stdout_cap = kProbeOutputCap;
  probe.process().stderr_cap = kProbeOutputCap;
  auto ran = probe.run();
  if (!ran) return failed_probe("probe error: " + first_chars(ran.error().message(), 200));
  if (ran->timed_out) return failed_probe("probe error: claude probe for " + model + " timed out");
  const int code = ran->exit_code ? *ran->exit_code : -1;
  return {tivra_base::utf8::lossy_decode(ran->out), code, tivra_base::utf8::lossy_decode(ran->err)};
}

Json claude_credits(std::chrono::milliseconds deadline) {
  Json models = Json::object();
  bool any_limited = false;
  for (const auto& m : kModels) {
    const CreditProbeOutput out = probe_one_model(m.model, deadline);
    Json entry = parse_credit_probe(out.exit_code, out.stdout_text, out.stderr_text);
    entry["model"] = m.model;
    if (entry["state"] == "limited") any_limited = true;
    models[m.label] = std::move(entry);
  }
  Json j = Json::object();
  j["as_of"] = format_unix_iso8601(now_unix());
  j["models"] = models;
  j["any_limited"] = any_limited;
  j["summary"] = format_credit_summary(models);
  return j;
}

}  // namespace rpc_engine::metrics
