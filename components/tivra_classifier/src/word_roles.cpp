#include "word_roles.hpp"

#include <algorithm>
#include <optional>
#include <span>
#include <string_view>

#include "command_reads.hpp"
#include "command_words.hpp"
#include "tivra_classifier/shell_line.hpp"

namespace tivra_classifier::classifier::words {

namespace {

using Names = std::span<const std::string_view>;

enum class OperandRoles : unsigned char {
  Paths,        // every operand names a file or a folder
  FirstIsData,  // the first is a pattern or script, unless an option gave one
  Data,         // every word is text (echo, printf)
};

// How one program reads its options, as far as paths go. A long option is
// matched by its full name, or, for one naming a path, by an abbreviation
// the program accepts: an abbreviation shared with a data option makes the
// program refuse the command, so reading it as the path costs nothing.
struct ProgramOptions {
  std::string_view value_letters;   // value: the rest of the cluster, or the next word
  std::string_view glued_letters;   // value only when glued ("-O<file>", "-uno")
  std::string_view data_letters;    // among both, those whose value is data
  std::string_view pattern_letters; // those that give the pattern or script
  Names path_longs;                 // long options whose value names a path
  Names data_longs;                 // long options whose value is data
  Names pattern_longs;              // long options that give the pattern or script
  OperandRoles operands = OperandRoles::Paths;
};

bool is_option_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

bool has(std::string_view letters, char c) { return letters.find(c) != std::string_view::npos; }

bool named_exactly(std::string_view word, Names names) {
  std::string_view name = word.substr(2);
  name = name.substr(0, name.find('='));
  return std::find(names.begin(), names.end(), name) != names.end();
}

bool abbreviates(std::string_view word, Names names) {
  return std::any_of(names.begin(), names.end(), [&](std::string_view n) { return long_option_is(word, n); });
}

// Where a value glued to an option may begin: after the first letter, and
// after each later letter up to the first character no option letter can
// be. Only starts whose first part could name something are taken (a name
// longer than a file name can be lands nowhere, as the first start does).
// And the values after the first and the last "=".
void add_glued_values(std::string_view o, std::vector<std::string>& out) {
  if (o.size() > 2 && !o.starts_with("--")) {
    std::size_t last = 2;
    while (last < o.size() && is_option_char(o[last])) ++last;
    const std::size_t slash = std::min(o.find('/', 2), o.size());
    constexpr std::size_t kLongestName = 255;
    out.emplace_back(o.substr(2));
    for (std::size_t c = std::max<std::size_t>(3, slash > kLongestName ? slash - kLongestName : 3);
         c <= last && c < o.size(); ++c)
      out.emplace_back(o.substr(c));
  }
  const auto first = o.find('=');
  if (first == std::string_view::npos) return;
  out.emplace_back(o.substr(first + 1));
  if (const auto last = o.rfind('='); last != first) out.emplace_back(o.substr(last + 1));
}

void add_operand(std::string_view word, std::vector<std::string>& out) {
  out.emplace_back(word);
  const auto first = word.find('=');
  if (first == std::string_view::npos) return;
  out.emplace_back(word.substr(first + 1));
  if (const auto last = word.rfind('='); last != first) out.emplace_back(word.substr(last + 1));
}

// Every operand a path, and every value an option word may carry.
void add_all_paths(const std::vector<std::string>& w, std::size_t from, std::vector<std::string>& out) {
  bool done = false;
  for (std::size_t k = from; k < w.size(); ++k) {
    const std::string_view o = w[k];
    if (!done && o == "--") {
      done = true;
    } else if (!done && o.size() > 1 && o.front() == '-') {
      add_glued_values(o, out);
    } else {
      add_operand(o, out);
    }
  }
}

// Whether an option of the command gives the pattern or script (the program
// reads its options wherever they stand, up to "--").
bool pattern_given(const ProgramOptions& p, const std::vector<std::string>& w, std::size_t from) {
  for (std::size_t k = from; k < w.size(); ++k) {
    const std::string_view o = w[k];
    if (o == "--") return false;
    if (o.size() < 2 || o.front() != '-') continue;
    if (o.starts_with("--")) {
      if (abbreviates(o, p.pattern_longs)) return true;
      continue;
    }
    for (std::size_t c = 1; c < o.size(); ++c) {
      if (has(p.pattern_letters, o[c])) return true;
      if (has(p.value_letters, o[c]) || has(p.glued_letters, o[c])) break;
    }
  }
  return false;
}

void add_known_paths(const ProgramOptions& p, const std::vector<std::string>& w, std::size_t from,
                     std::vector<std::string>& out) {
  bool pattern_pending = p.operands == OperandRoles::FirstIsData && !pattern_given(p, w, from);
  bool done = false;
  for (std::size_t k = from; k < w.size(); ++k) {
    const std::string_view o = w[k];
    if (!done && o == "--") {
      done = true;
      continue;
    }
    if (done || o.size() < 2 || o.front() != '-') {
      if (p.operands == OperandRoles::Data) continue;
      if (pattern_pending) {
        pattern_pending = false;
        continue;
      }
      add_operand(o, out);
      continue;
    }
    if (o.starts_with("--")) {
      const bool with_value = o.find('=') != std::string_view::npos;
      const bool data = named_exactly(o, p.data_longs) ||
                        (!abbreviates(o, p.path_longs) && abbreviates(o, p.data_longs));
      const bool takes_value = data || abbreviates(o, p.path_longs);
      if (!takes_value) {
        // An option not known here: its value, if any, may be a path.
        add_glued_values(o, out);
      } else if (with_value) {
        if (!data) out.emplace_back(o.substr(o.find('=') + 1));
      } else if (k + 1 < w.size()) {
        ++k;
        if (!data) add_operand(w[k], out);
      }
      continue;
    }
    for (std::size_t c = 1; c < o.size(); ++c) {
      const char letter = o[c];
      const bool required = has(p.value_letters, letter);
      if (required || has(p.glued_letters, letter)) {
        std::optional<std::string_view> value;
        if (c + 1 < o.size()) value = o.substr(c + 1);
        else if (required && k + 1 < w.size()) value = w[++k];
        if (value && !has(p.data_letters, letter)) add_operand(*value, out);
        break;
      }
      if (!is_option_char(letter)) {
        // A value the reading did not place: wherever it may begin.
        add_glued_values(o, out);
        break;
      }
    }
  }
}

constexpr std::string_view kGrepPathLongs[] = {"file", "exclude-from"};
constexpr std::string_view kGrepDataLongs[] = {
    "regexp",     "max-count", "after-context", "before-context", "context",      "directories",
    "devices",    "include",   "exclude",       "exclude-dir",    "label",        "binary-files",
    "group-separator"};
constexpr std::string_view kGrepPatternLongs[] = {"regexp", "file"};

constexpr std::string_view kRgPathLongs[] = {"file", "ignore-file", "pre", "hostname-bin"};
constexpr std::string_view kRgDataLongs[] = {
    "regexp",     "after-context", "before-context", "context",      "encoding",
    "max-columns", "type-not",     "max-depth",      "maxdepth",     "glob",
    "iglob",      "threads",       "max-count",      "replace",      "type",
    "type-add",   "type-clear",    "max-filesize",   "engine",       "sort",
    "sortr",      "pre-glob",      "colors",         "context-separator", "field-context-separator",
    "field-match-separator", "path-separator", "dfa-size-limit", "regex-size-limit", "hyperlink-format",
    "generate"};

// rg's "--files" lists the files it would search: it takes no pattern.
constexpr std::string_view kRgPatternLongs[] = {"regexp", "file", "files"};

constexpr std::string_view kAgPathLongs[] = {"path-to-ignore", "pager"};
constexpr std::string_view kAgDataLongs[] = {"after",   "before",  "context", "file-search-regex", "ignore",
                                             "ignore-dir", "max-count", "depth", "workers"};

constexpr std::string_view kAckPathLongs[] = {"files-from", "ackrc", "pager"};
constexpr std::string_view kAckDataLongs[] = {
    "after-context", "before-context", "context",   "max-count",   "type",      "ignore-dir", "noignore-dir",
    "ignore-file",   "output",         "type-add",  "type-set",    "type-del",  "range-start", "range-end",
    "match",         "color-match",    "color-filename", "color-lineno", "color-colno"};
constexpr std::string_view kAckPatternLongs[] = {"match"};

constexpr std::string_view kFdPathLongs[] = {"search-path", "base-directory", "ignore-file"};
constexpr std::string_view kFdDataLongs[] = {
    "max-depth",    "min-depth",      "exact-depth", "exclude", "extension", "type",       "size",
    "changed-within", "changed-before", "owner",     "max-results", "threads", "format",   "path-separator",
    "batch-size",   "and"};

constexpr std::string_view kSedPathLongs[] = {"file"};
constexpr std::string_view kSedDataLongs[] = {"expression", "line-length"};
constexpr std::string_view kSedPatternLongs[] = {"expression", "file"};

constexpr std::string_view kAwkPathLongs[] = {"file", "exec", "include", "load"};
constexpr std::string_view kAwkDataLongs[] = {"assign", "field-separator", "source"};
constexpr std::string_view kAwkPatternLongs[] = {"file", "exec", "source"};

// A backup suffix is put after the destination's name: it can climb out.
constexpr std::string_view kCopyPathLongs[] = {"target-directory", "strip-program", "suffix"};
constexpr std::string_view kCopyDataLongs[] = {"sparse", "no-preserve", "group", "mode", "owner"};

constexpr std::string_view kTouchPathLongs[] = {"reference"};
constexpr std::string_view kTouchDataLongs[] = {"date", "time"};

constexpr std::string_view kListDataLongs[] = {"ignore",      "hide",           "width",      "tabsize",
                                               "format",      "time-style",     "time",       "sort",
                                               "quoting-style", "indicator-style", "block-size", "mode",
                                               "lines",       "bytes",          "sleep-interval", "pid",
                                               "max-unchanged-stats"};
constexpr std::string_view kCountPathLongs[] = {"files0-from"};

// git's options after the subcommand: messages and searches are data; a
// message or template read from a file is a path.
constexpr std::string_view kGitPathLongs[] = {"file", "template", "pathspec-from-file", "output"};
constexpr std::string_view kGitDataLongs[] = {
    "message",   "grep",        "author",      "committer", "format",     "pretty",          "since",
    "until",     "after",       "before",      "date",      "trailer",    "fixup",           "squash",
    "reuse-message", "reedit-message", "word-diff-regex", "src-prefix", "dst-prefix", "line-prefix", "cleanup"};

constexpr std::string_view kGitGrepDataLongs[] = {"max-depth", "threads", "after-context", "before-context",
                                                  "context", "max-count"};
constexpr std::string_view kGitGrepPatternLongs[] = {"file"};

std::optional<ProgramOptions> options_of(std::string_view program) {
  auto is = [&](std::initializer_list<std::string_view> names) {
    return std::find(names.begin(), names.end(), program) != names.end();
  };
  if (is({"echo", "printf"})) return ProgramOptions{.operands = OperandRoles::Data};
  if (is({"grep", "egrep", "fgrep"}))
    return ProgramOptions{"efmABCdD", "", "emABCdD", "ef", kGrepPathLongs, kGrepDataLongs, kGrepPatternLongs,
                          OperandRoles::FirstIsData};
  if (program == "rg")
    return ProgramOptions{"ABCEMTdefgjmrt", "", "ABCEMTdegjmrt", "ef", kRgPathLongs, kRgDataLongs,
                          kRgPatternLongs, OperandRoles::FirstIsData};
  // ag's and ack's -g gives the pattern of the file names to list: every
  // operand is then a folder.
  if (program == "ag")
    return ProgramOptions{"ABCGgmp", "", "ABCGgm", "g", kAgPathLongs, kAgDataLongs, {}, OperandRoles::FirstIsData};
  if (program == "ack")
    return ProgramOptions{"ABCgm", "", "ABCgm", "g", kAckPathLongs, kAckDataLongs, kAckPatternLongs,
                          OperandRoles::FirstIsData};
  if (is({"fd", "fdfind"}))
    return ProgramOptions{"cdEejStxX", "", "cdEejStxX", "", kFdPathLongs, kFdDataLongs, {},
                          OperandRoles::FirstIsData};
  if (program == "sed")
    return ProgramOptions{"efl", "i", "eli", "ef", kSedPathLongs, kSedDataLongs, kSedPatternLongs,
                          OperandRoles::FirstIsData};
  if (is({"awk", "gawk", "mawk", "nawk"}))
    return ProgramOptions{"fvFEeil", "", "vFe", "fEe", kAwkPathLongs, kAwkDataLongs, kAwkPatternLongs,
                          OperandRoles::FirstIsData};
  if (is({"cp", "mv", "ln"})) return ProgramOptions{"St", "", "", "", kCopyPathLongs, kCopyDataLongs, {}};
  if (program == "install") return ProgramOptions{"gmoSt", "", "gmo", "", kCopyPathLongs, kCopyDataLongs, {}};
  if (program == "touch") return ProgramOptions{"rdt", "", "dt", "", kTouchPathLongs, kTouchDataLongs, {}};
  if (program == "mkdir") return ProgramOptions{"m", "", "m", "", {}, kListDataLongs, {}};
  if (program == "ls") return ProgramOptions{"ITw", "", "ITw", "", {}, kListDataLongs, {}};
  if (is({"head", "tail"})) return ProgramOptions{"ncs", "", "ncs", "", {}, kListDataLongs, {}};
  if (program == "wc") return ProgramOptions{"", "", "", "", kCountPathLongs, {}, {}};
  if (program == "pytest") return ProgramOptions{"kmcoprW", "", "kmprW", "", {}, {}, {}};
  return std::nullopt;
}

// git's short options of a subcommand that take a value: message, commit
// and search options are data, a message or template file is a path.
ProgramOptions git_subcommand_options(std::string_view sub) {
  ProgramOptions p{"", "", "", "", kGitPathLongs, kGitDataLongs, {}};
  if (sub == "commit") {
    p.value_letters = "mFCct";
    p.glued_letters = "uS";
    p.data_letters = "mCcuS";
  } else if (sub == "merge" || sub == "tag") {
    p.value_letters = "mFsXu";
    p.glued_letters = "S";
    p.data_letters = "msXuS";
  } else if (sub == "stash") {
    p.value_letters = "m";
    p.data_letters = "m";
  } else if (sub == "log" || sub == "show" || sub == "diff" || sub == "whatchanged") {
    p.value_letters = "SGInL";
    p.glued_letters = "OUMCBl";
    p.data_letters = "SGInLUMCBl";
  } else if (sub == "grep") {
    // Its pattern is the first operand, or given by -e or read from -f's file.
    p.value_letters = "efABCm";
    p.glued_letters = "O";
    p.data_letters = "eABCm";
    p.pattern_letters = "ef";
    p.data_longs = kGitGrepDataLongs;
    p.pattern_longs = kGitGrepPatternLongs;
    p.operands = OperandRoles::FirstIsData;
  } else if (sub == "checkout") {
    p.value_letters = "bB";
    p.data_letters = "bB";
  } else if (sub == "switch") {
    p.value_letters = "cC";
    p.data_letters = "cC";
  }
  return p;
}

}  // namespace

std::vector<std::string> option_values(std::string_view option) {
  std::vector<std::string> out;
  if (option.size() > 1 && option.front() == '-') add_glued_values(option, out);
  return out;
}

std::vector<std::string> path_words(const std::vector<std::string>& w, std::size_t at) {
  std::vector<std::string> out;
  if (at >= w.size()) return out;
  const std::string_view program = program_name(command_word(w[at]));
  if (program == "git") {
    const GitHead head = read_git_head(w, at);
    // Before the subcommand: git's own options, every value a path.
    const std::vector<std::string> before(w.begin() + static_cast<std::ptrdiff_t>(at),
                                          w.begin() + static_cast<std::ptrdiff_t>(head.subcommand));
    add_all_paths(before, 1, out);
    if (head.subcommand < w.size()) add_known_paths(git_subcommand_options(head.command), w, head.subcommand + 1, out);
    return out;
  }
  if (const auto options = options_of(program)) {
    add_known_paths(*options, w, at + 1, out);
    return out;
  }
  add_all_paths(w, at + 1, out);
  return out;
}

}  // namespace tivra_classifier::classifier::words
