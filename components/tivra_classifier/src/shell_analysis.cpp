// Questions the tier rules ask about a shell command line: redirects,
// segments, read-only pipelines, ssh, installs, kill switches, the owner's
// override and unrecoverable deletes. Text only: no files, no environment.
//
// Where a search gives up on its limits, each predicate takes the answer
// that leads to the stricter tier: evidence that grants a shortcut must be
// a real match, evidence that blocks one counts even when unsure.
#include <algorithm>
#include <string>

#include "command_reads.hpp"
#include "listing_reads.hpp"
#include "command_words.hpp"
#include "find_command.hpp"
#include "named_patterns.hpp"
#include "tivra_classifier/call_paths.hpp"
#include "tivra_base/utf8.hpp"
#include "tivra_classifier/classifier.hpp"
#include "tivra_classifier/patterns.hpp"

namespace tivra_classifier::classifier {

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }
std::string_view trim(std::string_view s) { return tivra_base::utf8::trim(s); }

// What follows a ">&" is a descriptor number or "-", ending where the word does.
bool copies_descriptor(std::string_view text, std::size_t at) {
  while (at < text.size() && is_blank(text[at])) ++at;
  std::size_t end = at;
  if (end < text.size() && text[end] == '-') {
    ++end;
  } else {
    while (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
  }
  return end > at && (end == text.size() || is_space(text[end]) ||
                      std::string_view(";|&()<>").find(text[end]) != std::string_view::npos);
}

// Walks output redirects outside quotes. `empty_is_redirect` distinguishes
// `has_output_redirect` (an empty target counts) from `redirect_target`.
// Returns the first real target; for an empty target counted as a redirect
// returns the empty string.
std::optional<std::string> walk_redirects(std::string_view text, bool empty_is_redirect) {
  bool in_double = false, in_single = false;
  std::size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (c == '\\' && !in_single) {
      i += 2;  // an escaped ">" or quote is an ordinary character
      continue;
    }
    if (c == '"' && !in_single) {
      in_double = !in_double;
      ++i;
      continue;
    }
    if (c == '\'' && !in_double) {
      in_single = !in_single;
      ++i;
      continue;
    }
    if (c != '>' || in_double || in_single) {
      ++i;
      continue;
    }
    if (i > 0 && (text[i - 1] == '-' || text[i - 1] == '=')) {
      ++i;
      continue;
    }
    if (i + 1 < text.size() && (text[i + 1] == '(' || text[i + 1] == '=')) {
      ++i;
      continue;
    }
    std::size_t op_end = i + 1;
    if (op_end < text.size() && text[op_end] == '>') ++op_end;
    std::size_t k = op_end;
    while (k < text.size() && is_blank(text[k])) ++k;
    // ">&" copies a descriptor ("2>&1", ">&-"); followed by anything else it
    // writes that file.
    const bool duplicate = k < text.size() && text[k] == '&';
    if (duplicate && copies_descriptor(text, k + 1)) {
      i = k + 1;
      continue;
    }
    auto [target, stop] = read_redirect_target(text, duplicate ? k + 1 : op_end);
    if (target.empty()) {
      if (empty_is_redirect) return std::string();
    } else if (target != "/dev/null" && target != "/dev/stdout" && target != "/dev/stderr") {
      return target;
    }
    i = std::max(stop, op_end);
  }
  return std::nullopt;
}

}  // namespace

std::vector<std::string> split_shell_segments(std::string_view text) {
  std::vector<std::string> out;
  std::string current;
  bool in_double = false, in_single = false;
  auto finish = [&] {
    if (!trim(current).empty()) out.push_back(current);
    current.clear();
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\\' && !in_single && i + 1 < text.size()) {
      // The escaped character is ordinary: "\;" separates nothing, "\""
      // opens no quote, and a backslash before a line feed joins the lines.
      current.push_back(c);
      current.push_back(text[++i]);
      continue;
    }
    if (c == '"' && !in_single) {
      in_double = !in_double;
    } else if (c == '\'' && !in_double) {
      in_single = !in_single;
    } else if (!in_double && !in_single) {
      if (c == '\n' || c == ';' || c == '|') {
        finish();
        continue;
      }
      if (c == '&') {
        const bool next_to_redirect = (i > 0 && text[i - 1] == '>') || (i + 1 < text.size() && text[i + 1] == '>');
        if (!next_to_redirect) {
          finish();
          continue;
        }
      }
    }
    current.push_back(c);
  }
  finish();
  return out;
}

