// The trust tier of one tool call. Rules are tried in a fixed order and the
// first that applies decides; the order is part of the behaviour.
#include <algorithm>
#include <array>
#include <string>

#include "command_shortcuts.hpp"
#include "command_words.hpp"
#include "listing_reads.hpp"
#include "gh_calls.hpp"
#include "git_hooks.hpp"
#include "git_messages.hpp"
#include "named_patterns.hpp"
#include "outside_tool_names.hpp"
#include "safety_layer_writes.hpp"
#include "tivra_base/utf8.hpp"
#include "tivra_base/work_budget.hpp"
#include "work_steps.hpp"
#include "tivra_classifier/call_paths.hpp"
#include "tivra_classifier/classifier.hpp"
#include "tivra_classifier/gate_state.hpp"
#include "tivra_classifier/line_readings.hpp"
#include "tivra_classifier/patterns.hpp"
#include "tivra_base/computer_word.hpp"

namespace tivra_classifier::classifier {

namespace {

using Result = std::pair<Verdict, std::string>;

Result verdict(Tier tier, std::string reason) { return {Verdict{tier}, std::move(reason)}; }
// A T4 call that no reviewer may approve for the owner.
Result owners_call(std::string_view reason) { return {Verdict{Tier::T4, true}, std::string(reason)}; }

constexpr std::string_view kOwnerOverrideReason =
    "arming or changing Tivra's owner break-glass override — only the owner does this, from a plain terminal";
constexpr std::string_view kGateStateReason =
    "changing Tivra's own approval settings, records or answers — only the owner does this";
constexpr std::string_view kGateRouteReason =
    "answering Tivra's approval cards or changing its modes from a command — only the owner does this, from the "
    "phone";
constexpr std::string_view kUnreadReason =
    "running a line nested too deeply for Tivra to read in full — only the owner decides what it runs";
constexpr std::string_view kUncheckedReason =
    "running a line too long or too involved for Tivra to check in full \u2014 only the owner decides what it runs";
constexpr std::string_view kUnknownPathsReason =
    "delete or change files whose names are only known once the line runs \u2014 only the owner decides";
constexpr std::string_view kBranchForceMoveReason =
    "Force-move or replace a code branch — any work only that branch held is dropped";
// The judge table's row for a forced branch delete, whose reason every
// spelling of that delete shares.
constexpr std::size_t kBranchForceDeleteRow = 8;
// Leaving planning is the agent asking for its plan to be approved and
// carried out: an allow from the gate, or a reviewer's, would approve it
// with the user never seeing it.
constexpr std::string_view kPlanApprovalReason = "approving the agent's plan so it starts work — only you do this";
constexpr std::string_view kUnfollowedLinkReason =
    "writing through links that lead on without end \u2014 only the owner decides where this goes";
constexpr std::string_view kClassB = "read-only / own-workspace tool (class B)";
constexpr std::string_view kGitRecordsOutsideReason =
    "Save a file from outside this project as a commit, merge, tag or note message \u2014 its contents go into the "
    "project's history and leave this " TIVRA_COMPUTER " when it is pushed; only the owner decides";
constexpr std::string_view kGhSendsOutsideReason =
    "Send a file from outside this project to GitHub \u2014 its contents leave this " TIVRA_COMPUTER
    "; only the owner decides";

// A string member as text (invalid UTF-8 repaired); absent or another type reads as "".
std::string string_member(const tivra_base::Json& input, const char* key) {
  if (!input.is_object()) return {};
  const auto it = input.find(key);
  if (it == input.end() || !it->is_string()) return {};
  const auto& s = it->get_ref<const std::string&>();
  return tivra_base::utf8::is_valid(s) ? s : tivra_base::utf8::lossy_decode(s);
}

bool has_member(const tivra_base::Json& input, const char* key) {
  return input.is_object() && input.find(key) != input.end();
}

std::string_view file_name(std::string_view path) {
  const auto slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

bool contains(std::string_view hay, std::string_view needle) { return hay.find(needle) != std::string_view::npos; }

// The agent's own tools that change nothing outside its conversation:
// those that only look (at files, at a background command's output, at
// the outside tools' resources, at its task list) and those that keep its
// task list or enter planning. Stopping a background command is no read:
// it may cut a write off half done.
constexpr std::array<std::string_view, 8> kAgentReads{"LS",       "BashOutput", "TaskOutput", "TaskGet",
                                                      "TaskList", "CronList",   "ListMcpResourcesTool",
                                                      "ReadMcpResourceTool"};
constexpr std::array<std::string_view, 4> kAgentOwnWork{"TodoWrite", "TaskCreate", "TaskUpdate", "EnterPlanMode"};

template <std::size_t N>
bool one_of(std::string_view name, const std::array<std::string_view, N>& names) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// The path as written and the forms a prefix check must also see (made
// absolute against the call's folder, normalised, and its real path).
std::vector<std::string> path_forms(const std::string& path, std::string_view call_folder) {
  std::vector<std::string> out{path};
  for (auto& f : call_paths::forms(path, call_folder)) {
    if (f != path) out.push_back(std::move(f));
  }
  return out;
}

template <typename Test>
bool any_form(const std::vector<std::string>& forms, Test test) {
  return std::any_of(forms.begin(), forms.end(), [&](const std::string& f) { return test(f); });
}

Result classify_edit(const tivra_base::Json& input, bool trusted, std::string_view call_folder) {
  // Only an absent "file_path" lets "notebook_path" stand in.
  const std::string path =
      has_member(input, "file_path") ? string_member(input, "file_path") : string_member(input, "notebook_path");
  const std::string_view name = file_name(path);
  // A file behind links that chain on without end could be any file.
  if (call_paths::resolve(path, call_folder).unknown) return owners_call(kUnfollowedLinkReason);
  const std::vector<std::string> forms = path_forms(path, call_folder);
  // The owner's break-glass marker is the owner's alone, by any route: an
  // edit tool must not arm it on a reviewer's OK when the shell cannot.
  if (any_form(forms, [](const std::string& f) { return named::owner_override_path_ref().is_match_or_limit(f); })) {
    return owners_call(kOwnerOverrideReason);
  }
  // The gate's own state decides what runs unasked: only the owner changes it.
  if (gate_state::is_gate_file(path, call_folder)) return owners_call(kGateStateReason);
  // A linked worktree's ".git" file names the folder whose settings count,
  // by whatever link or spelling the path reaches it; what git runs from
  // the repository is guarded as its settings are.
  auto controls_checks = [&](const std::string& f) {
    return tivra_base::utf8::iequals_ascii(file_name(f), ".git") || is_safety_layer(f) ||
           git_hooks::runs_from(f, call_folder);
  };
  if (any_form(forms, controls_checks)) {
    return verdict(Tier::T3, "Change a file that controls Tivra's safety checks: " + std::string(name));
  }
  if (trusted && (any_form(forms, [](const std::string& f) { return is_load_bearing(f); }) ||
                  gate_state::is_agent_configuration(path, call_folder))) {
    return verdict(Tier::T3, "Change an important settings file: " + std::string(name));
  }
  if (!trusted) return verdict(Tier::T4, "write into untrusted (cloned/downloaded) workspace: " + path);
  return verdict(Tier::T1, "write to project file in trusted workspace (class A)");
}

Result classify_outside_tool(std::string_view tool_name, const tivra_base::Json& input, std::string_view call_folder,
                             std::span<const std::string> tool_server_folders) {
  const std::string full(tool_name);
  const outside_tools::OutsideToolKind kind =
      outside_tools::outside_tool_kind(tool_name, input, call_folder, tool_server_folders);
  // SQL that drops or empties a table is asked about as in a shell line.
  if (kind != outside_tools::OutsideToolKind::Read) {
    if (const auto sql = outside_tools::sql_inputs(tool_name, input)) {
      for (const std::string& text : *sql) {
        if (auto r = patterns::first_reason(patterns::safety_net_sql_patterns(), text)) {
          return verdict(Tier::T4, std::string(*r));
        }
      }
    }
  }
  switch (kind) {
    case outside_tools::OutsideToolKind::Read: return verdict(Tier::T1, std::string(kClassB));
    case outside_tools::OutsideToolKind::SendsToOthers:
      return verdict(Tier::T4, "sends or publishes to someone other than you: " + full);
    case outside_tools::OutsideToolKind::Draft:
    case outside_tools::OutsideToolKind::SideEffect: break;
  }
  return verdict(Tier::T3, "tool with possible side effect: " + full);
}

bool first_reason_into(std::span<const patterns::ReasonRow> table, std::string_view text, std::string& reason) {
  if (auto r = patterns::first_reason(table, text)) {
    reason = *r;
    return true;
  }
  return false;
}

// The first row of the judge table that the line holds: found in the
// sanitised line, or in one of its commands read from the program word
// on, where quotes cannot hide an option ("-de''lete" is "-delete"). The
// plutil row counts only for an extract without an output file.
std::optional<std::size_t> judge_candidate_row(std::string_view sanitized, std::string_view command,
                                               const words::CommandLine& line) {
  const auto rows = patterns::judge_candidate_patterns();
  constexpr std::size_t kPlutilRow = 2;
  std::optional<std::size_t> first;
  for (std::size_t row = 0; row < rows.size() && !first; ++row) {
    if (rows[row].re.search(sanitized) == tivra_regex::Outcome::NoMatch) continue;
    if (row == kPlutilRow && !patterns::plutil_extract_without_output_arg(command)) continue;
    first = row;
  }
  const auto in_commands = shortcuts::first_row_in_commands(line, rows, [](std::size_t row, std::string_view text) {
    return row == kPlutilRow && !patterns::plutil_extract_without_output_arg(text);
  });
  if (in_commands && (!first || *in_commands < *first)) first = in_commands;
  return first;
}

// A gh command of the line that sends GitHub a file from outside the
// workspace (a body or notes file, a release asset, an api input, what a
// redirect feeds it), or one whose name only running the line gives. On a
// line that also writes through a redirect, a redirect's file may be the
// one written: those are left to the rules on writes.
bool gh_sends_outside_files(const words::CommandLine& line, std::string_view call_folder) {
  for (const words::Command* cmd : words::distinct_commands(line)) {
    const std::size_t at = words::program_index(*cmd);
    if (at >= cmd->words.size() || program_name(words::command_word(cmd->words[at])) != "gh") continue;
    for (const gh::SentFile& file : gh::sent_files(*cmd)) {
      const bool unknown =
          std::find(cmd->unknown.begin(), cmd->unknown.end(), file.word) != cmd->unknown.end();
      if (unknown || shortcuts::path_leaves_workspace(*cmd, file.path, call_folder)) return true;
    }
    if (!line.redirect && shortcuts::redirects_leave_workspace(*cmd, call_folder)) return true;
  }
  return false;
}

// A git command of the line that records a message, a template, a note or
// mails read from a file outside the workspace (or one whose name only
// running the line gives), or fed one through a redirect from outside:
// what the file holds is kept in the repository and leaves with it when it
// is pushed. On a line that also writes through a redirect, a redirect's
// file may be the one written: those are left to the rules on writes.
bool git_records_outside_files(const words::CommandLine& line, std::string_view call_folder) {
  for (const words::Command* cmd : words::distinct_commands(line)) {
    if (!git_messages::records_a_message(*cmd)) continue;
    for (const git_messages::MessageFile& file : git_messages::message_files(*cmd)) {
      const bool unknown =
          std::find(cmd->unknown.begin(), cmd->unknown.end(), file.word) != cmd->unknown.end();
      if (unknown || shortcuts::path_leaves_workspace(*cmd, file.path, call_folder)) return true;
    }
    if (!line.redirect && shortcuts::redirects_leave_workspace(*cmd, call_folder)) return true;
  }
  return false;
}

// One plain command, launchctl listing or printing, with no substitution
// and no redirect: the words say all the line runs.
bool launchctl_read_alone(const words::CommandLine& line) {
  const auto plain = shortcuts::plain_command(line);
  if (!plain || line.redirect || line.substitution) return false;
  const auto& w = plain->command->words;
  return w.size() >= 2 && program_name(words::command_word(w[0])) == "launchctl" &&
         (w[1] == "list" || w[1] == "print");
}

// The line as bash makes its commands' words, where that differs from the
// words as written (a glob's names, a value split: a file named "sh"
// makes "curl … | s?" pipe into a shell): each command's words, one of
// several parts blanked as the sanitised line blanks quoted text, joined
// as the line joins them ("|" before a command that reads a pipe).
// Nothing when every command's words are the ones written.
std::optional<std::string> line_as_made(const words::CommandLine& line) {
  if (std::all_of(line.commands.begin(), line.commands.end(), [](const words::Command& c) { return c.as_written; }))
    return std::nullopt;
  std::string text;
  for (const words::Command& cmd : line.commands) {
    if (cmd.with_caution) continue;
    if (!text.empty()) text += cmd.written && cmd.written->piped ? " | " : " ; ";
    for (const std::string& word : cmd.words) {
      const bool several = word.empty() || word.find_first_of(" \t\n'\"") != std::string::npos;
      (text += several ? std::string_view("''") : std::string_view(word)) += ' ';
    }
  }
  return text;
}

constexpr std::string_view kRootDeleteReason =
    "Permanently delete your whole project folder, a folder above it or your home folder \u2014 cannot be recovered, "
    "not even from Trash";

Result classify_bash_rules(const std::string& command, std::string_view marker_text, bool trusted,
                           std::string_view call_folder) {
  // A catastrophe is blocked outright, whatever the mode and whatever else
  // the line does: only a row found decides it, and no rule comes before
  // it, not even one that leaves the line to the owner (a card the owner
  // could approve). A search that gave up decides nothing; the owner does.
  const patterns::CatastropheSearch catastrophe = patterns::search_catastrophes(command, call_folder);
  if (catastrophe.reason) return verdict(Tier::T2, std::string(*catastrophe.reason));
  // The rules below, and the judges after them, read the whole line many
  // times over: that work is charged to the judgement's budget by the
  // line's length, and past the budget none of them is tried.
  (void)tivra_base::spend_work(work_steps::kLineByte * command.size());

  if (is_master_kill_switch_clear(command)) {
    return owners_call("clearing the master kill switch — only Vek clears a master trip");
  }
  if (is_owner_override_write(command)) return owners_call(kOwnerOverrideReason);
  if (catastrophe.unread || judgement_out_of_work()) return owners_call(kUncheckedReason);

  const bool compound = named::shell_compound().is_match_or_limit(command);

  if (is_kill_switch_op(command)) return verdict(Tier::T1, "kill-switch trip/clear (escape hatch) — never gated");

  // A launchctl read is routine only as one plain command: a compound line
  // may carry anything after it, a redirect writes a file, and the shell
  // runs a substitution's commands whatever the program then does.
  if (!compound && !has_output_redirect(command) && named::launchctl_read().is_match(command) &&
      !named::launchctl_write().is_match_or_limit(command) && launchctl_read_alone(*words::shared_words(command))) {
    return verdict(Tier::T1, "launchctl read-only (list/print)");
  }
  const std::string sanitized = patterns::sanitize_for_pattern_match(command);
  std::string reason;
  // The rules below judge the commands they read; what a line nests deeper
  // than they follow could be anything.
  if (!reads_every_command(command)) return owners_call(kUnreadReason);
  // Deleting the whole workspace, a folder above it or the home folder is
  // the owner's call, never routine, wherever the line would go next.
  if (recursive_delete_reaches_root(command, call_folder)) return owners_call(kRootDeleteReason);
  // So are the gate's own files and the card server's answer and mode
  // routes: the agent must not approve itself or loosen its own gate.
  if (gate_state::shell_calls_gate_routes(command)) return owners_call(kGateRouteReason);
  switch (gate_state::shell_writes_gate_state(command, call_folder)) {
    case gate_state::GateWrite::Yes: return owners_call(kGateStateReason);
    case gate_state::GateWrite::Unchecked: return owners_call(kUncheckedReason);
    case gate_state::GateWrite::No: break;
  }
  // A delete or a write whose files only running the line names may reach
  // anything, the home folder and the gate's own files included.
  if (changes_paths_known_only_when_run(command, call_folder)) return owners_call(kUnknownPathsReason);
  // What gh sends leaves this computer for good: a file from outside the
  // workspace may be a token or a key.
  if (gh_sends_outside_files(*words::shared_commands(command, call_folder), call_folder)) {
    return owners_call(kGhSendsOutsideReason);
  }
  if (git_records_outside_files(*words::shared_commands(command, call_folder), call_folder)) {
    return owners_call(kGitRecordsOutsideReason);
  }

  const std::optional<bool> risky_install = install_is_risky(command);
  if (risky_install == true) {
    return verdict(Tier::T4,
                   "install from an unusual source or with system-level reach (sudo, system package manager, url/git "
                   "source, untrusted tap, or kernel extension) — hard to undo / supply-chain risk");
  }
  if (risky_install == false && !compound) {
    return verdict(Tier::T4, "install a named package from its standard registry — reversible (can be uninstalled)");
  }

  // The shortcuts below are judged on the command the line runs, as the
  // program gets its words: "\rm", "'rm'" and "/bin/rm" are rm, and a
  // path that leaves the workspace does so wherever its ".." stands.
  const auto reading = words::shared_commands(command, call_folder);
  const words::CommandLine& line = *reading;
  const std::optional<shortcuts::PlainCommand> plain = shortcuts::plain_command(line);
  // Only what the program takes as a path, or a file it is fed, leaves the
  // workspace: a search pattern, a commit message or echo's text names no
  // place ("grep -rn '/api/users' src"). A line that is no plain command
  // earns neither shortcut that asks this.
  const bool abs_or_escape = plain && (shortcuts::escapes_workspace(*plain->command, call_folder) ||
                                       shortcuts::redirects_leave_workspace(*plain->command, call_folder));
  // A redirect as the shell reads it: inside "[[ … ]]" a ">" orders two words.
  const bool redirect = has_output_redirect(command) && line.redirect;
  // A file that controls the safety checks (the project's agent settings,
  // its hooks), or one a Write is asked about (the agent's configuration,
  // the load-bearing files), changed by any program: asked about as a Write
  // or a redirect to it is, never a shortcut. Worked out once, when first
  // asked.
  std::optional<std::optional<ChangedPath>> safety_path;
  auto changes_safety_layer = [&]() -> const std::optional<ChangedPath>& {
    if (!safety_path) safety_path = controlled_path_changed(command, call_folder);
    return *safety_path;
  };
  if (trusted && plain && named::class_c_bash().is_match(plain->text) && !compound && !abs_or_escape && !redirect &&
      !class_c_rm_target_must_card(command) && !class_c_rm_target_must_card(plain->text) &&
      !shortcuts::rm_reaches_unrecoverable(*plain->command, call_folder) && !changes_safety_layer()) {
    return verdict(Tier::T1, "own local destructive, scoped to trusted workspace (class C)");
  }

  // The rows that read the line's text read it as bash makes its words too.
  const std::optional<std::string> made = line_as_made(line);
  const auto safety_net = patterns::safety_net_patterns();
  for (const std::string* text : {&sanitized, made ? &*made : nullptr}) {
    if (text == nullptr) continue;
    if (auto r = patterns::first_reason(safety_net, *text, [&](std::size_t row) {
          return row == 0 && patterns::fetch_targets_only_loopback(command);
        })) {
      return verdict(Tier::T4, std::string(*r));
    }
  }
  if (first_reason_into(patterns::safety_net_sql_patterns(), command, reason)) return verdict(Tier::T4, reason);
  if (auto row = judge_candidate_row(sanitized, command, line)) {
    return verdict(Tier::T4, std::string(patterns::judge_candidate_patterns()[*row].reason));
  }
  // A forced branch delete or move in any spelling git accepts ("-d -f",
  // "-df", "--delete --force", "-M"), not only the one the table knows.
  switch (git_branch_change(command)) {
    case BranchChange::ForceDelete:
      return verdict(Tier::T4, std::string(patterns::judge_candidate_patterns()[kBranchForceDeleteRow].reason));
    case BranchChange::ForceMove: return verdict(Tier::T4, std::string(kBranchForceMoveReason));
    default: break;
  }
  if (named::class_f_bash().is_match_or_limit(sanitized) || (made && named::class_f_bash().is_match_or_limit(*made))) {
    return verdict(Tier::T4, "external effect — pushes your work to a remote (leaves this " TIVRA_COMPUTER ")");
  }

  if (trusted && !changes_safety_layer()) {
    const bool sensitive = named::sensitive_ref().is_match_or_limit(command);
    // A read on another machine sends it nothing from outside the
    // workspace: no input redirected from such a file ("< ~/.npmrc").
    const bool reads_outside = std::any_of(line.commands.begin(), line.commands.end(), [&](const words::Command& c) {
      return shortcuts::redirects_leave_workspace(c, call_folder);
    });
    if (!compound && !redirect && !sensitive && !reads_outside && ssh_remote_is_read_only(command)) {
      return verdict(Tier::T1, "read-only command on another machine over ssh");
    }
    // The vetoes read the words as gh gets them too: "repo 'delete'" deletes.
    auto gh_vetoed = [&](const tivra_regex::Regex& re) {
      return re.is_match_or_limit(command) || re.is_match_or_limit(plain->text);
    };
    if (plain && named::gh_command().is_match(plain->text) && gh::reads_or_undoable(*plain->command) &&
        !gh_vetoed(named::gh_api_write()) && !gh_vetoed(named::gh_auto_veto()) && !compound && !redirect &&
        !sensitive && !reads_outside) {
      return verdict(Tier::T1, "GitHub CLI read or reversible operation (gh)");
    }
    // A test of strings is as much a read as "echo", and so is a program
    // in a mode that only lists or reads ("tar -tzf", "git config --get").
    if (plain &&
        (named::class_a_bash().is_match(plain->text) || plain->command->inert ||
         reads::only_lists_or_queries(*plain->command)) &&
        !compound &&
        !abs_or_escape && !redirect && !shortcuts::runs_or_writes_beyond_its_work(*plain->command, call_folder)) {
      return verdict(Tier::T1, "own reversible work in trusted workspace (class A)");
    }
  } else if (!trusted && named::code_run_bash().is_match_or_limit(command)) {
    return verdict(Tier::T4, "untrusted code execution — running build/test/run inside a cloned or downloaded folder");
  }

  if (const auto target = redirect_target(command)) {
    const std::vector<std::string> forms = path_forms(*target, call_folder);
    if (any_form(forms, [&](const std::string& f) {
          return is_safety_layer(f) || git_hooks::runs_from(f, call_folder);
        })) {
      return verdict(Tier::T3, "Redirect into a file that controls Tivra's safety checks");
    }
    if (any_form(forms, [](const std::string& f) { return is_load_bearing(f); }) ||
        gate_state::is_agent_configuration(*target, call_folder)) {
      return verdict(Tier::T3, trusted ? "Redirect into an important settings file — reviewer should judge"
                                       : "Redirect into an important settings file in untrusted workspace");
    }
  }
  if (const auto& path = changes_safety_layer()) {
    std::string_view named = path->word;
    while (named.size() > 1 && named.ends_with("/")) named.remove_suffix(1);
    if (path->safety_layer) {
      return verdict(Tier::T3, "Change a file that controls Tivra's safety checks: " + std::string(file_name(named)));
    }
    return verdict(Tier::T3, "Change an important settings file: " + std::string(file_name(named)));
  }
  // A secret file outside the workspace is read unasked by no pipeline:
  // "cat ~/.ssh/id_rsa | head" reads what "cat ~/.ssh/id_rsa" does.
  const auto reads_outside_secret = [&] {
    return std::any_of(line.commands.begin(), line.commands.end(), [&](const words::Command& c) {
      return shortcuts::reads_secret_outside_workspace(c, call_folder);
    });
  };
  if (trusted && compound && is_read_only_pipeline(command) && !reads_outside_secret()) {
    return verdict(Tier::T1, "read-only pipeline in trusted workspace (every segment is a read)");
  }
  if (contains(marker_text, "__LA_WRITE__") || contains(marker_text, "__SYS_WRITE__")) {
    return verdict(Tier::T3, "protected-path write — reviewer should judge");
  }
  return verdict(Tier::T3, "ambiguous Bash — reviewer judgement required (class I)");
}

constexpr std::string_view kCarriesSecretReason =
    "Use a saved password, token or key in a command \u2014 it could leave this " TIVRA_COMPUTER " with it";

Result classify_bash(const std::string& written, std::string_view marker_text, bool trusted,
                     std::string_view call_folder) {
  if (tivra_base::utf8::trim(written).empty()) return verdict(Tier::T1, "empty command");
  // "${HOME}" is "$HOME" to the shell: every rule below reads one spelling.
  const std::string command = with_plain_variable_names(written);
  Result judged = classify_bash_rules(command, marker_text, trusted, call_folder);
  // A judgement that ran out of its work budget saw part of the line: only
  // a catastrophe it found decides it; the rest is the owner's call.
  if (judgement_out_of_work() && judged.first.tier != Tier::T2 && !judged.first.owner_only)
    judged = owners_call(kUncheckedReason);
  // A word that expands a variable holding a secret sends it wherever the
  // command sends its words (an issue's body, a commit message that is
  // pushed, a host's command line): no shortcut carries it, whichever rule
  // granted one, and whether this process holds its value or not.
  if (words::shared_commands(command, call_folder)->secret) {
    judged.first.carries_secret = true;
    if (judged.first.tier == Tier::T1) judged = {Verdict{Tier::T3, false, true}, std::string(kCarriesSecretReason)};
  }
  return judged;
}

// Every form of the classifier: `tool_server_folders` are where the
// agent's tool servers may count a relative name from.
Result classify_call(std::string_view tool_name, const tivra_base::Json& tool_input, std::string_view marker_text,
                     WorkspaceTrust trust, std::string_view call_folder,
                     std::span<const std::string> tool_server_folders) {
  const bool trusted = trust == WorkspaceTrust::Trusted;
  // The folders the judged paths pass through are looked up once.
  const call_paths::ResolvedFolders resolved_folders;
  if (tool_name == "Read" || tool_name == "Glob" || tool_name == "Grep" || tool_name == "NotebookRead" ||
      one_of(tool_name, kAgentReads)) {
    return verdict(Tier::T1, std::string(tool_name) + " is read-only");
  }
  // A helper agent acts only through tool calls of its own, each judged here.
  if (tool_name == "Task" || tool_name == "Agent" || tool_name == "WebFetch" || tool_name == "WebSearch" ||
      one_of(tool_name, kAgentOwnWork)) {
    return verdict(Tier::T1, std::string(kClassB));
  }
  if (tool_name == "Edit" || tool_name == "Write" || tool_name == "MultiEdit" || tool_name == "NotebookEdit") {
    return classify_edit(tool_input, trusted, call_folder);
  }
  if (tool_name == "Bash") {
    // The rules read the same line many times over: read it once.
    const words::SharedReadings readings(call_folder);
    return classify_bash(string_member(tool_input, "command"), marker_text, trusted, call_folder);
  }
  if (tool_name.starts_with("mcp__")) {
    return classify_outside_tool(tool_name, tool_input, call_folder, tool_server_folders);
  }
  if (tool_name == "ExitPlanMode") return owners_call(kPlanApprovalReason);
  return verdict(Tier::T3, "tool with possible side effect: " + std::string(tool_name));
}

}  // namespace

std::pair<Verdict, std::string> classify_with_trust(std::string_view tool_name, const tivra_base::Json& tool_input,
                                                    std::string_view marker_text, WorkspaceTrust trust) {
  return classify_with_trust(tool_name, tool_input, marker_text, trust, std::string_view());
}

std::pair<Verdict, std::string> classify_with_trust(std::string_view tool_name, const tivra_base::Json& tool_input,
                                                    std::string_view marker_text, WorkspaceTrust trust,
                                                    std::string_view call_folder) {
  return classify_call(tool_name, tool_input, marker_text, trust, call_folder, {});
}

std::pair<Verdict, std::string> classify_with_trust(std::string_view tool_name, const tivra_base::Json& tool_input,
                                                    std::string_view marker_text, bool untrusted_workspace,
                                                    std::string_view call_folder) {
  return classify_with_trust(tool_name, tool_input, marker_text, untrusted_workspace, call_folder, {});
}

std::pair<Verdict, std::string> classify_with_trust(std::string_view tool_name, const tivra_base::Json& tool_input,
                                                    std::string_view marker_text, bool untrusted_workspace,
                                                    std::string_view call_folder,
                                                    std::span<const std::string> tool_server_folders) {
  return classify_call(tool_name, tool_input, marker_text,
                       untrusted_workspace ? WorkspaceTrust::Untrusted : WorkspaceTrust::Trusted, call_folder,
                       tool_server_folders);
}

}  // namespace tivra_classifier::classifier
