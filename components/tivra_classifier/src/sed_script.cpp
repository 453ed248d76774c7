#include "sed_script.hpp"

#include "command_words.hpp"

namespace tivra_classifier::classifier::words {

namespace {

class SedScriptReader {
 public:
  explicit SedScriptReader(std::string_view script) : s_(script) {}

  // True when a command runs a program or writes a file, or the script
  // stops reading as sed.
  bool runs_or_writes() {
    while (true) {
      skip_separators();
      if (i_ >= s_.size()) return false;
      if (!address() || !address_range()) return true;
      skip_blanks();
      while (i_ < s_.size() && s_[i_] == '!') {
        ++i_;
        skip_blanks();
      }
      if (i_ >= s_.size()) return true;
      if (command()) return true;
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
  // Up to the next unescaped `delim`; false when the script ends first.
  bool delimited() {
    if (at_end()) return false;
    const char delim = s_[i_++];
    if (delim == '\n' || delim == '\\') return false;
    return part(delim) && part(delim);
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
      case 'w': case 'W': case 'e':
        return true;
      case 'y':
        return !delimited();
      case 's':
        return !delimited() || substitution_flags();
      default:
        return true;
    }
  }
  // The flags after "s/…/…/": "e" runs the pattern space, "w" writes a file.
  bool substitution_flags() {
    while (!at_end()) {
      const char f = s_[i_];
      if (f == 'e' || f == 'w') return true;
      if (f == 'g' || f == 'p' || f == 'i' || f == 'I' || f == 'm' || f == 'M' || (f >= '0' && f <= '9')) {
        ++i_;
        continue;
      }
      if (f == ';' || f == '\n' || f == '}' || f == ' ' || f == '\t' || f == '#') return false;
      return true;
    }
    return false;
  }

  std::string_view s_;
  std::size_t i_ = 0;
};

// sed's short options that take a value: attached or the next word.
constexpr std::string_view kSedValueLetters = "efl";

}  // namespace

bool sed_script_runs_or_writes(std::string_view script) { return SedScriptReader(script).runs_or_writes(); }

bool sed_runs_or_writes(const std::vector<std::string>& w, std::size_t at) {
  std::vector<std::string_view> scripts;
  std::vector<std::string_view> operands;
  bool options_done = false;
  // GNU sed reads options wherever they stand, before "--".
  for (std::size_t k = at + 1; k < w.size(); ++k) {
    const std::string_view o = w[k];
    if (options_done || o == "-" || !o.starts_with("-")) {
      operands.push_back(o);
      continue;
    }
    if (o == "--") {
      options_done = true;
      continue;
    }
    if (o.starts_with("--")) {
      const auto eq = o.find('=');
      const std::string_view value = eq == std::string_view::npos ? std::string_view() : o.substr(eq + 1);
      if (long_option_is(o, "expression")) {
        if (eq != std::string_view::npos) scripts.push_back(value);
        else if (k + 1 < w.size()) scripts.push_back(w[++k]);
        continue;
      }
      if (long_option_is(o, "line-length")) {
        if (eq == std::string_view::npos) ++k;
        continue;
      }
      bool known = false;
      for (std::string_view flag : {"quiet", "silent", "debug", "follow-symlinks", "null-data", "zero-terminated",
                                    "posix", "regexp-extended", "separate", "sandbox", "unbuffered", "help",
                                    "version"}) {
        known = known || long_option_is(o, flag);
      }
      // --in-place, --file and any option not known here.
      if (!known || long_option_is(o, "in-place") || long_option_is(o, "file")) return true;
      continue;
    }
    for (std::size_t c = 1; c < o.size(); ++c) {
      const char letter = o[c];
      if (letter == 'i' || letter == 'I' || letter == 'f') return true;
      if (kSedValueLetters.find(letter) != std::string_view::npos) {
        const std::string_view value = c + 1 < o.size() ? o.substr(c + 1) : (k + 1 < w.size() ? std::string_view(w[++k]) : std::string_view());
        if (letter == 'e') scripts.push_back(value);
        break;
      }
      if (std::string_view("nrEsuz").find(letter) == std::string_view::npos) return true;
    }
  }
  if (scripts.empty()) {
    if (operands.empty()) return false;
    scripts.push_back(operands.front());
  }
  for (std::string_view script : scripts) {
    if (sed_script_runs_or_writes(script)) return true;
  }
  return false;
}

}  // namespace tivra_classifier::classifier::words