std::pair<std::string, std::size_t> read_redirect_target(std::string_view text, std::size_t pos) {
  std::size_t i = std::min(pos, text.size());
  while (i < text.size() && is_blank(text[i])) ++i;
  std::string target;
  bool in_double = false, in_single = false;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\\' && !in_single && i + 1 < text.size()) {
      target.push_back(text[++i]);
    } else if (c == '"' && !in_single) {
      in_double = !in_double;
    } else if (c == '\'' && !in_double) {
      in_single = !in_single;
    } else if (is_blank(c) && !in_double && !in_single) {
      break;
    } else {
      target.push_back(c);
    }
  }
  return {target, i};
}

bool has_output_redirect(std::string_view text) { return walk_redirects(text, true).has_value(); }

std::optional<std::string> redirect_target(std::string_view text) { return walk_redirects(text, false); }

namespace {

// Programs whose words are only text to them: what they print or search
// for is no program they run ("echo python", "grep -rn rm src").
bool prints_its_words(std::string_view program) {
  return program == "echo" || program == "printf" || program == "grep" || program == "egrep" || program == "fgrep";
}

// The words of the command in which a program or an option that runs or
// writes is looked for: all of them, but for a printing program's own words.
std::string disqualifier_text(const words::Command& cmd) {
  const auto& w = cmd.words;
  const auto& chain = words::program_chain(cmd);
  const std::size_t last = chain.empty() ? w.size() : chain.back();
  const bool printing = last < w.size() && prints_its_words(program_name(words::command_word(w[last])));
  std::string text;
  for (std::size_t k = 0; k < w.size() && !(printing && k > last); ++k) {
    if (k > 0) text.push_back(' ');
    for (char c : w[k]) text.push_back(c == '\n' ? ' ' : c);
  }
  return text;
}

}  // namespace

bool is_read_only_pipeline(std::string_view text) {
  if (split_shell_segments(text).empty()) return false;
  // Every command the line runs, as the shell hands it its words, runners
  // followed to what they run: each one a reading tool that neither runs a
  // program nor writes a file, by the program in its command's place. A
  // redirect and a substitution are as the shell reads them ("[[ a > b ]]"
  // orders two words).
  const auto reading = words::shared_words(with_plain_variable_names(text));
  const words::CommandLine& line = *reading;
  if (line.commands.empty() || line.redirect || line.substitution || line.unread) return false;
  // A program read in the mode its words put it in ("git config --get",
  // "sqlite3 app.db .tables") is judged by that reading, not by its name.
  return std::all_of(line.commands.begin(), line.commands.end(), [](const words::Command& cmd) {
    return reads::only_lists_or_queries(cmd) ||
           (!named::segment_disqualifier().is_match_or_limit(disqualifier_text(cmd)) &&
            reads::command_only_reads(cmd, reads::ReadingTools::Pipeline));
  });
}

namespace {

// ssh's options that take a value: attached ("-p22") or the next word.
constexpr std::string_view kSshValueLetters = "BbcDEeFIiJLlmOoPpQRSWw";
// Options that make the call more than a read on the far side: those that
// run a program here, write a file, or read settings that may (a log file
// -E, a configuration file -F, a shared connection -M and -S, a local
// library -I), and those that hand the far side a way back in for as long
// as the connection lasts (port forwards -L, -R, -D, a tunnel -w, the
// agent -A, the display -X and -Y).
constexpr std::string_view kSshNotReadLetters = "EFMSILRDwAXY";

bool ssh_setting_has_local_effect(std::string_view setting) {
  std::string key;
  std::size_t i = 0;
  while (i < setting.size() && (setting[i] == ' ' || setting[i] == '\t')) ++i;
  for (; i < setting.size(); ++i) {
    const char c = setting[i];
    if (c == '=' || c == ' ' || c == '\t') break;
    key.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c));
  }
  for (std::string_view effect :
       {"proxycommand", "localcommand", "permitlocalcommand", "knownhostscommand", "pkcs11provider",
        "securitykeyprovider", "controlmaster", "controlpath", "controlpersist", "userknownhostsfile", "include",
        "remotecommand", "localforward", "remoteforward", "dynamicforward", "forwardagent", "forwardx11",
        "forwardx11trusted", "tunnel", "tunneldevice", "sendenv"}) {
    if (key == effect) return true;
  }
  return false;
}

