#include "tivra_card_prose/card_writer.hpp"

#include <atomic>

#include "tivra_base/json.hpp"
#include "tivra_base/utf8.hpp"
#include "tivra_card_prose/prompts.hpp"
#include "tivra_llm_spawn/launcher.hpp"
#include "tivra_llm_spawn/resolver.hpp"
#include "tivra_llm_spawn/work_dir.hpp"
#include "tivra_scrub/scrub.hpp"
#include "prompt_assembly.hpp"
#include "tivra_base/computer_word.hpp"

namespace tivra_card_prose::card_writer {
namespace {

namespace utf8 = tivra_base::utf8;

std::atomic<long long> g_timeout_ms{std::chrono::duration_cast<std::chrono::milliseconds>(kWriterTimeout).count()};

using prompt_assembly::blank;

std::optional<std::string_view> first_balanced_object(std::string_view out) {
  auto open = out.find('{');
  if (open == std::string_view::npos) return std::nullopt;
  int depth = 0;
  bool in_string = false, escaped = false;
  for (std::size_t i = open; i < out.size(); ++i) {
    char c = out[i];
    if (in_string) {
      if (escaped) escaped = false;
      else if (c == '\\') escaped = true;
      else if (c == '"') in_string = false;
      continue;
    }
    if (c == '"') in_string = true;
    else if (c == '{') ++depth;
    else if (c == '}' && --depth == 0) return out.substr(open, i - open + 1);
  }
  return std::nullopt;
}

}  // namespace

void set_writer_timeout_for_tests(std::chrono::milliseconds timeout) { g_timeout_ms = timeout.count(); }

WriterInput WriterInput::for_native_prompt(std::string_view question, std::vector<std::string> choices) {
  WriterInput in;
  in.question = std::string(utf8::trim(question));
  in.choices = std::move(choices);
  return in;
}

WriterInput WriterInput::with_context(WriterInput input, ContextBrief brief) {
  input.brief = std::move(brief);
  return input;
}

std::string clamp(std::string_view text, std::size_t max_chars) {
  if (utf8::char_count(text) > max_chars) text = utf8::take_chars(text, max_chars);
  return std::string(utf8::trim(text));
}

bool menu_context_is_rich(const ContextBrief& brief) {
  return utf8::char_count(utf8::trim(brief.user_goal)) > 19 || utf8::char_count(utf8::trim(brief.recent_why)) > 19;
}

std::string enforce_menu_recommendation(std::string_view text) {
  if (blank(text)) return {};
  std::string scrubbed = tivra_scrub::scrub_prose(utf8::trim(text));
  if (scrubbed.empty()) return {};
  if (std::string_view(scrubbed).starts_with(prose::kRecommendationPrefix)) return scrubbed;
  return std::string(prose::kRecommendationPrefix) + " " + scrubbed;
}

std::string build_writer_prompt(const WriterInput& in, std::string_view rejection_reason) {
  std::string facts;
  if (!blank(in.action)) facts += "Action (plain English): " + clamp(in.action, 300) + "\n";
  if (!blank(in.stakes)) facts += "What is at stake: " + clamp(in.stakes, 400) + "\n";
  if (!blank(in.reversibility)) facts += "Reversibility: " + clamp(in.reversibility, 80) + "\n";
  if (!blank(in.question)) {
    if (in.is_menu)
      facts += "This is a DECISION Claude is asking the person to make (nothing runs and nothing on their " TIVRA_COMPUTER " "
               "changes until they choose): ";
    else
      facts += "This is a built-in terminal permission question Claude paused on: ";
    facts += clamp(in.question, 300) + "\n";
  }
  prompt_assembly::append_choices(
      facts, in.is_menu ? "The choices Claude offered (the person picks one)" : "The choices the terminal offered",
      in.choices);
  prompt_assembly::append_brief(facts, in.brief);

  std::string_view output;
  if (!in.is_menu) output = prompts::kWriterPermissionOutput;
  else if (menu_context_is_rich(in.brief)) output = prompts::kWriterAdvisoryDecisionOutput;
  else output = prompts::kWriterNeutralDecisionOutput;
  return prompt_assembly::assemble(prompts::kWriterInstructions, std::move(facts),
                                   "Action: Claude paused to ask your permission before its next step.\n",
                                   rejection_reason, output);
}

std::optional<CardProse> parse_card_prose(std::string_view output) {
  auto object = first_balanced_object(output);
  if (!object) return std::nullopt;
  auto parsed = tivra_base::parse_json(*object);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  auto field = [&](const char* key) {
    auto v = tivra_base::get_string(*parsed, key);
    return v ? tivra_scrub::scrub_prose(utf8::trim(*v)) : std::string();
  };
  CardProse p{field("headline"), field("work_context"), field("why_gated"), field("the_other_side")};
  if (!prose::card_context_is_shippable(p.headline, p.work_context)) return std::nullopt;
  return p;
}

std::optional<CardProse> write_card_prose(const WriterInput& input, std::string_view rejection_reason) {
  auto claude = tivra_llm_spawn::which_claude();
  if (!claude) return std::nullopt;
  std::string prompt = build_writer_prompt(input, rejection_reason);
  tivra_llm_spawn::WorkDir work("writer");
  if (!work.ok()) return std::nullopt;
  auto out = tivra_llm_spawn::spawn_rotating(*claude, prompt, work.path(), std::chrono::milliseconds(g_timeout_ms.load()),
                                             {std::string(kWriterModel)}, tivra_llm_spawn::ToolPolicy::None());
  if (!out) return std::nullopt;
  auto p = parse_card_prose(*out);
  if (!p) return std::nullopt;
  if (input.is_menu) p->the_other_side = enforce_menu_recommendation(p->the_other_side);
  return p;
}

}  // namespace tivra_card_prose::card_writer
