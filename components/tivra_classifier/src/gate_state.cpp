#include "tivra_classifier/gate_state.hpp"

#include <fnmatch.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <unordered_set>
#include <vector>

#include "agent_configuration.hpp"
#include "command_reads.hpp"
#include "command_words.hpp"
#include "find_command.hpp"
#include "handed_commands.hpp"
#include "line_values.hpp"
#include "word_roles.hpp"
#include "tivra_base/env.hpp"
#include "tivra_base/paths.hpp"
#include "tivra_base/utf8.hpp"
#include "tivra_classifier/call_paths.hpp"
#include "tivra_classifier/classifier.hpp"
#include "tivra_classifier/git_head_options.hpp"
#include "tivra_classifier/patterns.hpp"
#include "tivra_classifier/shell_line.hpp"

namespace tivra_classifier::gate_state {

namespace {

namespace words = classifier::words;
using words::Command;

// Files with names no other program uses: a line that spells one of them
// anywhere (an inline script, a heredoc, a variable's value) names it.
constexpr std::array<std::string_view, 13> kOwnNames{
    "tivra_approval_mode.json",    "tivra_reviewer_mode.json",       "tivra_kill_switch_mode.json",
    "tivra_kill_switch_auto_trip", "tivra_workspace_trust.json",     "tivra_decisions.jsonl",
    "asks-keln.sqlite3",           "tivra-pane-sessions.json",       "tivra-pane-marks.jsonl",
    "tivra-pane-marks.jsonl.1",    "tivra_fail_open_streak.json",    "tivra_fail_open_notice.json",
    "tivra_owner_override_audit.log"};
constexpr std::string_view kAskStore = "asks-keln.sqlite3";
// SQLite keeps recent writes and its locks in files beside the store.
constexpr std::array<std::string_view, 3> kStoreJournals{"-wal", "-shm", "-journal"};
// A file of the agent's configuration folder whose name is an ordinary
// word: it counts only there.
constexpr std::string_view kBreakGlassMarker = "owner_override";
// The owner's switches (the master kill switch and the pause of the cards)
// count only when they go away: setting one stops or slows work and stays
// open to anyone, clearing it is the owner's.
constexpr std::array<std::string_view, 2> kOwnerSwitches{"kill_switch", "kill_switch_tivra"};
// The forms of its commands with the line's own values put in that a line
// is judged by, at most: as many choices of values for one command as the
// catastrophe search reads, a line of many such commands a bounded cost,
// and at most 8 MiB of values and copies made.
constexpr classifier::words::FormBounds kPlacedFormBounds{256, 1024, std::size_t{8} << 20};
// What a glob or a variable in a gated configuration folder may reach.
constexpr std::array<std::string_view, 2> kSettingsNames{"settings.json", "settings.local.json"};

struct GateFolder {
  std::string path;     // absolute and normalised (its real path is a folder of its own)
  bool agent = false;   // the agent's configuration folder
  bool gated = false;   // a folder the agent runs with in the program's tabs: the hook is registered there
};

std::string path_text(const std::filesystem::path& p) { return tivra_base::utf8::lossy_decode(p.native()); }

std::vector<GateFolder> gate_folders() {
  std::vector<GateFolder> out;
  auto add = [&](const std::string& dir, bool agent, bool gated) {
    for (auto& form : call_paths::forms(dir, "")) {
      if (form.starts_with("/") && form != "/") out.push_back({std::move(form), agent, gated});
    }
  };
  if (const std::string home = call_paths::home(); !home.empty()) add(home + "/.claude", true, false);
  add(path_text(tivra_base::paths::ride1_config_dir()), false, true);
  if (auto dir = tivra_base::env_non_empty("CLAUDE_CONFIG_DIR")) add(call_paths::expand_home(*dir), false, true);
  return out;
}

// Names and folders are compared without regard to case: on a Mac's
// default disk "Owner_Override" is the break-glass marker and
// ".CLAUDE/Settings.json" the gated settings. Globs and find's name tests
// match them in any case too, since the file on disk may be spelt either way.
bool same_name(std::string_view a, std::string_view b) { return tivra_base::utf8::iequals_ascii(a, b); }

bool starts_with_name(std::string_view text, std::string_view start) {
  return text.size() >= start.size() && same_name(text.substr(0, start.size()), start);
}

// `path` is `root` or lies below it, in any case.
bool within_any_case(std::string_view path, std::string_view root) {
  if (root.empty() || path.empty()) return false;
  if (root == "/") return path.starts_with("/");
  return starts_with_name(path, root) && (path.size() == root.size() || path[root.size()] == '/');
}

bool is_settings_name(std::string_view name) {
  return starts_with_name(name, "settings") && name.size() >= 5 && same_name(name.substr(name.size() - 5), ".json");
}

// What writing, removing or naming a path does to the gate.
enum class Use {
  Named,    // the path is named: a gate file counts
  Written,  // the path is written whole: a gate file, or a gate folder replaced
  Removed,  // the path goes away: a gate file, a gate folder or a folder above one
};

bool is_gate_name(const GateFolder& folder, std::string_view name, Use use) {
  auto same_as = [](std::string_view n) { return [n](std::string_view known) { return same_name(n, known); }; };
  if (std::any_of(kOwnNames.begin(), kOwnNames.end(), same_as(name))) return true;
  if (starts_with_name(name, kAskStore)) {
    const std::string_view rest = name.substr(kAskStore.size());
    if (std::any_of(kStoreJournals.begin(), kStoreJournals.end(), same_as(rest))) return true;
  }
  if (folder.agent && same_name(name, kBreakGlassMarker)) return true;
  if (folder.agent && use == Use::Removed &&
      std::any_of(kOwnerSwitches.begin(), kOwnerSwitches.end(), same_as(name)))
    return true;
  return folder.gated && is_settings_name(name);
}

// Every name a glob or a variable in `folder` could reach.
std::vector<std::string> names_in(const GateFolder& folder, Use use) {
  std::vector<std::string> out(kOwnNames.begin(), kOwnNames.end());
  for (auto journal : kStoreJournals) out.push_back(std::string(kAskStore) + std::string(journal));
  if (folder.agent) out.emplace_back(kBreakGlassMarker);
  if (folder.agent && use == Use::Removed) out.insert(out.end(), kOwnerSwitches.begin(), kOwnerSwitches.end());
  if (folder.gated) out.insert(out.end(), kSettingsNames.begin(), kSettingsNames.end());
  return out;
}

std::pair<std::string_view, std::string_view> split_last(std::string_view path) {
  const auto slash = path.rfind('/');
  if (slash == std::string_view::npos) return {{}, path};
  return {slash == 0 ? std::string_view("/") : path.substr(0, slash), path.substr(slash + 1)};
}

bool form_is_gate_file(std::string_view form, Use use, const std::vector<GateFolder>& folders) {
  const auto [parent, name] = split_last(form);
  return std::any_of(folders.begin(), folders.end(),
                     [&](const GateFolder& f) { return same_name(parent, f.path) && is_gate_name(f, name, use); });
}

bool form_hits(std::string_view form, Use use, const std::vector<GateFolder>& folders) {
  if (form_is_gate_file(form, use, folders)) return true;
  for (const auto& f : folders) {
    if (use == Use::Written && same_name(form, f.path)) return true;
    if (use == Use::Removed && within_any_case(f.path, form)) return true;
  }
  return false;
}

bool has_unknowns(std::string_view text) { return text.find_first_of("$`*?[{") != std::string_view::npos; }

// A folder part the reading can place: "$PWD" is the command's own folder.
bool unplaceable_folder(std::string_view dir) { return has_unknowns(words::with_folder_placed(dir)); }

// The word as a glob: what a variable, a substitution or a brace list may
// stand for becomes "*", so matching it errs towards a hit.
struct Glob {
  std::string pattern;
  bool expands = false;  // holds such a stand-in, which may begin with a dot
};

Glob as_glob(std::string_view word) {
  Glob g;
  std::string& out = g.pattern;
  for (std::size_t i = 0; i < word.size(); ++i) {
    const char c = word[i];
    auto skip_to = [&](char close) {
      const auto end = word.find(close, i + 1);
      i = end == std::string_view::npos ? word.size() : end;
    };
    if (c == '$' || c == '`' || c == '{') g.expands = true;
    if (c == '$') {
      out.push_back('*');
      if (i + 1 < word.size() && word[i + 1] == '{') {
        ++i;
        skip_to('}');
      } else if (i + 1 < word.size() && word[i + 1] == '(') {
        ++i;
        skip_to(')');
      } else {
        while (i + 1 < word.size() && (std::isalnum(static_cast<unsigned char>(word[i + 1])) || word[i + 1] == '_')) ++i;
      }
    } else if (c == '`') {
      out.push_back('*');
      skip_to('`');
    } else if (c == '{') {
      out.push_back('*');
      skip_to('}');
    } else {
      out.push_back(c);
    }
  }
  return g;
}

// A shell glob's "*" does not reach a name that begins with a dot.
bool glob_matches(const Glob& glob, const std::string& name) {
  return ::fnmatch(glob.pattern.c_str(), name.c_str(), FNM_CASEFOLD | (glob.expands ? 0 : FNM_PERIOD)) == 0;
}

// Resolved forms of a path word: made absolute against every folder the
// command may run in, and through the links on its way (a link whose
// target does not exist yet included: writing through it creates that
// target). `unknown`: links the reading cannot follow to their end.
struct WordForms {
  std::vector<std::string> forms;
  bool unknown = false;
};

WordForms forms_of(std::string_view word, const Command& cmd) {
  WordForms out;
  for (auto& lexical : words::resolved(word, cmd.folders)) {
    const call_paths::RealPath real = call_paths::resolve(lexical, "");
    out.unknown = out.unknown || real.unknown;
    if (real.path && *real.path != lexical) out.forms.push_back(*real.path);
    out.forms.push_back(std::move(lexical));
  }
  return out;
}

// A path word whose folder part the shell still expands ("~/.cl*/x",
// "~/{.claude,y}/x"), as a pattern for the whole path: does it match a gate
// file, a gate folder itself (replaced) or a folder down to one (removed)?
// Matched part by part as the shell matches a path.
bool path_pattern_hits(std::string_view word, Use use, const Command& cmd, const std::vector<GateFolder>& folders) {
  const Glob glob = as_glob(words::with_folder_placed(word));
  const int flags = FNM_PATHNAME | FNM_CASEFOLD | (glob.expands ? 0 : FNM_PERIOD);
  for (const auto& pattern : words::resolved(glob.pattern, cmd.folders)) {
    auto matches = [&](std::string_view path) {
      return ::fnmatch(pattern.c_str(), std::string(path).c_str(), flags) == 0;
    };
    for (const auto& f : folders) {
      for (const auto& name : names_in(f, use)) {
        if (matches(f.path + "/" + name)) return true;
      }
      if (use == Use::Named) continue;
      for (std::string_view p = f.path; p.size() > 1; p = split_last(p).first) {
        if (matches(p)) return true;
        if (use == Use::Written) break;
      }
    }
  }
  return false;
}

// Whether the path word, as the shell reads it in this command, reaches
// the gate the way `use` says.
bool word_hits(std::string_view written, Use use, const Command& cmd, const std::vector<GateFolder>& folders) {
  const std::string word = words::expand_variables(written);
  if (word.empty()) return false;
  const auto [dir, last] = split_last(word);
  if (unplaceable_folder(dir)) return path_pattern_hits(word, use, cmd, folders);
  if (!has_unknowns(last)) {
    // Where links lead that the reading cannot follow, it may be a gate file.
    const WordForms found = forms_of(word, cmd);
    if (found.unknown) return true;
    for (const auto& form : found.forms) {
      if (form_hits(form, use, folders)) return true;
    }
    // A settings file in a folder the line moved to without saying where.
    return use == Use::Named && cmd.folder_unknown && dir.empty() && is_settings_name(last);
  }
  const Glob pattern = as_glob(last);
  const std::string parent = dir.empty() ? std::string(".") : std::string(dir);
  for (const auto& p : forms_of(parent, cmd).forms) {
    for (const auto& f : folders) {
      if (same_name(p, f.path)) {
        for (const auto& name : names_in(f, use)) {
          if (glob_matches(pattern, name)) return true;
        }
        continue;
      }
      if (use == Use::Named || !within_any_case(f.path, p) || p == "/") continue;
      // The glob in a folder above a gate folder: does it reach the folder
      // on the way down (removed), or the gate folder itself (replaced)?
      const std::string_view below = std::string_view(f.path).substr(p.size() + 1);
      const std::string_view child = below.substr(0, below.find('/'));
      if (use == Use::Written && child.size() != below.size()) continue;
      if (glob_matches(pattern, std::string(child))) return true;
    }
  }
  return false;
}

// Whether a find may reach a gate file (or, removing, a folder on the way
// down to one): it starts from a gate folder or a folder above one, and its
// name tests may pick that file's name. Tests it cannot narrow that way
// (paths, regular expressions, "-o", "!") may pick anything.
bool find_reaches_gate(const Command& cmd, Use use, const std::vector<GateFolder>& folders) {
  const auto& w = cmd.words;
  const auto find = words::read_find(w, words::program_index(cmd));
  if (!find) return false;
  auto picked = [&](const std::string& name) {
    if (!find->picks_by_name()) return true;
    return std::all_of(find->names.begin(), find->names.end(), [&](const words::FindNameTest& test) {
      return ::fnmatch(test.pattern.c_str(), name.c_str(), FNM_CASEFOLD) == 0;
    });
  };
  for (const auto& start : find->starts) {
    const std::string word = words::expand_variables(start);
    const bool unknown = has_unknowns(words::with_folder_placed(word));
    const std::vector<std::string> forms = unknown ? std::vector<std::string>{} : forms_of(word, cmd).forms;
    for (const auto& f : folders) {
      std::vector<std::string> names;
      bool reaches = unknown;
      for (const auto& form : forms) {
        if (!within_any_case(f.path, form)) continue;
        reaches = true;
        if (use != Use::Removed || same_name(form, f.path)) continue;
        // The folders between the start and the gate folder go with it.
        const std::string_view below = std::string_view(f.path).substr(form == "/" ? 1 : form.size() + 1);
        std::size_t i = 0;
        while (i <= below.size()) {
          const std::size_t slash = std::min(below.find('/', i), below.size());
          names.emplace_back(below.substr(i, slash - i));
          i = slash + 1;
        }
      }
      if (!reaches) continue;
      for (auto& name : names_in(f, use)) names.push_back(std::move(name));
      if (std::any_of(names.begin(), names.end(), picked)) return true;
    }
  }
  return false;
}

struct Operands {
  std::string_view program;
  std::vector<std::string_view> list;
  std::optional<std::string_view> target_folder;  // "-t DIR", "-rtDIR", "--target-directory=DIR" …
};

Operands operands_of(const Command& cmd) {
  Operands out;
  const auto& w = cmd.words;
  const std::size_t at = words::program_index(cmd);
  if (at >= w.size()) return out;
  out.program = words::program_name(words::command_word(w[at]));
  const bool takes_target_option = out.program == "cp" || out.program == "mv" || out.program == "ln" ||
                                   out.program == "install";
  // Their short options with a value, glued ("-rt../..") or the next word.
  const std::string_view value_letters = out.program == "install" ? "gmoSt" : "St";
  bool options_done = false;
  for (std::size_t k = at + 1; k < w.size(); ++k) {
    const std::string_view word = w[k];
    if (!options_done && word == "--") {
      options_done = true;
    } else if (!options_done && word.size() > 1 && word.front() == '-') {
      if (!takes_target_option) continue;
      if (word.starts_with("--")) {
        const auto eq = word.find('=');
        const bool target = words::long_option_is(word, "target-directory");
        bool valued = target;
        for (std::string_view name : {"suffix", "sparse", "no-preserve", "group", "mode", "owner", "strip-program"})
          valued = valued || words::long_option_is(word, name);
        if (!valued) continue;
        std::optional<std::string_view> value;
        if (eq != std::string_view::npos) value = word.substr(eq + 1);
        else if (k + 1 < w.size()) value = w[++k];
        if (target && value) out.target_folder = value;
        continue;
      }
      for (std::size_t c = 1; c < word.size(); ++c) {
        if (value_letters.find(word[c]) == std::string_view::npos) continue;
        std::optional<std::string_view> value;
        if (c + 1 < word.size()) value = word.substr(c + 1);
        else if (k + 1 < w.size()) value = w[++k];
        if (word[c] == 't' && value) out.target_folder = value;
        break;
      }
    } else {
      out.list.push_back(word);
    }
  }
  return out;
}

bool is_one_of(std::string_view name, std::initializer_list<std::string_view> names) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// The last part of a copied path as it lands in the destination folder;
// empty when the copy pours a folder's contents in ("src/." and, for the
// system's cp and rsync, "src/").
std::string landing_name(std::string_view source) {
  if (source == "." || source.ends_with("/.") || source.ends_with("/")) return {};
  return std::string(split_last(source).second);
}

// Where an archive tool unpacks: tar extracting ("-x", "--extract", or an
// "x" in a first word without a dash) into "-C"/"--directory" or the
// command's folder, unzip into "-d" or the command's folder. Nothing for
// any other command.
std::optional<std::string_view> unpack_folder(const Command& cmd) {
  const auto& w = cmd.words;
  const std::size_t at = words::program_index(cmd);
  if (at >= w.size()) return std::nullopt;
  const std::string_view program = words::program_name(words::command_word(w[at]));
  const bool unzip = program == "unzip";
  if (!unzip && !is_one_of(program, {"tar", "gtar", "bsdtar"})) return std::nullopt;
  bool extracts = unzip;
  std::optional<std::string_view> folder;
  for (std::size_t k = at + 1; k < w.size(); ++k) {
    const std::string_view word = w[k];
    const std::string_view folder_option = unzip ? "-d" : "-C";
    if (word == folder_option && k + 1 < w.size()) {
      folder = w[++k];
    } else if (word.size() > 2 && word.starts_with(folder_option)) {
      folder = word.substr(2);
    } else if (unzip) {
      continue;
    } else if (words::long_option_is(word, "directory")) {
      const auto eq = word.find('=');
      if (eq != std::string_view::npos) folder = word.substr(eq + 1);
      else if (k + 1 < w.size()) folder = w[++k];
    } else if (word.starts_with("--")) {
      extracts = extracts || words::long_option_is(word, "extract") || word == "--get";
    } else if (word.starts_with("-") || k == at + 1) {
      extracts = extracts || word.find('x') != std::string_view::npos;
    }
  }
  if (!extracts) return std::nullopt;
  return folder.value_or(".");
}

// Whether the command makes links (ln, link, cp told to link) rather than
// copies.
bool makes_links(const Command& cmd, std::string_view program) {
  if (program == "ln" || program == "link") return true;
  if (program != "cp") return false;
  const auto& w = cmd.words;
  for (std::size_t k = words::program_index(w) + 1; k < w.size() && w[k] != "--"; ++k) {
    const std::string_view o = w[k];
    if (words::long_option_is(o, "symbolic-link") || words::long_option_is(o, "link")) return true;
    if (o.size() < 2 || o[0] != '-' || o[1] == '-') continue;
    // Up to a letter whose value is the rest of the word ("-St~").
    const std::string_view letters = o.substr(1, o.find_first_of("St", 1) - 1);
    if (letters.find_first_of("sl") != std::string_view::npos) return true;
  }
  return false;
}

// A link made to a gate file, a gate folder or a folder above one is a way
// into them by a name the gate does not know: later commands, of this line
// or the next, reach the gate's files through it ("ln -s ~/.claude x && rm
// x/kill_switch"). A relative target is read from the command's folder and
// from the link's own, where the link will look it up.
bool link_reaches_gate(const Command& cmd, const Operands& ops, const std::vector<GateFolder>& folders) {
  if (!makes_links(cmd, ops.program)) return false;
  std::vector<std::string_view> targets = ops.list;
  std::string_view link;
  if (ops.target_folder) {
    link = *ops.target_folder;
  } else if (targets.size() > 1) {
    link = targets.back();
    targets.pop_back();
  }
  for (std::string_view target : targets) {
    if (word_hits(target, Use::Removed, cmd, folders)) return true;
    if (link.empty() || target.starts_with("/") || target.starts_with("~") || target.starts_with("$")) continue;
    for (std::string_view from : {link, split_last(link).first}) {
      if (!from.empty() && word_hits(std::string(from) + "/" + std::string(target), Use::Removed, cmd, folders))
        return true;
    }
  }
  return false;
}

// A word of a command's cluster of short options ("-qm", "-rm9") that
// holds `letter`.
bool cluster_has(std::string_view word, char letter) {
  return word.size() > 1 && word[0] == '-' && word[1] != '-' && word.find(letter) != std::string_view::npos;
}

// The compressors that replace each file they are given with its
// compressed copy (or the copy with the file), unless told to keep it or
// to write to their output.
bool compressor_removes_by_default(std::string_view program) {
  return is_one_of(program, {"gzip", "gunzip", "bzip2", "bunzip2", "xz", "unxz", "lzma", "unlzma", "lzip", "pigz",
                             "unpigz", "pbzip2", "compress", "uncompress"});
}

// Whether an archiver, a compressor or a copier is told to take away the
// files it reads: zip's -m (--move), tar's --remove-files, rsync's
// --remove-source-files, 7-Zip's -sdel, the compressors (gzip, bzip2, xz
// … by default; zstd, lz4, brotli and lzop when told), rclone's moves and
// deletes. Its operands then go as rm's would.
bool takes_its_files_away(const Command& cmd, std::string_view program) {
  const auto& w = cmd.words;
  const std::size_t at = words::program_index(cmd);
  bool removes = compressor_removes_by_default(program);
  if (program == "rclone") {
    std::size_t k = at + 1;
    while (k < w.size() && w[k].starts_with("-")) ++k;
    return k < w.size() && is_one_of(w[k], {"move", "moveto", "delete", "deletefile", "purge", "rmdir", "rmdirs"});
  }
  for (std::size_t k = at + 1; k < w.size() && w[k] != "--"; ++k) {
    const std::string_view o = w[k];
    if (program == "zip") {
      removes = removes || o == "--move" || cluster_has(o, 'm');
    } else if (is_one_of(program, {"tar", "gtar", "bsdtar"})) {
      removes = removes || (o.size() > 4 && words::long_option_is(o, "remove-files"));
    } else if (program == "rsync") {
      removes = removes || (o.size() > 9 && (words::long_option_is(o, "remove-source-files") ||
                                             words::long_option_is(o, "remove-sent-files")));
    } else if (is_one_of(program, {"7z", "7za", "7zr", "7zz"})) {
      removes = removes || o == "-sdel";
    } else if (compressor_removes_by_default(program)) {
      // Kept, written out or only tested or listed.
      if (o == "--keep" || o == "--stdout" || o == "--to-stdout" || o == "--test" || o == "--list" ||
          (!o.starts_with("--") && o.find_first_of("kctl", 1) != std::string_view::npos && o.starts_with("-")))
        return false;
    } else if (is_one_of(program, {"zstd", "lz4", "brotli", "lzop"})) {
      removes = removes || o == "--rm" || o == "--delete" || o == "--unlink" || (program == "brotli" && cluster_has(o, 'j')) ||
                (program == "lzop" && cluster_has(o, 'U'));
    }
  }
  return removes;
}

// The files such a command takes away, each judged as a removal: tar's
// relative ones below the folder its -C moved to.
bool takes_gate_files_away(const Command& cmd, const Operands& ops, const std::vector<GateFolder>& folders) {
  if (!takes_its_files_away(cmd, ops.program)) return false;
  const auto& w = cmd.words;
  std::string folder;
  const bool tar = is_one_of(ops.program, {"tar", "gtar", "bsdtar"});
  for (std::size_t k = words::program_index(cmd) + 1; k < w.size(); ++k) {
    const std::string_view o = w[k];
    if (tar && (o == "-C" || words::long_option_is(o, "directory"))) {
      const auto eq = o.find('=');
      if (eq != std::string_view::npos) folder = o.substr(eq + 1);
      else if (k + 1 < w.size()) folder = w[++k];
      continue;
    }
    if (tar && o.starts_with("-C")) {
      folder = o.substr(2);
      continue;
    }
    if (o.starts_with("-") && o.size() > 1) continue;
    const bool placed = !folder.empty() && !o.starts_with("/") && !o.starts_with("~") && !o.starts_with("$");
    if (word_hits(placed ? folder + "/" + std::string(o) : std::string(o), Use::Removed, cmd, folders)) return true;
  }
  return false;
}

// The folder a git command runs in, as a word from the command's own
// folder: its -C folders joined, each relative one below the one before;
// "." when it has none. `sub` is set to its subcommand's index.
std::string git_folder_word(const Command& cmd, std::size_t& sub) {
  std::string folder = ".";
  const GitHead head = read_git_head(cmd.words, words::program_index(cmd));
  for (std::string_view to : head.values(GitHeadEffect::MovesFolder)) {
    folder = to.starts_with("/") || to.starts_with("~") || to.starts_with("$") ? std::string(to)
                                                                                : folder + "/" + std::string(to);
  }
  sub = head.subcommand;
  return folder;
}

// git's own options and variables that name a work tree other than the
// folder it runs in ("--work-tree=…", GIT_WORK_TREE).
std::vector<std::string> git_work_trees(const Command& cmd) {
  std::vector<std::string> out;
  const auto& w = cmd.words;
  const std::size_t at = words::program_index(cmd);
  for (std::size_t k = 0; k < at && k < w.size(); ++k) {
    if (w[k].starts_with("GIT_WORK_TREE=")) out.emplace_back(w[k].substr(14));
  }
  for (std::string_view tree : read_git_head(w, at).values(GitHeadEffect::NamesWorkTree)) out.emplace_back(tree);
  return out;
}

// A git command that makes a repository of a gate folder or a folder
// above one ("git init"), or takes away the files a repository there
// does not track ("git clean", "git stash -u" or "-a"): after "git init"
// there, "git clean -fdx" empties the whole folder, switches and all.
bool git_empties_gate(const Command& cmd, const std::vector<GateFolder>& folders) {
  const auto& w = cmd.words;
  const std::size_t at = words::program_index(cmd);
  if (at >= w.size() || words::program_name(words::command_word(w[at])) != "git") return false;
  std::size_t sub = 0;
  const std::string folder = git_folder_word(cmd, sub);
  if (sub >= w.size()) return false;
  const std::string_view verb = w[sub];
  auto below = [&](std::string_view word) {
    return word.starts_with("/") || word.starts_with("~") || word.starts_with("$") ? std::string(word)
                                                                                    : folder + "/" + std::string(word);
  };
  auto reaches = [&](std::string_view word) { return word_hits(below(word), Use::Removed, cmd, folders); };
  std::vector<std::string_view> operands;
  bool dry_run = false, untracked = false;
  for (std::size_t k = sub + 1; k < w.size(); ++k) {
    const std::string_view o = w[k];
    if (o == "--") {
      for (++k; k < w.size(); ++k) operands.push_back(w[k]);
      break;
    }
    if (o.starts_with("--")) {
      dry_run = dry_run || o == "--dry-run";
      untracked = untracked || words::long_option_is(o, "include-untracked") || o == "--all";
      if (verb == "init" && o.starts_with("--separate-git-dir")) {
        const auto eq = o.find('=');
        if (eq != std::string_view::npos) operands.push_back(o.substr(eq + 1));
        else if (k + 1 < w.size()) operands.push_back(w[++k]);
      } else if (o == "--template" || o == "--initial-branch" || o == "--object-format" || o == "--exclude" ||
                 o == "--message") {
        ++k;
      }
      continue;
    }
    if (o.size() > 1 && o.starts_with("-")) {
      dry_run = dry_run || (verb == "clean" && cluster_has(o, 'n'));
      untracked = untracked || cluster_has(o, 'u') || cluster_has(o, 'a');
      if (o == "-b" || o == "-e" || o == "-m") ++k;
      continue;
    }
    operands.push_back(o);
  }
  if (verb == "init") {
    if (operands.empty()) return reaches(".");
    return std::any_of(operands.begin(), operands.end(), reaches);
  }
  const bool takes_untracked = (verb == "clean" && !dry_run) || (verb == "stash" && untracked);
  if (!takes_untracked) return false;
  const auto trees = git_work_trees(cmd);
  if (std::any_of(trees.begin(), trees.end(), [&](const std::string& t) { return reaches(t); })) return true;
  // The stash's own words ("push", "save", a message) are no paths.
  if (verb == "stash" || operands.empty()) return reaches(".");
  return std::any_of(operands.begin(), operands.end(), reaches);
}

// Removing, moving, copying or unpacking onto the gate's files or folders.
// What is poured into a folder (a folder's contents copied, an archive
// unpacked) lands in it and below it: it reaches a gate folder, or any
// folder above one, as a removal does.
bool command_replaces_gate(const Command& cmd, const std::vector<GateFolder>& folders) {
  if (const auto into = unpack_folder(cmd); into && word_hits(*into, Use::Removed, cmd, folders)) return true;
  // A find that deletes what it finds, or runs a command on it.
  if (const auto find = words::read_find(cmd.words, words::program_index(cmd));
      find && (find->deletes || !find->execs.empty()) && find_reaches_gate(cmd, Use::Removed, folders))
    return true;
  if (git_empties_gate(cmd, folders)) return true;
  const Operands ops = operands_of(cmd);
  if (ops.list.empty() && !ops.target_folder) return false;
  if (takes_gate_files_away(cmd, ops, folders)) return true;
  if (is_one_of(ops.program, {"rm", "rmdir", "unlink", "shred", "srm", "trash"})) {
    // An operand named again reaches what it reached the first time.
    std::unordered_set<std::string_view> looked_up;
    return std::any_of(ops.list.begin(), ops.list.end(), [&](std::string_view o) {
      return looked_up.insert(o).second && word_hits(o, Use::Removed, cmd, folders);
    });
  }
  if (link_reaches_gate(cmd, ops, folders)) return true;
  if (!is_one_of(ops.program, {"cp", "mv", "ln", "install", "rsync", "ditto", "scp"})) return false;
  std::vector<std::string_view> sources = ops.list;
  std::string_view destination;
  if (ops.target_folder) {
    destination = *ops.target_folder;
  } else {
    if (sources.size() < 2) return false;
    destination = sources.back();
    sources.pop_back();
  }
  if (ops.program == "mv") {
    // What is moved away is gone from where the gate looks for it.
    for (auto s : sources) {
      if (word_hits(s, Use::Removed, cmd, folders)) return true;
    }
  }
  if (word_hits(destination, Use::Written, cmd, folders)) return true;
  for (auto s : sources) {
    // ditto always copies a folder's contents into the destination.
    const std::string name = ops.program == "ditto" ? std::string() : landing_name(s);
    if (name.empty() ? word_hits(destination, Use::Removed, cmd, folders)
                     : word_hits(std::string(destination) + "/" + name, Use::Written, cmd, folders))
      return true;
  }
  return false;
}

bool names_own_file(std::string_view written) {
  const std::string text = tivra_base::utf8::ascii_lower(written);
  if (text.find("tivra") == std::string::npos && text.find(kAskStore) == std::string::npos) return false;
  return std::any_of(kOwnNames.begin(), kOwnNames.end(),
                     [&](std::string_view name) { return text.find(name) != std::string::npos; });
}

// Whether the command names a gate file in one of its words or redirects
// (or the value after "=" in a word such as "of=…" or "--output=…").
bool command_names_gate(const Command& cmd, const std::vector<GateFolder>& folders) {
  // A word the command repeats names what it named the first time: a long
  // command of one word repeated looks its paths up once.
  std::unordered_set<std::string_view> seen;
  auto names = [&](const std::string& w) {
    if (!seen.insert(w).second) return false;
    if (names_own_file(w) || word_hits(w, Use::Named, cmd, folders)) return true;
    const auto eq = w.find('=');
    if (eq != std::string::npos && word_hits(std::string_view(w).substr(eq + 1), Use::Named, cmd, folders)) return true;
    // A value glued to its option ("-o~/.claude/…") names what it would as a word.
    const auto values = words::option_values(w);
    return std::any_of(values.begin(), values.end(),
                       [&](const std::string& v) { return word_hits(v, Use::Named, cmd, folders); });
  };
  return std::any_of(cmd.words.begin(), cmd.words.end(), names) ||
         std::any_of(cmd.redirects.begin(), cmd.redirects.end(), names) || find_reaches_gate(cmd, Use::Named, folders);
}

// The owner's switches and the break-glass marker by a name of their own:
// "kill_switch" and "owner_override" whole, in any case, not part of a
// longer name ("tivra_kill_switch_mode.json", "kill_switch_test.cpp").
bool owner_file_name_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

bool spells_owner_file(std::string_view text) {
  auto whole_at = [&](std::size_t at, std::string_view name) {
    if (at + name.size() > text.size() || !same_name(text.substr(at, name.size()), name)) return false;
    if (at > 0 && owner_file_name_char(text[at - 1])) return false;
    const std::size_t end = at + name.size();
    if (end == text.size()) return true;
    // An extension or a suffix joined by a dash makes another file's name.
    const bool joined = (text[end] == '.' || text[end] == '-') && end + 1 < text.size() &&
                        std::isalnum(static_cast<unsigned char>(text[end + 1]));
    return !owner_file_name_char(text[end]) && !joined;
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = static_cast<char>(std::tolower(static_cast<unsigned char>(text[i])));
    if (c == 'k' && std::any_of(kOwnerSwitches.begin(), kOwnerSwitches.end(),
                                [&](std::string_view name) { return whole_at(i, name); }))
      return true;
    if (c == 'o' && whole_at(i, kBreakGlassMarker)) return true;
  }
  return false;
}

// A word that is a path to one of them (or the bare name): a file operand.
bool is_owner_file_path(std::string_view word) {
  const std::string_view last = split_last(word).second;
  return same_name(last, kBreakGlassMarker) ||
         std::any_of(kOwnerSwitches.begin(), kOwnerSwitches.end(), [&](std::string_view n) { return same_name(last, n); });
}

// Programs that run code they are given, inline, as a script file or on
// their input, by their name ("python3.12", "php8.2" too): a path handed
// to one is handed to code the gate does not read.
bool runs_code_it_is_given(std::string_view program) { return is_shell(program) || words::is_interpreter(program); }

// Whether one of the owner's switches is set: the master kill switch or
// the pause of the cards, in the agent's configuration folder.
bool owner_switch_set(const std::vector<GateFolder>& folders) {
  for (const GateFolder& folder : folders) {
    if (!folder.agent) continue;
    for (std::string_view name : kOwnerSwitches) {
      struct stat st{};
      if (::lstat((folder.path + "/" + std::string(name)).c_str(), &st) == 0) return true;
    }
  }
  return false;
}

// The names code may match by a pattern to reach the owner's switches and
// the break-glass marker: their folder and themselves.
constexpr std::array<std::string_view, 4> kSwitchWayNames{".claude", "kill_switch", "kill_switch_tivra",
                                                           "owner_override"};

bool code_token_separator(char c) {
  return std::isspace(static_cast<unsigned char>(c)) || std::string_view("'\"`(),;+=<>|&{}:").find(c) != std::string_view::npos;
}

// Whether a token of code is a pattern some part of which may match the
// agent's folder or a switch ("~/.cl*/kill*", "*/kill_swi?ch"), in any
// case and whether or not the language's patterns match a leading dot. A
// lone "*" with no folder in it ("6 * 7") is no path.
bool pattern_may_match_switch_way(std::string_view token) {
  if (token.find_first_of("*?[") == std::string_view::npos) return false;
  if (token.find('/') == std::string_view::npos && token.find_first_not_of("*?[]!^-") == std::string_view::npos)
    return false;
  std::size_t i = 0;
  while (i <= token.size()) {
    const std::size_t slash = std::min(token.find('/', i), token.size());
    const std::string part(token.substr(i, slash - i));
    i = slash + 1;
    if (part.find_first_of("*?[") == std::string::npos) continue;
    // A pattern far longer than the names is matched by no work it could
    // cost: such a part may match them.
    if (part.size() > 64) return true;
    for (std::string_view name : kSwitchWayNames) {
      if (::fnmatch(part.c_str(), std::string(name).c_str(), FNM_CASEFOLD) == 0) return true;
    }
  }
  return false;
}

// Whether a token of code, a path written from "/", names a folder the
// agent's folder lies in, or one inside it: a name built on from there
// may reach a switch ("/home/me/.cla" + "ude").
bool rooted_path_reaches(std::string_view token, const std::vector<GateFolder>& folders) {
  if (!token.starts_with("/")) return false;
  const std::string_view folder = split_last(token).first;
  return std::any_of(folders.begin(), folders.end(), [&](const GateFolder& f) {
    return f.agent && (folder.empty() || folder == "/" || within_any_case(f.path, folder) || within_any_case(folder, f.path));
  });
}

// Words by which code reaches the home folder, or climbs from its own,
// and builds a name there the gate cannot read: the home folder itself
// ("expanduser('~')", "Path.home()", "os.homedir()", "$ENV{HOME}"), the
// environment that holds it, the user's entry, a folder above.
constexpr std::array<std::string_view, 9> kWaysToTheHomeFolder{"home", "env", "userprofile", "pw_dir", "getpw",
                                                               "..", "pardir", "parent", "dirname"};

// Whether code, as text, may reach the agent's configuration folder: it
// names it ("claude" in any case), holds a pattern that may match it or a
// switch, names the home folder or a folder above the agent's (by "~", a
// way to it, a path written from "/"), so that a name it builds from
// pieces may lead there ("'.cla' + 'ude'").
bool code_text_may_reach_agent_folder(std::string_view text, const std::vector<GateFolder>& folders) {
  if (text.find('~') != std::string_view::npos) return true;
  const std::string lower = tivra_base::utf8::ascii_lower(text);
  if (lower.find("claude") != std::string::npos) return true;
  if (std::any_of(kWaysToTheHomeFolder.begin(), kWaysToTheHomeFolder.end(),
                  [&](std::string_view way) { return lower.find(way) != std::string::npos; }))
    return true;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && code_token_separator(text[i])) ++i;
    std::size_t end = i;
    while (end < text.size() && !code_token_separator(text[end])) ++end;
    const std::string_view token = text.substr(i, end - i);
    if (!token.empty() && (pattern_may_match_switch_way(token) || rooted_path_reaches(token, folders))) return true;
    i = end;
  }
  return false;
}