// Reads ssh's options from `k` on, as getopt does; false when one makes the
// call more than a read. `k` ends at the first word that is no option.
bool ssh_options_only_read(const std::vector<std::string>& w, std::size_t& k) {
  for (; k < w.size() && w[k].size() > 1 && w[k].front() == '-'; ++k) {
    const std::string_view o = w[k];
    if (o == "--") {
      ++k;
      break;
    }
    for (std::size_t c = 1; c < o.size(); ++c) {
      if (kSshNotReadLetters.find(o[c]) != std::string_view::npos) return false;
      if (kSshValueLetters.find(o[c]) == std::string_view::npos) continue;
      const std::string_view value = c + 1 < o.size() ? o.substr(c + 1) : (k + 1 < w.size() ? std::string_view(w[++k]) : std::string_view());
      if (o[c] == 'o' && ssh_setting_has_local_effect(value)) return false;
      break;
    }
  }
  return true;
}

}  // namespace

bool ssh_remote_is_read_only(std::string_view text) {
  const auto reading = words::shared_words(with_plain_variable_names(text));
  const words::CommandLine& line = *reading;
  if (line.commands.size() != 1 || line.unread) return false;
  const auto& w = line.commands.front().words;
  if (w.empty() || program_name(w.front()) != "ssh" || words::program_chain(line.commands.front()).size() != 1) return false;
  if (words::has_unknown_word(line.commands.front())) return false;
  std::size_t k = 1;
  // A host word never starts with "-", after "--" or not.
  if (!ssh_options_only_read(w, k) || k >= w.size() || w[k].starts_with("-")) return false;
  // ssh reads options after the host name too, up to the command.
  std::size_t after_host = k + 1;
  if (!ssh_options_only_read(w, after_host)) return false;
  // ssh joins the words after the host with spaces, and the shell on the
  // far side reads that text again.
  std::string remote;
  for (std::size_t r = after_host; r < w.size(); ++r) {
    if (!remote.empty()) remote.push_back(' ');
    remote += w[r];
  }
  const std::string_view r = trim(remote);
  if (r.empty()) return false;
  return is_read_only_pipeline(r) && !named::sysctl_date_write().is_match_or_limit(r);
}

std::optional<bool> install_is_risky(std::string_view text) {
  if (!named::install_command().is_match_or_limit(text)) return std::nullopt;
  if (named::install_risky().is_match_or_limit(text)) return true;
  if (named::brew_untrusted_tap().is_match_or_limit(text)) return true;
  if (named::npm_github_source().is_match_or_limit(text) && text.find("://") == std::string_view::npos) return true;
  return false;
}

bool is_kill_switch_op(std::string_view text) {
  const std::string_view t = trim(text);
  if (named::trip_disqualifiers().is_match_or_limit(t)) return false;
  const auto& rows = named::kill_switch_op_patterns();
  const auto matches = [&](const tivra_regex::Regex& re) { return re.is_match(t); };
  if (std::none_of(rows.begin(), rows.end(), matches)) return false;
  // Only as the shell reads it: no substitution of any kind, and no word
  // whose value only running the line gives ("$((a[x]))/…", "${X@P}"), for
  // bash evaluates those whatever the program then does.
  const auto reading = words::shared_words(with_plain_variable_names(t));
  const words::CommandLine& line = *reading;
  return !line.unread && !line.substitution &&
         std::none_of(line.commands.begin(), line.commands.end(),
                      [](const words::Command& c) { return words::has_unknown_word(c); });
}

bool is_master_kill_switch_clear(std::string_view text) {
  const std::string_view t = trim(text);
  if (named::trip_disqualifiers().search(t) == tivra_regex::Outcome::Match) return false;
  return named::master_kill_switch_rm().is_match_or_limit(t);
}

bool is_owner_override_write(std::string_view text) {
  const std::string_view t = trim(text);
  if (!named::owner_override_path_ref().is_match_or_limit(t)) return false;
  if (has_output_redirect(t) || t.find("$(") != std::string_view::npos || t.find('`') != std::string_view::npos)
    return true;
  const auto segments = split_shell_segments(t);
  if (segments.empty()) return true;
  for (const auto& s : segments) {
    if (!named::owner_override_read_verb().is_match(trim(s))) return true;
  }
  return false;
}

