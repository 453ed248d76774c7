// Where one hook call's time goes: the PreToolUse road of a routine call,
// step by step, in a fresh process (so every first-use cost is paid as the
// real hook pays it). Reads the event on standard input and prints one
// line "step microseconds" per step; hook_bench.sh runs it many times and
// prints the median of each step.
#include <chrono>
#include <cstdio>
#include <iostream>
#include <iterator>
#include <string>

#include "tivra_approval_pipeline/decide.hpp"
#include "tivra_approval_pre_judge/pre_judge.hpp"
#include "tivra_base/json.hpp"
#include "tivra_hook/action_inputs.hpp"
#include "tivra_hook/break_glass.hpp"
#include "tivra_hook/card_client.hpp"
#include "tivra_hook/decision_log.hpp"
#include "tivra_hook/fail_open.hpp"
#include "tivra_hook/gate_key.hpp"
#include "tivra_hook/kill_switch.hpp"
#include "tivra_hook/modes.hpp"
#include "tivra_hook/risk.hpp"
#include "tivra_hook/road.hpp"
#include "tivra_hook/tabs.hpp"

namespace {

using Clock = std::chrono::steady_clock;
namespace hook = tivra_ride1_hook;

class Steps {
 public:
  void mark(const char* name) {
    const auto now = Clock::now();
    std::printf("%s %lld\n", name,
                static_cast<long long>(std::chrono::duration_cast<std::chrono::microseconds>(now - last_).count()));
    last_ = now;
  }

 private:
  Clock::time_point last_ = Clock::now();
};

}  // namespace

int main() {
  Steps steps;
  hook::install_resolvers();
  const std::string text{std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>()};
  auto parsed = tivra_base::parse_json(text, hook::kMaxEventDepth);
  if (!parsed) return 1;
  const tivra_base::Json& event = *parsed;
  steps.mark("read+parse");

  (void)hook::tmux_answer();
  steps.mark("tmux-query");
  hook::record_pane_session(event);
  steps.mark("pane-map");
  if (!hook::is_tiv_tab() || hook::is_raw_terminal_tab()) return 1;

  tivra_approval_pipeline::ActionContext ctx;
  ctx.tool_name = tivra_base::get_string(event, "tool_name").value_or("");
  ctx.tool_input = event.value("tool_input", tivra_base::Json::object());
  ctx.command = tivra_base::get_string(ctx.tool_input, "command");
  ctx.cwd = ".";
  const hook::RiskView risk = hook::classify_risk(ctx.tool_name, ctx.tool_input, std::nullopt);
  steps.mark("risk-classify");
  ctx.gemini_key_present = hook::reviewer_key_present("GEMINI_API_KEY");
  ctx.openai_key_present = hook::reviewer_key_present("OPENAI_API_KEY");
  steps.mark("key-file");
  ctx.full_auto = hook::modes::approval_mode_is_full_auto();
  ctx.untrusted_workspace = hook::trust_for_action(ctx.tool_name, ctx.tool_input, std::nullopt);
  const auto judged = tivra_approval_pre_judge::PreJudgeService().pre_judge(ctx);
  steps.mark("pre-judge");
  const bool blocked = hook::owner_break_glass_active(event) || hook::kill_switch_blocking_spawn() ||
                       hook::tivra_kill_switch_present() || hook::modes::is_standard_mode();
  steps.mark("mode-files");
  if (blocked) return 1;
  const std::string key = hook::gate_key::gate_key_for_action(
      ctx.tool_name, ctx.command, tivra_base::get_string(ctx.tool_input, "description"), "T4", &ctx.tool_input);
  (void)hook::claim_prior_approval(key, {hook::resolve_window(), ctx.cwd.string()});
  steps.mark("claim");
  const auto outcome = tivra_approval_pipeline::decide_default(ctx, judged);
  hook::clear_fail_streak();
  steps.mark("pipeline");
  hook::log_decision(ctx.tool_name, ctx.tool_input, risk, 0, "auto", "auto_ran");
  steps.mark("log-append");
  const std::string line = hook::decide("allow", "routine").line();
  steps.mark("answer");
  return std::holds_alternative<tivra_approval_pipeline::outcome::Routine>(outcome) && !line.empty() ? 0 : 1;
}