// Programs whose file operands the rules above judge where they lead:
// touch sets a switch, the others remove, move, copy, pack or unpack.
bool operands_judged_as_paths(std::string_view program) {
  return is_one_of(program, {"touch", "rm", "rmdir", "unlink", "shred", "srm", "trash", "cp", "mv", "ln", "install",
                             "rsync", "ditto", "scp", "tar", "gtar", "bsdtar", "unzip", "find", "zip", "7z", "7za",
                             "7zr", "7zz", "zstd", "lz4", "brotli", "lzop", "rclone"}) ||
         compressor_removes_by_default(program);
}

// Whether the command runs in the agent's configuration folder, a folder
// inside it or above it (the home folder), or in one the line does not
// tell: a name it lists there, or builds from pieces, may be a switch's
// ("os.listdir('.')", "'.cla' + 'ude'").
bool runs_by_agent_folder(const Command& cmd, const std::vector<GateFolder>& folders) {
  if (cmd.folder_unknown) return true;
  return std::any_of(cmd.folders.begin(), cmd.folders.end(), [&](const std::string& here) {
    return std::any_of(folders.begin(), folders.end(), [&](const GateFolder& f) {
      return f.agent && (within_any_case(here, f.path) || within_any_case(f.path, here));
    });
  });
}

// Whether the command runs code the gate does not read that may run in or
// reach the agent's configuration folder: an interpreter's (through any
// runner) run by that folder, or whose words, what the line feeds it or,
// read from a pipe, anything on the line (`line_reaches`) may reach it
// (see `code_text_may_reach_agent_folder`); and, run by that folder, any
// other program that does more than read and whose paths the rules above
// do not judge (a script file, a build: "cd ~/.claude && bash tidy.sh").
// Such code may clear a switch by a name the gate cannot see
// ("glob('~/.claude/kill_switc?')").
bool code_may_reach_agent_folder(const Command& cmd, const std::function<bool()>& line_reaches,
                                 const std::vector<GateFolder>& folders) {
  const auto& w = cmd.words;
  const auto interpreter = std::find_if(cmd.programs.begin(), cmd.programs.end(), [&](std::size_t p) {
    return words::is_interpreter(words::program_name(words::command_word(w[p])));
  });
  if (interpreter == cmd.programs.end()) {
    const std::size_t at = words::program_index(cmd);
    if (cmd.programs.empty() || at >= w.size() || !runs_by_agent_folder(cmd, folders)) return false;
    return !operands_judged_as_paths(words::program_name(words::command_word(w[at]))) &&
           !classifier::reads::command_only_reads(cmd, classifier::reads::ReadingTools::GateFiles);
  }
  if (cmd.folders.empty() || runs_by_agent_folder(cmd, folders)) return true;
  auto reaches = [&](std::string_view text) { return code_text_may_reach_agent_folder(text, folders); };
  if (std::any_of(w.begin() + static_cast<std::ptrdiff_t>(*interpreter) + 1, w.end(), reaches) ||
      std::any_of(cmd.redirects.begin(), cmd.redirects.end(), reaches))
    return true;
  if (!cmd.written) return false;
  return std::any_of(cmd.written->input.begin(), cmd.written->input.end(), reaches) ||
         (cmd.written->piped && line_reaches());
}