bool class_c_rm_target_must_card(std::string_view text) {
  return named::rm_command_prefix().is_match_or_limit(text) &&
         named::class_c_rm_non_recoverable().is_match_or_limit(text);
}

namespace {

bool has_glob(std::string_view text) { return text.find_first_of("*?[") != std::string_view::npos; }

std::vector<std::string_view> path_parts(std::string_view path) {
  std::vector<std::string_view> parts;
  std::size_t i = 0;
  while (i < path.size()) {
    std::size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    if (j > i) parts.push_back(path.substr(i, j - i));
    i = j + 1;
  }
  return parts;
}

// A relative target that is the folder the command runs in, a folder above
// it, or a glob directly in one of those.
bool relative_target_reaches_root(std::string_view target) {
  const std::string normal = call_paths::lexically_normal(target);
  if (normal == ".") return true;
  const auto parts = path_parts(normal);
  if (parts.empty()) return true;
  bool all_up = true;
  for (std::size_t k = 0; k + 1 < parts.size(); ++k) all_up = all_up && parts[k] == "..";
  return all_up && (parts.back() == ".." || has_glob(parts.back()));
}

// An absolute target that is one of `roots` or a folder above one, or a glob
// directly in such a folder.
bool absolute_target_reaches_root(std::string_view target, const std::vector<std::string>& roots) {
  std::vector<std::string> candidates{call_paths::lexically_normal(target)};
  const auto slash = candidates.front().rfind('/');
  if (has_glob(std::string_view(candidates.front()).substr(slash + 1))) {
    candidates.front().resize(slash == 0 ? 1 : slash);
  } else if (auto real = call_paths::real_form(target, ""); real && *real != candidates.front()) {
    candidates.push_back(std::move(*real));
  }
  for (const auto& c : candidates) {
    for (const auto& root : roots) {
      if (call_paths::is_within(root, c)) return true;
    }
  }
  return false;
}

// The targets of a recursive rm; nothing for any other command.
std::vector<std::string_view> recursive_rm_targets(const words::Command& cmd) {
  const auto& w = cmd.words;
  const std::size_t at = words::program_index(cmd);
  if (at >= w.size() || words::program_name(words::command_word(w[at])) != "rm") return {};
  bool recursive = false, options_done = false;
  std::vector<std::string_view> targets;
  for (std::size_t k = at + 1; k < w.size(); ++k) {
    const std::string_view word = w[k];
    if (!options_done && word == "--") {
      options_done = true;
    } else if (!options_done && word.size() > 1 && word.front() == '-') {
      if (words::long_option_is(word, "recursive")) recursive = true;
      else if (word[1] != '-' && word.find_first_of("rR") != std::string_view::npos) recursive = true;
    } else {
      targets.push_back(word);
    }
  }
  if (!recursive) targets.clear();
  // A glob the shell turned into names is judged as written too: "*"
  // empties the folder it names, whatever names it holds now.
  else targets.insert(targets.end(), cmd.globs.begin(), cmd.globs.end());
  return targets;
}

bool placed_target_reaches_root(std::string_view placed, const words::Command& cmd,
                                const std::vector<std::string>& roots) {
  const std::string target = call_paths::expand_home(placed);
  if (target.empty()) return false;
  if (target.starts_with("/")) return absolute_target_reaches_root(target, roots);
  // A relative target is judged where it really lands: "../app" from the
  // workspace is the workspace itself.
  if (relative_target_reaches_root(target)) return true;
  for (const auto& landed : words::resolved(target, cmd.folders)) {
    if (absolute_target_reaches_root(landed, roots)) return true;
  }
  return false;
}

bool target_reaches_root(std::string_view written, const words::Command& cmd, const std::vector<std::string>& roots) {
  const std::string placed = words::with_folder_placed(words::expand_variables(written));
  if (placed_target_reaches_root(placed, cmd, roots)) return true;
  // A variable the line set, or one this process does not have, may come
  // out empty when the line runs: "$X/" is then "/", "./$X" the folder itself.
  const auto bare = words::without_expansions(placed);
  return bare && placed_target_reaches_root(*bare, cmd, roots);
}

// The folders a find empties: those it starts from, when it deletes what
// it finds (-delete, or a removal program run on each) and no test picks
// files by name or path. Nothing for any other command.
std::vector<std::string> emptied_find_starts(const words::Command& cmd) {
  const auto& w = cmd.words;
  const auto find = words::read_find(w, words::program_index(cmd));
  if (!find || !find->names.empty() || find->path_tests) return {};
  bool removes = find->deletes;
  for (const auto& exec : find->execs) {
    if (exec.begin >= exec.end) continue;
    const std::string_view program = words::program_name(w[exec.begin]);
    for (std::string_view removal : {"rm", "rmdir", "unlink", "shred", "srm", "trash"}) removes = removes || program == removal;
  }
  return removes ? find->starts : std::vector<std::string>{};
}

// Every form of the home folder and the call's folder.
std::vector<std::string> root_forms(std::string_view call_folder) {
  std::vector<std::string> roots;
  for (const std::string& root : {call_paths::home(), std::string(call_folder)}) {
    if (root.empty() || !root.starts_with("/")) continue;
    for (auto& f : call_paths::forms(root, "")) roots.push_back(std::move(f));
  }
  return roots;
}

}  // namespace

