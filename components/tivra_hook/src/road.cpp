#include "tivra_hook/road.hpp"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tivra_approval_pipeline/decide.hpp"
#include "tivra_approval_pre_judge/git_probe.hpp"
#include "tivra_approval_pre_judge/pre_judge.hpp"
#include "tivra_base/env.hpp"
#include "tivra_base/utf8.hpp"
#include "tivra_classifier/line_readings.hpp"
#include "tivra_hook/action_inputs.hpp"
#include "tivra_hook/break_glass.hpp"
#include "tivra_hook/card_client.hpp"
#include "tivra_hook/decision_log.hpp"
#include "tivra_hook/fail_open.hpp"
#include "tivra_hook/gate_key.hpp"
#include "tivra_hook/kill_switch.hpp"
#include "tivra_hook/modes.hpp"
#include "tivra_hook/risk.hpp"
#include "tivra_hook/tabs.hpp"

namespace tivra_ride1_hook {

namespace {

using tivra_approval_pipeline::ActionContext;
using tivra_approval_pipeline::PreJudgeBucket;
using tivra_base::Json;
namespace outcome = tivra_approval_pipeline::outcome;

constexpr int T1 = 0, T2 = 1, T3 = 2, T4 = 3;

const char* bool_word(bool b) { return b ? "true" : "false"; }

// The call's folder; the process's own when the event names none.
std::filesystem::path action_cwd(const std::optional<std::string>& folder, const Json& tool_input) {
  auto cwd = tivra_base::get_string(tool_input, "cwd");
  if (cwd && !tivra_base::utf8::trim(*cwd).empty() && cwd->starts_with("/")) return *cwd;
  if (folder) return *folder;
  std::error_code ec;
  auto here = std::filesystem::current_path(ec);
  return ec ? std::filesystem::path(".") : here;
}

// The workspace of the session: the folder the agent started this hook in,
// or the event's folder when it lies within that one. A folder the call's
// arguments name, or one the event names elsewhere, is never taken: a run
// there would read that folder's instructions.
std::filesystem::path session_workspace(const std::optional<std::string>& event_cwd) {
  std::error_code ec;
  const auto own = std::filesystem::current_path(ec);
  if (ec) return {};
  const auto own_real = std::filesystem::canonical(own, ec);
  if (ec || !event_cwd || !event_cwd->starts_with("/")) return own;
  const auto event_real = std::filesystem::canonical(*event_cwd, ec);
  if (ec || !std::filesystem::is_directory(event_real, ec)) return own;
  const auto ends = std::mismatch(own_real.begin(), own_real.end(), event_real.begin(), event_real.end());
  return ends.first == own_real.end() ? event_real : own;
}

// The folders the agent may have started its tool servers in, from which
// a server counts a relative name whatever folder the agent has moved to
// since: the folder it started this hook in, and the project folder it
// names for its hooks. Each only adds a folder a name is checked from.
std::vector<std::string> tool_server_folders() {
  std::vector<std::string> out;
  std::error_code ec;
  if (const auto own = std::filesystem::current_path(ec); !ec) out.push_back(tivra_base::utf8::lossy_decode(own.native()));
  if (const auto project = tivra_base::env_non_empty("CLAUDE_PROJECT_DIR"); project && project->starts_with("/"))
    out.push_back(*project);
  return out;
}

// Everything the road and the pipeline know about one tool call.
struct GatedCall {
  const Json& event;
  std::string tool_name;
  Json tool_input;
  RiskView risk;
  ActionContext ctx;
  std::optional<std::string> description;
  PreJudgeBucket bucket = PreJudgeBucket::Review;
  std::optional<tivra_approval_pipeline::PreJudgement> judged;

