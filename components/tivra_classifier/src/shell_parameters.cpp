// The parameters a word the reader read names, and the words the shell
// makes of one that holds an unquoted "$NAME".
#include <algorithm>
#include <optional>

#include "shell_chars.hpp"
#include "tivra_classifier/shell_line.hpp"

namespace tivra_classifier {

bool value_stays_one_word(std::string_view value) {
  return !value.empty() && value.find_first_of(" \t\n*?[\\$`") == std::string_view::npos;
}

std::optional<NamedParameter> next_named_parameter(std::string_view text, std::size_t from) {
  for (std::size_t i = text.find('$', from); i != std::string_view::npos; i = text.find('$', i)) {
    const char d = i + 1 < text.size() ? text[i + 1] : '\0';
    // "$$", "$1", "$@" … are the shell's own, one character each: what
    // follows is text ("$$X" is the process id, then "X").
    if (shell_chars::is_digit(d) || shell_chars::is_special_parameter(d)) {
      i += 2;
      continue;
    }
    const bool braced = d == '{';
    const std::size_t start = i + (braced ? 2 : 1);
    std::size_t end = start;
    while (end < text.size() && (end == start ? shell_chars::is_name_start(text[end]) : shell_chars::is_name_char(text[end]))) ++end;
    if (end == start) {
      i = start;
      continue;
    }
    NamedParameter p{i, end, text.substr(start, end - start), !braced};
    if (braced && end < text.size() && text[end] == '}') {
      p.end = end + 1;
      p.plain = true;
    }
    return p;
  }
  return std::nullopt;
}

SplitWords split_expansions(std::string_view word, bool quoted_part,
                            const std::function<ParameterValue(std::string_view)>& value_of) {
  SplitWords out;
  struct Parameter {
    std::size_t begin, end;
    std::optional<std::string> value;
  };
  std::vector<Parameter> parameters;
  bool one_word_each = true;
  for (auto p = next_named_parameter(word); p; p = next_named_parameter(word, p->end)) {
    // One with an operator leaves the word unknown before it is split.
    if (!p->plain) continue;
    ParameterValue value = value_of(p->name);
    if (!value.value && !value.one_word) {
      out.unknown = true;
      return out;
    }
    one_word_each = one_word_each && (value.value ? value_stays_one_word(*value.value) : value.one_word);
    parameters.push_back({p->begin, p->end, std::move(value.value)});
  }
  if (one_word_each) return out;
  out.as_written = false;
  // A word partly quoted, or a value known only to be one word, leaves the
  // words made unknown.
  if (quoted_part || std::any_of(parameters.begin(), parameters.end(), [](const auto& p) { return !p.value; })) {
    out.unknown = true;
    return out;
  }
  // No part of the word was quoted: every parameter in it is unquoted, and
  // every other character is as written, a glob character live.
  SplitWord current;
  bool started = false;
  auto finish = [&] {
    if (started) out.words.push_back(std::move(current));
    current = SplitWord{};
    started = false;
  };
  std::size_t at = 0;
  for (const Parameter& p : parameters) {
    current.text.append(word.substr(at, p.begin - at));
    started = started || p.begin > at;
    for (const char c : *p.value) {
      if (shell_chars::kDefaultIfs.find(c) != std::string_view::npos) {
        finish();
        continue;
      }
      if (c == '\\' || c == '$' || c == '`') {
        out.unknown = true;
        return out;
      }
      if (c == '*' || c == '?' || c == '[') current.value_glob = true;
      if (!started && c == '-') current.value_dash = true;
      current.text.push_back(c);
      started = true;
    }
    at = p.end;
  }
  current.text.append(word.substr(at));
  started = started || at < word.size();
  finish();
  return out;
}

}  // namespace tivra_classifier
