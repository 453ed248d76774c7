// A shell command line to its risk: split into simple commands, find the
// folder they run in, classify each by the first matching command family,
// keep the worst.
#include <string>
#include <unordered_set>
#include <vector>

#include "text_format.hpp"
#include "tivra_base/utf8.hpp"
#include "tivra_classifier/classifier.hpp"
#include "tivra_classifier/git_head_options.hpp"
#include "tivra_classifier/line_readings.hpp"
#include "tivra_regex/regex.hpp"
#include "tivra_risk_classifier/classify.hpp"
#include "tivra_risk_classifier/git_push.hpp"
#include "tivra_risk_classifier/plain_words.hpp"
#include "tivra_risk_classifier/shell_words.hpp"
#include "tivra_base/computer_word.hpp"

namespace tivra_risk_classifier {

namespace {

using tivra_regex::Regex;

#define TIVRA_PATTERN(name, source)     \
  const Regex& name() {                 \
    static const Regex re(source);      \
    return re;                          \
  }

// The separators "&&", "||", ";" and "|" are found by split_segments.
TIVRA_PATTERN(cd_re, R"(^\s*cd\s+(?P<dir>[^\s&|;]+))")
TIVRA_PATTERN(trivial_prefix_re, R"(^\s*(?:cd|pushd|popd|export|source|\.|set|unset|true|:)\b)")
TIVRA_PATTERN(git_reset_re, R"(\bgit\s+reset\s+--hard\b)")
TIVRA_PATTERN(git_branch_force_delete_re, R"(\bgit\s+branch\s+-D\b)")
TIVRA_PATTERN(git_branch_d_re, R"(\bgit\s+branch\s+-[dD]\b)")
TIVRA_PATTERN(ssh_re, R"(\bssh\s+)")
TIVRA_PATTERN(launchctl_re, R"(\blaunchctl\b)")
TIVRA_PATTERN(docker_re, R"(\bdocker\s+(rm|stop|kill|prune)\b)")
TIVRA_PATTERN(printer_re,
              R"((?i)\b(moonraker|klipper)\b|\bg(?:code|-code)\b|/printer/(?:gcode|objects|info|emergency_stop)\b|\b(?:G28|G29|G92|M112|M104|M109|M140|M190)\b|\b(?:FIRMWARE_RESTART|CANCEL_PRINT(?:_CONFIRMED)?|PAUSE_PRINT|RESUME_PRINT|SAVE_CONFIG|EMERGENCY_STOP|BED_MESH_CALIBRATE)\b)")
TIVRA_PATTERN(kill_re, R"(\b(kill|killall|pkill)\b)")
TIVRA_PATTERN(curl_post_re, R"(\bcurl\b.*\s-[^s]*[XdF])")
TIVRA_PATTERN(rm_re, R"(\brm\s+(-[rRf]+\s+)?)")
TIVRA_PATTERN(python_smtp_re, R"((?i)\b(smtplib|send_email|smtp)\b)")
TIVRA_PATTERN(npm_publish_re, R"(\bnpm\s+publish\b)")
TIVRA_PATTERN(git_stash_discard_re, R"(\bgit\s+stash\s+(?:-\S+\s+)*(drop|clear)\b)")
TIVRA_PATTERN(git_clean_re, R"(\bgit\s+)" + tivra_classifier::git_head_options_pattern() + R"(clean\b)")
TIVRA_PATTERN(git_local_re, R"(\bgit\s+(commit|add|stash|checkout|merge|rebase)\b)")
TIVRA_PATTERN(file_verb_re, R"(\b(mkdir|touch|cp|mv|chmod|chown)\b)")
// Read-only tools count only as the command word (after any NAME=value
// words, with or without a folder in front): "fd" inside "git clean -fd" is
// an option, not the finder.
TIVRA_PATTERN(readonly_re,
              R"(^\s*(?:[A-Za-z_][A-Za-z0-9_]*=\S*\s+)*(?:\S*/)?(cat|head|tail|less|wc|ls|find|grep|rg|fd|which|echo|printf|date|uname|sw_vers|xcode-select)(?:\s|$))")
TIVRA_PATTERN(git_readonly_re,
              R"(\bgit\s+(?:-[^\s]+\s+)*(?:status|diff|log|show|branch|rev-parse|ls-files|cat-file|blame|describe|shortlog|whatchanged)\b)")
TIVRA_PATTERN(install_re,
              R"(\b(xcodebuild|swift build|cargo build|npm run|yarn|pip\d?(?:\.\d+)?\s+install|npm\s+(install|i|ci)|brew\s+install)\b)")

#undef TIVRA_PATTERN

// A family test: a search that gives up counts as a match, so a command too
// tangled to read is described by the more serious family.
bool hits(const Regex& re, std::string_view text) { return re.is_match_or_limit(text); }

int class_rank(std::string_view risk_class) {
  if (risk_class == "read-only") return 0;
  if (risk_class == "external") return 2;
  if (risk_class == "destructive") return 3;
  return 1;
}

std::string_view trim(std::string_view s) { return tivra_base::utf8::trim(s); }

// Any short-option cluster holding r or R, or --recursive, among the words
// after the rm word.
bool has_recursive_flag(std::string_view command) {
  const std::vector<std::string> words = shlex_split_or_blanks(command);
  bool after_rm = false;
  for (const auto& w : words) {
    if (!after_rm) {
      after_rm = w == "rm" || (w.size() >= 3 && w.ends_with("/rm"));
      continue;
    }
    if (w == "--recursive") return true;
    if (w.size() >= 2 && w[0] == '-' && w[1] != '-' && w.find_first_of("rR") != std::string::npos) return true;
  }
  return false;
}

// What one simple command is, before any card text is written: enough to
// compare it with the other commands of the line.
struct Pick {
  std::string intent;
  std::string_view risk_class;
  std::string blast;
  std::string_view kind;
};

Pick delete_rule(std::string_view command, std::optional<std::string_view> cwd) {
  const auto operands = rm_targets(command);
  const std::string suffix = operands.empty() ? "" : ": " + operands.front();
  // "-r" anywhere keeps its old meaning; a clustered or long recursive flag
  // ("-fr", "-Rf", "--recursive") is recursive too, so the card never calls
  // a recursive delete a single-file delete.
  const bool recursive = command.find("-r") != std::string_view::npos ||
                         command.find("-R") != std::string_view::npos || has_recursive_flag(command);
  if (!recursive) return {"Delete a file" + suffix, "write-local", "single file", ""};
  auto [blast, whole_system] = rm_recursive_blast(command, cwd);
  if (whole_system) {
    return {"Permanently delete a folder and everything in it on your whole " TIVRA_COMPUTER + suffix, "destructive",
            "whole system", "rm-system"};
  }
  return {"Permanently delete a folder and everything in it" + suffix, "destructive", std::move(blast), "rm"};
}

// The pieces between "&&", "||", ";" and "|" (quotes are not recognised),
// trimmed, empty pieces dropped: a plain scan, so a line of many thousand
// pieces costs one pass.
std::vector<std::string> split_segments(std::string_view command) {
  std::vector<std::string> segments;
  std::size_t start = 0, i = 0;
  auto cut = [&](std::size_t end, std::size_t next) {
    const std::string_view piece = trim(command.substr(start, end - start));
    if (!piece.empty()) segments.emplace_back(piece);
    start = i = next;
  };
  while (i < command.size()) {
    const char c = command[i];
    if ((c == '&' || c == '|') && i + 1 < command.size() && command[i + 1] == c) cut(i, i + 2);
    else if (c == ';' || c == '|') cut(i, i + 1);
    else ++i;
  }
  cut(command.size(), command.size());
  return segments;
}

bool is_under(const std::string& path, const std::string& root) {
  if (path == root) return true;
  if (root == "/") return true;
  return path.size() > root.size() && path.starts_with(root) && path[root.size()] == '/';
}

std::string home_text() {
  const char* home = std::getenv("HOME");
  if (home == nullptr) return "/";
  const std::string_view h(home);
  return tivra_base::utf8::is_valid(h) ? std::string(h) : tivra_base::utf8::lossy_decode(h);
}

}  // namespace

std::pair<std::string, bool> rm_recursive_blast(std::string_view command, std::optional<std::string_view> cwd) {
  const std::string base = resolve_base(cwd);
  const auto operands = rm_targets(command);
  if (operands.empty()) return {"whole system", true};
  const std::string home = home_text();
  const std::string real_home = realpath(home);
  const std::string safe_roots[] = {realpath(home + "/code"), realpath(home + "/Documents/Claude code"),
                                    realpath("/tmp"), realpath("/private/tmp"), realpath("/var/folders")};
  // Each target is looked up once however often the line names it: a long
  // line of one target repeated costs its length, not a lookup per word.
  std::unordered_set<std::string_view> judged;
  for (const auto& operand : operands) {
    if (!judged.insert(operand).second) continue;
    std::string path = expanduser(operand);
    if (!path.starts_with("/")) path = base.ends_with("/") ? base + path : base + "/" + path;
    const std::string real = realpath(path);
    if (real == "/" || real == real_home) return {"whole system", true};
    bool safe = false;
    for (const auto& root : safe_roots) safe = safe || is_under(real, root);
    if (!safe) return {"whole system", true};
  }
  return {"single repo", false};
}

namespace {

// The git pushes the shell would run, read word by word: one that forces
// (mirror and prune included) overwrites, one that deletes removes, one
// that names a URL or a path sends the project there, any other only sends.
std::optional<Pick> push_family(std::string_view command) {
  const PushLine line = read_push_line(command);
  if (line.pushes.empty()) return std::nullopt;
  bool forces = false, deletes = false;
  for (const auto& push : line.pushes) {
    forces = forces || push_forces(push, line.config_from_environment);
    deletes = deletes || push_deletes(push);
  }
  if (forces) return Pick{"Overwrite this project's saved history on the server", "destructive", "single repo", "force-push"};
  if (deletes) {
    return Pick{"Delete a saved line of work or a version label on the server", "destructive", "single repo",
                "push-delete"};
  }
  if (pushed_location(line)) {
    return Pick{"Send this project's code to a place that is not one of its servers", "external", "single repo",
                "push-elsewhere"};
  }
  return Pick{"Save this project up to the server", "external", "single repo", "git-push"};
}

Pick pick_family(std::string_view command, std::optional<std::string_view> cwd) {
  if (auto push = push_family(command)) return std::move(*push);
  if (hits(git_reset_re(), command)) {
    return {"Throw away all your unsaved changes here", "destructive", "single repo", "rm"};
  }
  // Branch options read as git reads them: "-d -f", "-df" and
  // "--delete --force" delete unmerged work like "-D".
  using tivra_classifier::classifier::BranchChange;
  const BranchChange branch = tivra_classifier::classifier::git_branch_change(command);
  if (branch == BranchChange::ForceDelete || hits(git_branch_force_delete_re(), command)) {
    return {"Delete a saved line of work (drops work not yet merged)", "destructive", "single repo", "rm"};
  }
  if (branch == BranchChange::ForceMove) {
    return {"Move or replace a saved line of work by force (drops work not yet merged)", "destructive", "single repo",
            "rm"};
  }
  if (branch == BranchChange::Delete || hits(git_branch_d_re(), command)) {
    return {"Delete a saved line of work", "write-local", "single repo", ""};
  }
  if (branch == BranchChange::Rename) return {"Rename or copy a saved line of work", "write-local", "single repo", ""};
  if (hits(ssh_re(), command)) return {"Connect to another machine", "external", "whole system", ""};
  if (hits(launchctl_re(), command)) {
    const auto [verb, phrase] = friendly_launchctl_target(command);
    return {verb + " " + phrase, "destructive", "whole system", "launchctl"};
  }
  if (hits(docker_re(), command)) {
    return {"Stop or remove a self-contained program (a container)", "destructive", "whole system", "docker"};
  }
  if (hits(printer_re(), command)) return {"Send an instruction to your 3D printer", "external", "whole system", "printer"};
  if (hits(kill_re(), command)) return {"Stop " + friendly_kill_target(command), "destructive", "whole system", "kill"};
  if (hits(curl_post_re(), command)) {
    return {"Send data to a service on the internet", "external", "external recipient", ""};
  }
  if (hits(rm_re(), command)) return delete_rule(command, cwd);
  if (hits(python_smtp_re(), command)) return {"Send an email", "external", "external recipient", ""};
  if (hits(npm_publish_re(), command)) return {"Publish code for anyone to download", "external", "external recipient", ""};
  if (hits(git_stash_discard_re(), command)) {
    return {"Throw away work you set aside for later (stashed changes)", "destructive", "single repo", ""};
  }
  if (hits(git_clean_re(), command)) {
    return {"Delete the new files git isn't tracking yet", "destructive", "single repo", "rm"};
  }
  if (hits(git_local_re(), command)) return {"Save or rearrange your work locally", "write-local", "single repo", ""};
  if (hits(file_verb_re(), command)) {
    if (is_single_file_write(command)) {
      const std::string name = single_file_target(command);
      return {"Create or change one file" + (name.empty() ? "" : ": " + name), "write-local", "single file",
              "file-write"};
    }
    return {"Change files on your " TIVRA_COMPUTER, "write-local", "single file", ""};
  }
  // Only a real match makes a command read-only.
  if (readonly_re().is_match(command) || git_readonly_re().is_match(command)) {
    return {friendly_read_intent(command).value_or("Look at files on your " TIVRA_COMPUTER), "read-only", "none", "read"};
  }
  if (hits(install_re(), command)) {
    return {capitalize_first(friendly_install_target(command)), "write-local", "single repo", "install"};
  }
  return {"Run a command on your " TIVRA_COMPUTER, "write-local", "single file", ""};
}

}  // namespace

RiskResult classify_single_command(std::string_view command, std::string_view target,
                                   std::optional<std::string_view> cwd) {
  const Pick p = pick_family(command, cwd);
  return result(p.intent, p.risk_class, p.blast, target, p.kind, command);
}

namespace {

// The texts of a plain push promise that it only sends work; a line that
// runs anything beside its push gets texts for the whole line.
Pick whole_line(Pick worst, std::string_view line) {
  if (worst.kind != "git-push" || runs_only_the_push(read_push_line(line))) return worst;
  return {"Run several steps, one of them sending your work to the server", "external", std::move(worst.blast), ""};
}

}  // namespace

RiskResult classify_bash(std::string_view command, std::optional<std::string_view> cwd) {
  // A judgement past its budget of work reads the line no further: its
  // labels say only that it could do anything.
  if (tivra_classifier::judgement_out_of_work())
    return result("Run a shell line too long to check in full", "destructive", "whole system",
                  first_chars(command, 120), "", command);
  const std::string clean = tivra_base::utf8::is_valid(command) ? std::string(command)
                                                                : tivra_base::utf8::lossy_decode(command);
  const std::string_view line = clean;
  const std::vector<std::string> segments = split_segments(line);
  if (segments.size() <= 1) {
    const Pick p = whole_line(pick_family(line, cwd), line);
    return result(p.intent, p.risk_class, p.blast, first_chars(line, 120), p.kind, line);
  }

  std::vector<const std::string*> meaningful;
  for (const auto& s : segments) {
    if (!trivial_prefix_re().is_match(s)) meaningful.push_back(&s);
  }

  std::optional<std::string> folder;
  bool folder_from_cd = false;
  for (const auto& s : segments) {
    const auto cd = cd_re().find(s);
    if (cd.outcome == tivra_regex::Outcome::Match) {
      folder = expanduser(cd.captures->named("dir").value_or(""));
      folder_from_cd = true;
      break;
    }
    if (!trivial_prefix_re().is_match(s)) break;
  }
  const std::optional<std::string_view> work_dir =
      folder_from_cd ? std::optional<std::string_view>(*folder) : cwd;

  std::vector<const std::string*> list = meaningful;
  if (list.empty()) {
    for (const auto& s : segments) list.push_back(&s);
  }
  // Card texts are written once, for the worst command; a command text seen
  // before in the line is not judged again (it would judge the same).
  std::size_t worst_index = 0;
  Pick worst = pick_family(*list.front(), work_dir);
  std::unordered_set<std::string_view> seen{*list.front()};
  for (std::size_t k = 1; k < list.size(); ++k) {
    if (!seen.insert(*list[k]).second) continue;
    Pick next = pick_family(*list[k], work_dir);
    const int a = class_rank(worst.risk_class), b = class_rank(next.risk_class);
    if (b > a || (b == a && blast_rank(next.blast) > blast_rank(worst.blast))) {
      worst = std::move(next);
      worst_index = k;
    }
  }
  worst = whole_line(std::move(worst), line);
  // The target names the command the summary speaks of, so a record never
  // shows only the harmless part of a line ("echo ~" for a delete fed by it).
  const std::string target = first_chars(meaningful.empty() ? line : std::string_view(*list[worst_index]), 120);
  return result(worst.intent, worst.risk_class, worst.blast, target, worst.kind, *list[worst_index]);
}

}  // namespace tivra_risk_classifier