  void log(int tier, const char* decision, const char* outcome) const {
    log_decision(tool_name, tool_input, risk, tier, decision, outcome);
  }
  std::string gate_key() const {
    return gate_key::gate_key_for_action(tool_name, ctx.command, description, "T4", &tool_input);
  }
  // The window and folder its card is posted for and its claim names.
  CallPlace place() const { return {resolve_window(), tivra_base::utf8::lossy_decode(ctx.cwd.native())}; }
  // What a break-glass audit line names: a shell call's whole line (what
  // ran, not its first command), another tool's target.
  const std::string& audit_text() const { return ctx.command ? *ctx.command : risk.target; }
};

GatedCall build_call(const Json& event) {
  GatedCall call{event, {}, Json::object(), {}, {}, {}, PreJudgeBucket::Review, std::nullopt};
  call.tool_name = tivra_base::get_string(event, "tool_name").value_or("");
  if (event.is_object()) {
    if (auto it = event.find("tool_input"); it != event.end()) call.tool_input = *it;
  }
  const std::optional<std::string> event_cwd = tivra_base::get_string(event, "cwd");
  const std::optional<std::string> folder = call_folder(call.tool_input, event_cwd);
  call.description = tivra_base::get_string(call.tool_input, "description");

  ActionContext& ctx = call.ctx;
  ctx.tool_name = call.tool_name;
  ctx.cwd = action_cwd(folder, call.tool_input);
  // Known before the call is judged: the judgement's texts say which files
  // lie in the project, and only the session's folder is one.
  ctx.workspace = session_workspace(event_cwd);
  ctx.command_text = "";
  if (call.tool_name == "Bash") ctx.command = tivra_base::get_string(call.tool_input, "command");
  ctx.tool_input = call.tool_input;
  ctx.gemini_key_present = reviewer_key_present("GEMINI_API_KEY");
  ctx.openai_key_present = reviewer_key_present("OPENAI_API_KEY");
  ctx.owner_override = false;
  ctx.raw_terminal = is_raw_terminal_tab();
  ctx.full_auto = modes::approval_mode_is_full_auto();
  ctx.untrusted_workspace = trust_for_action(call.tool_name, call.tool_input, event_cwd);
  return call;
}

// The risk labels, read after the gate and the pre-judge: all share the
// judgement's budget of work, which the gate's reading spends first.
void label_risk(GatedCall& call) {
  const std::optional<std::string> folder =
      call_folder(call.tool_input, tivra_base::get_string(call.event, "cwd"));
  call.risk = classify_risk(call.tool_name, call.tool_input, folder);
}

// The pre-judge runs git only for a call in one of our tabs: it may judge
// before the tab is known.
std::optional<tivra_approval_pre_judge::GitProbe> git_in_our_tabs(const std::filesystem::path& folder) {
  if (!is_tiv_tab() || is_raw_terminal_tab()) return std::nullopt;
  return tivra_approval_pre_judge::probe_git_once_per_folder(folder);
}

std::optional<std::string> git_run_in_our_tabs(const std::filesystem::path& folder,
                                               const std::vector<std::string>& args) {
  if (!is_tiv_tab() || is_raw_terminal_tab()) return std::nullopt;
  return tivra_approval_pre_judge::run_git_bounded(folder, args);
}

// The transcript is read only when the reviewers or a card will use it.
void add_review_inputs(GatedCall& call) {
  call.ctx.brief = extract_context_brief(tivra_base::get_string(call.event, "transcript_path").value_or(""));
}

// What the owner has said of this call, as the card server tells it for the
// call's tab. When tmux could not say which tab it is (a loaded machine),
// a card still waiting for the same call in the same folder, or a No that
// stands against it, is still found, from whichever tab; no approval is
// taken for a tab that can't be told.
std::expected<PriorAnswer, std::string> prior_answer(const std::string& key, const CallPlace& place) {
  if (tab_untold()) return prior_answer_for_untold_tab(key, place.work_folder);
  return claim_prior_approval(key, place);
}

void needs_the_owner(GatedCall& call) {
  call.bucket = PreJudgeBucket::Review;
  if (call.judged) {
    call.judged->bucket = PreJudgeBucket::Review;
    call.judged->needs_owner = true;
  }
}

HookAnswer gated_pipeline(GatedCall& call) {
  const std::string key = call.gate_key();
  const CallPlace place = call.place();
  auto claimed = prior_answer(key, place);
  if (!claimed)
    diag("claim_approval could not reach the ask-store (" + claimed.error() +
         ") \u2014 continuing to the gate (card path will fail-open if it later needs the store).");
  // What the owner said, or has yet to say, on the phone settles the call:
  // no reviewer is asked past a No or past a card still waiting.
  if (claimed) {
    using Kind = PriorAnswer::Kind;
    switch (claimed->kind) {
      case Kind::Approved:
        clear_fail_streak();
        call.log(T4, "card", "approved");
        return decide("allow", "Tivra: you approved this on your phone \u2014 proceeding.");
      case Kind::Declined:
        clear_fail_streak();
        call.log(T4, "card", "declined");
        return decide("deny",
                      "Tivra: you declined this on your phone \u2014 nothing ran. Don't run it again unchanged; ask "
                      "what to do instead.");
      case Kind::Pending: {
        clear_fail_streak();
        diag("card still waiting on phone ask_id=" + claimed->ask_id + " gate_key=" + key);
        call.log(T4, "card", "carded_pending");
        const std::string card =
            claimed->headline.empty() ? std::string("the card") : "the card \u201c" + claimed->headline + "\u201d";
        return decide("deny", "Tivra: this is still waiting for your answer on your phone (" + card +
                                  ") \u2014 nothing ran. Tap Approve there and re-run; it will go through once you do.");
      }
      case Kind::Untold:
        // A card may wait for it or a No stand against it, unseen: only the
        // owner answers it, on a card for its tab, never a reviewer.
        diag("could not tell what the phone said of this call (" + claimed->untold_because +
             ") \u2014 it goes to you, not to a reviewer.");
        needs_the_owner(call);
        break;
      case Kind::Nothing:
        // Declined before, long enough ago that the No has lapsed: the
        // same call goes to the owner again, never to a reviewer, and
        // break-glass, which spares the owner's waiting, does not answer
        // for the owner either.
        if (claimed->declined_earlier) {
          needs_the_owner(call);
          if (call.ctx.owner_override) {
            call.ctx.owner_override = false;
            audit_owner_override("owner_override_owner_card", call.tool_name, call.audit_text(), "owner_only");
          }
        }
        break;
    }
  }

  // A call whose tab tmux could not name has no card to go on: what needs
  // a decision goes to its owner, never to a reviewer. A routine call needs
  // none and runs.
  if (tab_untold() && call.bucket == PreJudgeBucket::Review) needs_the_owner(call);

  // Card delivery leaves the posting of the card to this process.
  ::setenv("TIVRA_CARD_DELIVERY_DEFER_TO_HOOK", "1", 1);
  if (call.bucket == PreJudgeBucket::Review) add_review_inputs(call);
  const auto result = tivra_approval_pipeline::decide_default(call.ctx, call.judged);

  if (std::holds_alternative<outcome::OwnerOverride>(result)) {
    audit_owner_override("owner_override_allow", call.tool_name, call.audit_text(), "normal");
    clear_fail_streak();
    call.log(T4, "auto", "auto_ran");
    return decide("allow", "Owner break-glass is on \u2014 running your action without a card.");
  }
  if (std::holds_alternative<outcome::RawTerminal>(result)) {
    call.log(T3, "ask", kAskedInTerminal);
    return decide("ask", "Claude standard: no cards; approve in the terminal.");
  }
  if (std::holds_alternative<outcome::Routine>(result)) {
    clear_fail_streak();
    call.log(T1, "auto", "auto_ran");
    return decide("allow", "Tivra judged this routine and reversible \u2014 proceeding (no card).");
  }
  if (const auto* blocked = std::get_if<outcome::Blocked>(&result)) {
    call.log(T2, "auto", "declined");
    if (tivra_base::utf8::trim(blocked->reason).empty())
      return decide("deny", "Tivra classed this as catastrophic and blocked it \u2014 nothing ran.");
    return decide("deny", blocked->reason);
  }
  if (std::holds_alternative<outcome::ReviewerSafe>(result)) {
    clear_fail_streak();
    call.log(T3, "auto", "auto_ran");
    return decide("allow", "Tivra's reviewer judged this safe to run \u2014 proceeding (no card).");
  }
  // A card names its tab; with none to name, the owner answers in the
  // terminal. A slow answer about the tab is no failure of the cards: it
  // counts nothing towards switching to standard mode.
  if (tab_untold()) {
    diag("no card for a tab that can't be told (tmux gave no answer in time) \u2014 asking in the terminal.");
    call.log(T4, "ask", kAskedInTerminal);
    return decide("ask", kAskedForUntoldTab);
  }
  const auto& carded = std::get<outcome::Carded>(result);
  return post_permission_card(carded.receipt, call.tool_name, call.tool_input, key, call.risk, place);
}

HookAnswer pre_tool_use(const Json& event) {
  const std::string tool_name = tivra_base::get_string(event, "tool_name").value_or("");
  // The risk labels, the gate, the pre-judge and the spawn block all read
  // the call's line: each reading is made once for the whole judgement, and
  // let go before the call waits for its answer (a long line's readings
  // are large).
  std::optional<tivra_classifier::LineReadings> readings(std::in_place);
  // Classifying and judging read files only, so they go ahead while tmux
  // answers the query started at launch; a tab that turns out not to be
  // ours drops their verdict.
  std::optional<GatedCall> classified;
  if (tool_name != "AskUserQuestion") {
    classified.emplace(build_call(event));
    classified->judged =
        tivra_approval_pre_judge::PreJudgeService(
            tivra_approval_pre_judge::classify_tier_with_tool_servers_in(tool_server_folders()), git_in_our_tabs,
            git_run_in_our_tabs)
            .pre_judge(classified->ctx);
    label_risk(*classified);
  }

  record_pane_session(event);

  if (!(is_tiv_tab() && !is_raw_terminal_tab())) {
    const auto mode = permission_mode(event);
    diag(std::string("NOT a positively-identified normal Tivra tab (tiv_marker=") + bool_word(is_tiv_tab()) +
         ", raw_marker=" + bool_word(is_raw_terminal_tab()) + ", permission_mode=\"" + mode.value_or("<none>") +
         "\") \u2014 waving through to Claude's native prompt (no card).");
    return no_answer();
  }

  if (tool_name == "AskUserQuestion") {
    Json input = Json::object();
    if (event.is_object()) {
      if (auto it = event.find("tool_input"); it != event.end()) input = *it;
    }
    return answer_ask_user_question(input);
  }

  GatedCall& call = *classified;
  call.bucket = call.judged->bucket;
  const bool catastrophe = call.bucket == PreJudgeBucket::Catastrophe;
  if (catastrophe) CATASTROPHE_ACTIVE.store(true);

  const bool break_glass = owner_break_glass_active(event);
  // Break-glass spares the owner's waiting, never the owner's own calls:
  // renewing it, clearing a switch or changing a mode is answered as
  // without it.
  const bool owners_call = call.judged->needs_owner;
  if (break_glass && !catastrophe && !owners_call) {
    call.ctx.owner_override = true;
    readings.reset();
    return gated_pipeline(call);
  }
  if (break_glass && catastrophe)
    audit_owner_override("owner_override_catastrophe_card", call.tool_name, call.audit_text(), "catastrophe");
  if (break_glass && owners_call)
    audit_owner_override("owner_override_owner_card", call.tool_name, call.audit_text(), "owner_only");

  if (!break_glass && !catastrophe && kill_switch_blocking_spawn() && is_agent_spawn_action(call.tool_name, call.tool_input)) {
    diag("KS-05: kill switch ON \u2014 blocking agent-spawn class (tool=" + call.tool_name +
         "). Approvals + reviewer stay alive; only spawn is blocked.");
    call.log(T4, "deny", "ks05_spawn_blocked");
    return decide("deny",
                  "Kill switch is on \u2014 agents can't start other agents right now. Turn the kill switch off (or "
                  "use owner break-glass) to allow this.");
  }

  if (tivra_kill_switch_present()) {
    if (catastrophe) {
      diag("kill_switch_tivra present AND catastrophe \u2014 DENY (never a terminal 'ask' for a catastrophe).");
      call.log(T2, "auto", "declined");
      return decide("deny",
                    "Tivra classed this as CATASTROPHIC. Cards are paused (public-surface switch), so it stays blocked "
                    "\u2014 nothing ran. Approve it on your phone once cards are back.");
    }
    // The marker's presence is the pause: the user's own mode is left as
    // they set it, so cards come back the moment the marker goes.
    diag("kill_switch_tivra present \u2014 public card surface paused; falling through to standard-Claude (decide in "
         "terminal).");
    return decide("ask",
                  "Tivra cards are paused (public-surface switch). You'll approve in the terminal until they're back. "
                  "Nothing is locked.");
  }

  const bool standard = modes::is_standard_mode();
  if (catastrophe) {
    call.log(T2, "auto", "declined");
    return decide("deny", "Tivra classed this as catastrophic and blocked it \u2014 nothing ran.");
  }
  if (standard && call.bucket == PreJudgeBucket::Review) {
    call.log(T3, "ask", kAskedInTerminal);
    return decide("ask", "Claude standard: no cards; approve in the terminal.");
  }
  if (standard) {
    call.log(T1, "auto", "auto_ran");
    return decide("allow", "Tivra standard mode: routine + reversible \u2014 proceeding (no card).");
  }
  readings.reset();
  return gated_pipeline(call);
}

}  // namespace

HookAnswer run_event(const StdinRead& input) {
  if (!input.text) {
    diag("could not read PreToolUse payload from stdin: " + input.error);
    return decide("ask", "Could not read the PreToolUse payload; decide in terminal.");
  }
  if (tivra_base::utf8::trim(*input.text).empty()) {
    diag("empty PreToolUse payload on stdin");
    return decide("ask", "Empty PreToolUse payload; nothing to classify \u2014 decide in terminal.");
  }
  auto parsed = tivra_base::parse_json(*input.text, kMaxEventDepth);
  if (!parsed) {
    diag("unparseable PreToolUse JSON: " + parsed.error().text);
    return decide("ask", "Could not parse the PreToolUse payload; decide in terminal.");
  }
  const Json& event = *parsed;
  const auto name = hook_event_name(event);
  if (name == std::optional<std::string>("UserPromptSubmit")) {
    if (auto answer = handle_user_prompt_submit(event)) return *answer;
    record_pane_session(event);
    return no_answer();
  }
  if (name == std::optional<std::string>("Stop")) {
    record_pane_session(event);
    return no_answer();
  }
  return pre_tool_use(event);
}

}  // namespace tivra_ride1_hook
