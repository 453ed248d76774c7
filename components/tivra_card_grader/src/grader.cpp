#include "tivra_card_grader/grader.hpp"

#include <atomic>
#include <vector>

#include "tivra_base/secret_text.hpp"
#include "tivra_base/utf8.hpp"
#include "tivra_card_grader/prompts.hpp"
#include "tivra_llm_spawn/data_block.hpp"
#include "tivra_llm_spawn/launcher.hpp"
#include "tivra_llm_spawn/resolver.hpp"
#include "tivra_llm_spawn/work_dir.hpp"
#include "tivra_vocab/text_case.hpp"

namespace tivra_card_grader {
namespace {

namespace utf8 = tivra_base::utf8;

std::atomic<long long> g_timeout_ms{std::chrono::duration_cast<std::chrono::milliseconds>(kGraderTimeout).count()};

std::string_view trim_leading_marks(std::string_view s) {
  while (true) {
    s = utf8::trim_start(s);
    if (s.starts_with("-") || s.starts_with(".") || s.starts_with(":")) s.remove_prefix(1);
    else if (s.starts_with("—")) s.remove_prefix(std::string_view("—").size());
    else return s;
  }
}

}  // namespace

void set_grader_timeout_for_tests(std::chrono::milliseconds timeout) { g_timeout_ms = timeout.count(); }

std::string clamp(std::string_view text, std::size_t max_chars) { return std::string(utf8::take_chars(text, max_chars)); }

std::string first_line_reason(std::string_view line, std::string_view verdict_word) {
  // Case-insensitive search on the line's own bytes, so the reason is cut
  // from the text as written.
  std::string word = utf8::ascii_lower(verdict_word);
  if (word.empty()) return {};
  std::string_view l = line;
  std::size_t at = std::string::npos;
  for (std::size_t i = 0; i + word.size() <= l.size(); ++i) {
    if (utf8::iequals_ascii(l.substr(i, word.size()), word)) {
      at = i;
      break;
    }
  }
  if (at == std::string::npos) return {};
  std::string_view rest = l.substr(std::min(at + 4, l.size()));
  rest = trim_leading_marks(rest);
  return clamp(utf8::trim(rest), 300);
}

Grade parse_grade(std::string_view output) {
  enum class V { None, Pass, Fail } verdict = V::None;
  std::vector<std::string> fragments;
  std::size_t start = 0;
  while (start <= output.size()) {
    auto end = output.find('\n', start);
    if (end == std::string_view::npos) end = output.size();
    std::string_view line = output.substr(start, end - start);
    start = end + 1;
    if (line.ends_with('\r')) line.remove_suffix(1);
    auto t = utf8::trim(line);
    if (t.empty()) continue;
    if (verdict == V::None) {
      std::string upper = tivra_vocab::to_upper_full(t);
      std::string_view u = upper;
      while (u.starts_with("VERDICT:")) u.remove_prefix(8);
      u = utf8::trim(u);
      if (u.size() >= 4 && (u.substr(0, 4) == "PASS" || u.substr(0, 4) == "FAIL")) {
        bool pass = u.substr(0, 4) == "PASS";
        verdict = pass ? V::Pass : V::Fail;
        std::string reason = first_line_reason(t, pass ? "PASS" : "FAIL");
        if (!reason.empty()) fragments.push_back(std::move(reason));
        continue;
      }
    }
    fragments.emplace_back(t);
  }
  std::string joined;
  for (const auto& f : fragments) {
    if (!joined.empty()) joined += ' ';
    joined += f;
  }
  joined = clamp(joined, 300);
  switch (verdict) {
    case V::None: return Grade::Unavailable(std::string(kUnavailableNoVerdict));
    case V::Pass: return Grade::Pass(joined.empty() ? "decidable" : joined);
    case V::Fail: return Grade::Fail(joined.empty() ? "not decidable by a non-expert" : joined);
  }
  return Grade::Unavailable(std::string(kUnavailableNoVerdict));
}

std::string build_grader_prompt(std::string_view headline, std::string_view body) {
  std::string card = "CARD HEADLINE: ";
  card += clamp(utf8::trim(headline), 200);
  card += "\nCARD BODY: ";
  card += clamp(utf8::trim(body), 1200);
  std::string p(prompts::kGraderInstructions);
  p += "\n\n";
  // A draft may quote what the investigator read in the action's folder
  // (a settings file, say): the grader reads it less its secrets.
  p += tivra_llm_spawn::data_block("CARD", tivra_base::scrub_secrets(card));
  p += "\n";
  p += prompts::kGraderOutputFormat;
  p += '\n';
  return p;
}

Grade grade_card(std::string_view headline, std::string_view body) {
  if (utf8::trim(body).empty()) return Grade::Fail("card body is empty");
  auto claude = tivra_llm_spawn::which_claude();
  if (!claude) return Grade::Unavailable(std::string(kUnavailableNoCli));
  std::string prompt = build_grader_prompt(headline, body);
  tivra_llm_spawn::WorkDir work("grader");
  if (!work.ok()) return Grade::Unavailable(std::string(kUnavailableNoCli));
  auto out = tivra_llm_spawn::spawn_rotating(*claude, prompt, work.path(), std::chrono::milliseconds(g_timeout_ms.load()),
                                             {std::string(kGraderModel)}, tivra_llm_spawn::ToolPolicy::None());
  if (!out) return Grade::Unavailable(out.error().text);
  return parse_grade(*out);
}

}  // namespace tivra_card_grader