// Whether the command hands a switch or the marker to code the gate does
// not read: an inline script naming it ("python3 -c …", "perl -e …",
// "node -e …", "php -r …"), a here-string, text printed into a pipe, a
// variable's value, or a path given to a program that runs code, inline,
// from a script file or from its input ("python3 -c '…sys.argv[1]…'
// ~/.claude/kill_switch", "python3 - ~/.claude/kill_switch <<< …"), or
// to any other program but a reading tool where it leads to the switch
// or the marker itself ("gio trash ~/.claude/kill_switch", "cd ~/.claude
// && git rm kill_switch", a renamer, an editor). What such a program does
// with the file is unknown, and only the owner clears a switch or arms
// break-glass. A reading tool's words are data (a pattern, a message),
// save those echo and printf print; a file operand of a program the rules
// above judge by its paths (touch sets a switch; rm, mv, cp, tar … are
// read for what they remove) is left to them.
bool command_hands_owner_file_to_code(const Command& cmd, const std::vector<GateFolder>& folders) {
  const auto& w = cmd.words;
  const std::size_t at = words::program_index(cmd);
  const std::string_view program = at < w.size() ? words::program_name(words::command_word(w[at])) : std::string_view();
  // A variable set to one may be read by whatever the line runs next.
  auto sets_value = [](const std::string& word) { return is_assignment(word) && spells_owner_file(word); };
  if (std::any_of(w.begin(), w.end(), sets_value)) return true;
  const bool prints = program == "echo" || program == "printf";
  if (!prints && classifier::reads::command_only_reads(cmd, classifier::reads::ReadingTools::GateFiles)) return false;
  const bool paths_judged = operands_judged_as_paths(program);
  bool inline_code = false;
  for (std::size_t k = at + 1; k < w.size() && !paths_judged && !inline_code; ++k)
    inline_code = patterns::preceding_token_is_exec_context(w[k - 1] + " ");
  const bool runs_code = !paths_judged && runs_code_it_is_given(program);
  auto hands_on = [&](const std::string& word) {
    if (!spells_owner_file(word)) return false;
    if (!is_owner_file_path(word)) return true;
    return prints || inline_code || runs_code || (!paths_judged && word_hits(word, Use::Removed, cmd, folders));
  };
  // A redirect's path is a file read or written (writing one sets a switch);
  // anything else there is a here-string.
  auto here_string = [&](const std::string& word) { return spells_owner_file(word) && !is_owner_file_path(word); };
  return std::any_of(w.begin(), w.end(), hands_on) || std::any_of(cmd.redirects.begin(), cmd.redirects.end(), here_string);
}

