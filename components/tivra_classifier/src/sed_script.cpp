#include "sed_script.hpp"

#include <optional>

#include "command_words.hpp"
#include "gnu_long_options.hpp"
#include "tivra_classifier/shell_line.hpp"

namespace tivra_classifier::classifier::words {

namespace {

class SedScriptReader {
 public:
  // With `handed`, the reader notes there what the script has a shell run.
  explicit SedScriptReader(std::string_view script, std::vector<HandedCommand>* handed = nullptr)
      : s_(script), handed_(handed) {}

  // True when a command runs a program or writes a file, or the script
  // stops reading as sed. Noting what it runs, it reads on to the end.
  bool runs_or_writes() {
    bool found = false;
    while (true) {
      skip_separators();
      if (i_ >= s_.size()) return found;
      if (!address() || !address_range()) return true;
      skip_blanks();
      while (i_ < s_.size() && s_[i_] == '!') {
        ++i_;
        skip_blanks();
      }
      if (i_ >= s_.size()) return true;
      if (broken_) return true;
      found = command() || found;
      if (broken_ || (found && handed_ == nullptr)) return true;
    }
  }

 private:
  bool at_end() const { return i_ >= s_.size(); }
  void skip_blanks() {
    while (!at_end() && (s_[i_] == ' ' || s_[i_] == '\t')) ++i_;
  }
  void skip_separators() {
    while (!at_end() && (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\n' || s_[i_] == ';')) ++i_;
  }
  void to_line_end() {
    while (!at_end() && s_[i_] != '\n') ++i_;
  }
  // Text of a, i and c: to the end of the line, a backslash before the
  // line feed carrying it on to the next.
  void text_argument() {
    while (!at_end()) {
      if (s_[i_] == '\\' && i_ + 1 < s_.size()) {
        i_ += 2;
        continue;
      }
      if (s_[i_] == '\n') return;
      ++i_;
    }
  }
  // A label or a number: up to ";", a line feed or "}".
  void short_argument() {
    while (!at_end() && s_[i_] != ';' && s_[i_] != '\n' && s_[i_] != '}') ++i_;
  }
  // Up to the next unescaped `delim`, twice; false when the script ends
  // first. `second`: the text of the second part.
  bool delimited(std::string_view* second = nullptr) {
    if (at_end()) return false;
    const char delim = s_[i_++];
    if (delim == '\n' || delim == '\\') return false;
    if (!part(delim)) return false;
    const std::size_t from = i_;
    if (!part(delim)) return false;
    if (second != nullptr) *second = s_.substr(from, i_ - from - 1);
    return true;
  }
  bool part(char delim) {
    while (!at_end()) {
      const char c = s_[i_];
      if (c == '\\' && i_ + 1 < s_.size()) {
        i_ += 2;
        continue;
      }
      ++i_;
      if (c == delim) return true;
    }
    return false;
  }

  bool one_address() {
    if (at_end()) return true;
    const char c = s_[i_];
    if (c >= '0' && c <= '9') {
      while (!at_end() && ((s_[i_] >= '0' && s_[i_] <= '9') || s_[i_] == '~')) ++i_;
    } else if (c == '$') {
      ++i_;
    } else if (c == '/' || c == '\\') {
      if (c == '\\') ++i_;
      if (at_end()) return false;
      const char delim = s_[i_++];
      if (!part(delim)) return false;
      while (!at_end() && (s_[i_] == 'I' || s_[i_] == 'M')) ++i_;
    }
    return true;
  }
  bool address() { return one_address(); }
  bool address_range() {
    skip_blanks();
    if (at_end() || s_[i_] != ',') return true;
    ++i_;
    skip_blanks();
    if (!at_end() && (s_[i_] == '+' || s_[i_] == '~')) ++i_;
    return one_address();
  }

  // Reads one command; true when it runs a program, writes a file, or
  // does not read as sed.
  bool command() {
    const char c = s_[i_++];
    switch (c) {
      case '{':
      case '}':
      case '=': case 'd': case 'D': case 'g': case 'G': case 'h': case 'H': case 'n': case 'N':
      case 'p': case 'P': case 'x': case 'z': case 'F':
        return false;
      case '#':
        to_line_end();
        return false;
      case ':': case 'b': case 't': case 'T': case 'v': case 'q': case 'Q': case 'l': case 'L':
        skip_blanks();
        short_argument();
        return false;
      case 'a': case 'i': case 'c':
        text_argument();
        return false;
      case 'r': case 'R':
        to_line_end();
        return false;
      case 'w': case 'W':
        to_line_end();
        return true;
      case 'e': {
        // "e command" has a shell run the command, to the end of its line;
        // "e" alone runs the pattern space, which only the input tells.
        skip_blanks();
        const std::size_t from = i_;
        to_line_end();
        if (handed_ != nullptr) note_run(s_.substr(from, i_ - from), from == i_);
        return true;
      }
      case 'y':
        if (!delimited()) broken_ = true;
        return broken_;
      case 's': {
        std::string_view replacement;
        if (!delimited(&replacement)) {
          broken_ = true;
          return true;
        }
        bool runs = false;
        const bool found = substitution_flags(&runs);
        // The "e" flag runs the pattern space once replaced: the
        // replacement read as the command, the rest of the line from input.
        if (runs && handed_ != nullptr) note_run(replacement_text(replacement), true);
        return found;
      }
      default:
        broken_ = true;
        return true;
    }
  }

  void note_run(std::string_view command, bool from_input) {
    HandedCommand h;
    h.script = std::string(command);
    h.unknown = from_input;
    handed_->push_back(std::move(h));
  }

  // A replacement as sed writes it: "\n" a line feed, any other escaped
  // character itself ("&" and "\1" stand for what matched, from input).
  static std::string replacement_text(std::string_view replacement) {
    std::string out;
    for (std::size_t k = 0; k < replacement.size(); ++k) {
      if (replacement[k] == '\\' && k + 1 < replacement.size()) {
        ++k;
        out.push_back(replacement[k] == 'n' ? '\n' : replacement[k]);
      } else {
        out.push_back(replacement[k]);
      }
    }
    return out;
  }
  // The flags after "s/…/…/": "e" runs the pattern space (`runs`), "w"
  // writes a file named to the end of the line.
  bool substitution_flags(bool* runs) {
    bool found = false;
    while (!at_end()) {
      const char f = s_[i_];
      if (f == 'w') {
        to_line_end();
        return true;
      }
      if (f == 'e') {
        *runs = true;
        found = true;
        ++i_;
        continue;
      }
      if (f == 'g' || f == 'p' || f == 'i' || f == 'I' || f == 'm' || f == 'M' || (f >= '0' && f <= '9')) {
        ++i_;
        continue;
      }
      if (f == ';' || f == '\n' || f == '}' || f == ' ' || f == '\t' || f == '#') return found;
      broken_ = true;
      return true;
    }
    return found;
  }

  std::string_view s_;
  std::size_t i_ = 0;
  std::vector<HandedCommand>* handed_ = nullptr;
  // The script stopped reading as sed.
  bool broken_ = false;
};

// sed's short options that take a value: attached or the next word.
constexpr std::string_view kSedValueLetters = "efl";

// A sed command's scripts as GNU sed reads its options, wherever they
// stand before "--": those given with -e and --expression, else its first
// operand. `more`: it edits in place, takes its script from a file, or
// has an option not known here. `script_file`: the file -f or --file
// names.
struct SedCall {
  std::vector<std::string_view> scripts;
  std::vector<std::string_view> operands;
  std::optional<std::string_view> script_file;
  bool more = false;
};

SedCall read_sed_call(const std::vector<std::string>& w, std::size_t at) {
  SedCall call;
  bool options_done = false;
  for (std::size_t k = at + 1; k < w.size(); ++k) {
    const std::string_view o = w[k];
    if (options_done || o == "-" || !o.starts_with("-")) {
      call.operands.push_back(o);
      continue;
    }
    if (o == "--") {
      options_done = true;
      continue;
    }
    if (o.starts_with("--")) {
      const auto eq = o.find('=');
      const std::string_view value = eq == std::string_view::npos ? std::string_view() : o.substr(eq + 1);
      // By sed's own table of long options; an option it does not take,
      // or one several share, does more than print.
      const std::string_view full = full_long_option("sed", o).value_or(std::string_view());
      const bool expression = full == "expression";
      const bool file = full == "file";
      if (expression || file) {
        std::optional<std::string_view> given;
        if (eq != std::string_view::npos) given = value;
        else if (k + 1 < w.size()) given = w[++k];
        if (given && expression) call.scripts.push_back(*given);
        if (file) {
          call.script_file = given;
          call.more = true;
        }
        continue;
      }
      if (full == "line-length") {
        if (eq == std::string_view::npos) ++k;
        continue;
      }
      // --in-place, and --binary, which only other systems' sed reads.
      if (full.empty() || full == "in-place" || full == "binary") call.more = true;
      continue;
    }
    for (std::size_t c = 1; c < o.size(); ++c) {
      const char letter = o[c];
      // In place: the rest of the cluster is the backup's suffix.
      if (letter == 'i' || letter == 'I') {
        call.more = true;
        break;
      }
      if (kSedValueLetters.find(letter) != std::string_view::npos) {
        const std::string_view value =
            c + 1 < o.size() ? o.substr(c + 1) : (k + 1 < w.size() ? std::string_view(w[++k]) : std::string_view());
        if (letter == 'e') call.scripts.push_back(value);
        if (letter == 'f') {
          call.script_file = value;
          call.more = true;
        }
        break;
      }
      if (std::string_view("nrEsuz").find(letter) == std::string_view::npos)
        call.more = true;
    }
  }
  if (call.scripts.empty() && !call.script_file && !call.operands.empty()) {
    call.scripts.push_back(call.operands.front());
    call.operands.erase(call.operands.begin());
  }
  return call;
}

}  // namespace

bool sed_script_runs_or_writes(std::string_view script) { return SedScriptReader(script).runs_or_writes(); }

bool sed_runs_or_writes(const std::vector<std::string>& w, std::size_t at) {
  const SedCall call = read_sed_call(w, at);
  if (call.more) return true;
  for (std::string_view script : call.scripts) {
    if (sed_script_runs_or_writes(script)) return true;
  }
  return false;
}

std::vector<HandedCommand> sed_script_commands(std::string_view script) {
  std::vector<HandedCommand> out;
  SedScriptReader(script, &out).runs_or_writes();
  return out;
}

std::vector<HandedCommand> sed_commands(const std::vector<std::string>& w, std::size_t at) {
  std::vector<HandedCommand> out;
  for (std::string_view script : read_sed_call(w, at).scripts) {
    for (HandedCommand& h : sed_script_commands(script)) out.push_back(std::move(h));
  }
  return out;
}

bool sed_reads_script_from_input(const std::vector<std::string>& w, std::size_t at) {
  const auto file = read_sed_call(w, at).script_file;
  return file && (*file == "-" || names_standard_input(*file));
}

}  // namespace tivra_classifier::classifier::words