namespace {

// Programs whose operands are files they delete or change.
bool changes_its_operands(std::string_view program) {
  static constexpr std::string_view programs[] = {
      "rm",    "rmdir", "unlink", "shred", "srm",   "trash", "cp",    "mv",    "ln",     "link",   "install",
      "touch", "mkdir", "tee",    "truncate", "dd", "chmod", "chown", "chgrp", "mkfifo", "mknod", "rsync"};
  return std::find(std::begin(programs), std::end(programs), program) != std::end(programs);
}

bool under_xargs(const words::Command& cmd) {
  const auto& chain = words::program_chain(cmd);
  return std::any_of(chain.begin(), chain.end(), [&](std::size_t at) {
    return words::program_name(words::command_word(cmd.words[at])) == "xargs";
  });
}

}  // namespace

bool changes_paths_known_only_when_run(std::string_view text, std::string_view call_folder) {
  const auto reading = words::shared_commands(with_plain_variable_names(text), call_folder);
  for (const words::Command* cmd : words::distinct_commands(*reading)) {
    const auto& w = cmd->words;
    const std::size_t at = words::program_index(*cmd);
    if (at >= w.size()) continue;
    const std::string_view program = words::program_name(words::command_word(w[at]));
    const bool unknown = words::has_unknown_word(*cmd, at + 1) || (cmd->from_input && under_xargs(*cmd));
    if (!unknown) continue;
    if (changes_its_operands(program)) return true;
    if (const auto find = words::read_find(w, at); find && find->acts() && words::has_unknown_word(*cmd, at + 1))
      return true;
  }
  return false;
}

bool reads_every_command(std::string_view text) {
  return !words::shared_words(with_plain_variable_names(text))->unread;
}

bool recursive_delete_reaches_root(std::string_view text, std::string_view call_folder) {
  const std::string plain = with_plain_variable_names(text);
  // Looked up at the first recursive rm: a root's real form costs file lookups.
  std::optional<std::vector<std::string>> roots;
  const auto reading = words::shared_commands(plain, call_folder);
  const words::CommandLine& line = *reading;
  for (const words::Command* cmd : words::distinct_commands(line)) {
    const auto targets = recursive_rm_targets(*cmd);
    const auto starts = emptied_find_starts(*cmd);
    if (targets.empty() && starts.empty()) continue;
    if (!roots) roots = root_forms(call_folder);
    for (std::string_view t : targets) {
      if (target_reaches_root(t, *cmd, *roots)) return true;
    }
    for (std::string_view t : starts) {
      if (target_reaches_root(t, *cmd, *roots)) return true;
    }
  }
  return false;
}

std::string with_plain_variable_names(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t brace = text.find("${", i);
    if (brace == std::string_view::npos) break;
    out.append(text.substr(i, brace - i));
    const std::string_view rest = text.substr(brace);
    if (rest.starts_with("${HOME}")) {
      out += "$HOME";
      i = brace + 7;
    } else if (rest.starts_with("${PWD}")) {
      out += "$PWD";
      i = brace + 6;
    } else {
      out += "${";
      i = brace + 2;
    }
  }
  out.append(text.substr(i));
  return out;
}

bool is_load_bearing(std::string_view path) {
  return patterns::any_path_match(patterns::load_bearing_path_patterns(), path);
}

bool is_safety_layer(std::string_view path) {
  return patterns::any_path_match(patterns::safety_layer_path_patterns(), path);
}

}  // namespace tivra_classifier::classifier