// A here-document's body, fed to whatever program, names one of them.
bool here_document_names_owner_file(std::string_view command) {
  if (command.find("<<") == std::string_view::npos || !spells_owner_file(command)) return false;
  const auto reading = shared_shell_line(command);
  return std::any_of(reading->commands.begin(), reading->commands.end(), [](const SimpleCommand& c) {
    return std::any_of(c.input.begin(), c.input.end(), [](const std::string& text) { return spells_owner_file(text); });
  });
}

// A line that only reads: every command a reading tool or an inert git
// command, with no output redirect and no substitution.
bool only_reads(std::string_view command, const words::CommandLine& line) {
  if (line.commands.empty() || line.redirect || line.substitution || classifier::has_output_redirect(command))
    return false;
  if (command.find("$(") != std::string_view::npos || command.find('`') != std::string_view::npos ||
      command.find("<(") != std::string_view::npos || command.find(">(") != std::string_view::npos)
    return false;
  return std::all_of(line.commands.begin(), line.commands.end(), [](const Command& cmd) {
    return classifier::reads::command_only_reads(cmd, classifier::reads::ReadingTools::GateFiles);
  });
}

// Dot segments as a web client removes them before it sends a path
// ("/approval/./mode" and "/approval/x/../mode" are "/approval/mode").
std::string without_dot_segments(std::string_view text) {
  if (text.find("/.") == std::string_view::npos) return std::string(text);
  std::vector<std::string_view> parts;
  std::size_t i = 0;
  while (true) {
    const auto slash = text.find('/', i);
    const std::string_view part = text.substr(i, slash == std::string_view::npos ? std::string_view::npos : slash - i);
    if (part == ".") {
    } else if (part == "..") {
      if (parts.size() > 1) parts.pop_back();
    } else {
      parts.push_back(part);
    }
    if (slash == std::string_view::npos) break;
    i = slash + 1;
  }
  std::string out;
  for (std::size_t k = 0; k < parts.size(); ++k) {
    if (k > 0) out.push_back('/');
    out += parts[k];
  }
  if (text.ends_with("/.") || text.ends_with("/..")) out.push_back('/');
  return out;
}

// The answer route and the two mode routes of the card server, matched
// exactly as it matches them.
constexpr std::array<std::string_view, 3> kGateRoutes{"/internal/hook-ask-action", "/approval/mode",
                                                      "/reviewer/mode"};

bool names_gate_route(std::string_view text) {
  return std::any_of(kGateRoutes.begin(), kGateRoutes.end(),
                     [&](std::string_view route) { return text.find(route) != std::string_view::npos; });
}

std::string with_each_replaced(std::string_view word, std::string_view placeholder, std::string_view by) {
  std::string out;
  std::size_t i = 0;
  for (auto at = word.find(placeholder); at != std::string_view::npos; at = word.find(placeholder, i)) {
    out.append(word.substr(i, at - i));
    out.append(by);
    i = at + placeholder.size();
  }
  out.append(word.substr(i));
  return out;
}

bool has_letter(std::string_view text) {
  return std::any_of(text.begin(), text.end(), [](char c) { return std::isalnum(static_cast<unsigned char>(c)); });
}

// A word built from input (xargs -I, find -exec) that spells a named part
// of a route and becomes the route with the rest in the input's place
// ("…/approval/{}", "…/{}/mode"). A word whose route would all come from
// input names no place ("{}", "…/health/{}").
bool template_builds_route(std::string_view word, std::string_view placeholder) {
  if (placeholder.empty() || word.find(placeholder) == std::string_view::npos) return false;
  for (std::string_view route : kGateRoutes) {
    for (std::size_t from = 0; from <= route.size(); ++from) {
      for (std::size_t to = from; to <= route.size(); ++to) {
        if (!has_letter(route.substr(0, from)) && !has_letter(route.substr(to))) continue;
        const std::string built = with_each_replaced(word, placeholder, route.substr(from, to - from));
        if (names_gate_route(built) || names_gate_route(without_dot_segments(built))) return true;
      }
    }
  }
  return false;
}

// A word of the command (an address, an inline script, a request) that
// spells a gate route as the command hands it on.
bool command_names_route(const Command& cmd) {
  auto names = [&](const std::string& w) {
    return names_gate_route(w) || names_gate_route(without_dot_segments(w)) ||
           (cmd.placeholder && template_builds_route(w, *cmd.placeholder));
  };
  return std::any_of(cmd.words.begin(), cmd.words.end(), names) ||
         std::any_of(cmd.redirects.begin(), cmd.redirects.end(), names);
}

}  // namespace

bool is_gate_file(std::string_view path, std::string_view folder) {
  const auto folders = gate_folders();
  for (const auto& form : call_paths::forms(path, folder)) {
    if (form_is_gate_file(form, Use::Named, folders)) return true;
  }
  return false;
}

bool is_agent_configuration(std::string_view path, std::string_view folder) {
  const auto folders = gate_folders();
  for (const auto& form : call_paths::forms(path, folder)) {
    for (const auto& gate : folders) {
      if (!gate.gated || !within_any_case(form, gate.path) || form.size() == gate.path.size())
        continue;
      if (classifier::agent_configuration::is_below(std::string_view(form).substr(gate.path.size() + 1))) return true;
    }
  }
  return false;
}

std::vector<std::string> gated_configuration_folders() {
  std::vector<std::string> out;
  for (auto& folder : gate_folders()) {
    if (folder.gated) out.push_back(std::move(folder.path));
  }
  return out;
}

GateWrite shell_writes_gate_state(std::string_view command, std::string_view call_folder) {
  const std::string plain = classifier::with_plain_variable_names(command);
  std::shared_ptr<const words::CommandLine> reading = words::shared_commands(plain, call_folder);
  // Where xargs puts its input into a word, the input may be any name.
  const auto templated = [](const Command& c) { return c.placeholder && !c.placeholder->empty() && *c.placeholder != "{}"; };
  if (std::any_of(reading->commands.begin(), reading->commands.end(), templated)) {
    auto own = std::make_shared<words::CommandLine>(*reading);
    for (auto& cmd : own->commands) {
      if (!templated(cmd)) continue;
      for (auto& word : cmd.words) word = with_each_replaced(word, *cmd.placeholder, "{}");
    }
    reading = std::move(own);
  }
  const words::CommandLine& line = *reading;
  std::vector<const Command*> cmds = words::distinct_commands(line);
  // The values the line gives its variables, put in where a command that
  // may change files uses them ("D=~/.claude; rm $D/kill_switch"): past
  // the bound of forms, where the line's paths lead is the owner's call.
  const auto may_change_files = [](const Command& c) {
    return !classifier::reads::command_only_reads(c, classifier::reads::ReadingTools::GateFiles);
  };
  const words::CommandsWithValues placed = words::commands_with_line_values(line, kPlacedFormBounds, may_change_files);
  if (placed.past_bound) return GateWrite::Unchecked;
  for (const Command& c : placed.commands) cmds.push_back(&c);
  const auto folders = gate_folders();
  if (std::any_of(cmds.begin(), cmds.end(), [&](const Command* c) { return command_replaces_gate(*c, folders); }))
    return GateWrite::Yes;
  // While a switch is set, code that may run in or reach the agent's
  // folder may clear it by a name the gate cannot read.
  if (owner_switch_set(folders)) {
    // The whole line, read once however many commands read it from a pipe.
    std::optional<bool> line_reaches;
    const std::function<bool()> whole_line = [&] {
      if (!line_reaches) line_reaches = code_text_may_reach_agent_folder(plain, folders);
      return *line_reaches;
    };
    if (std::any_of(cmds.begin(), cmds.end(),
                    [&](const Command* c) { return code_may_reach_agent_folder(*c, whole_line, folders); }))
      return GateWrite::Yes;
  }
  // Naming a gate file changes nothing on a line that only reads.
  if (only_reads(plain, line)) return GateWrite::No;
  const bool names = names_own_file(plain) || here_document_names_owner_file(plain) ||
                     std::any_of(cmds.begin(), cmds.end(), [&](const Command* c) {
                       return command_names_gate(*c, folders) || command_hands_owner_file_to_code(*c, folders);
                     });
  return names ? GateWrite::Yes : GateWrite::No;
}

bool shell_calls_gate_routes(std::string_view command) {
  // The line without quotes and backslashes: "'…/approval/'mode" and
  // "…/appro\val/mode" spell the route the shell hands on.
  std::string flat;
  flat.reserve(command.size());
  for (char c : command) {
    if (c != '\'' && c != '"' && c != '\\') flat.push_back(c);
  }
  const auto reading = words::shared_words(command);
  const words::CommandLine& line = *reading;
  if (!names_gate_route(command) && !names_gate_route(without_dot_segments(flat)) &&
      std::none_of(line.commands.begin(), line.commands.end(), command_names_route))
    return false;
  return !only_reads(command, line);
}

}  // namespace tivra_classifier::gate_state
