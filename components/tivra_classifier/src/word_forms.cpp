// The forms a command's word may take for the rules: its folder placed,
// its expansions left out, its path made absolute.
#include "command_words.hpp"

#include <algorithm>
#include <cctype>

#include "tivra_classifier/call_paths.hpp"

namespace tivra_classifier::classifier::words {

namespace {

void add_path_once(std::vector<std::string>& paths, std::string path) {
  if (std::find(paths.begin(), paths.end(), path) == paths.end()) paths.push_back(std::move(path));
}

}  // namespace

bool has_unknown_word(const Command& cmd, std::size_t from) {
  return std::any_of(cmd.unknown.begin(), cmd.unknown.end(), [&](std::size_t k) { return k >= from; });
}

std::string with_folder_placed(std::string_view word) {
  auto leads = [&](std::string_view head) {
    return word.starts_with(head) && (word.size() == head.size() || word[head.size()] == '/');
  };
  // Appended piece by piece: g++ 12 at -O3 misreads a prefix glued in front
  // of a temporary string as an overlapping copy.
  auto placed = [&](std::string_view head, std::size_t skip) {
    std::string out(head);
    out.append(word.substr(skip));
    return out;
  };
  if (leads("$PWD")) return placed(".", 4);
  if (leads("~+")) return placed(".", 2);
  if (leads("~-")) return placed("$OLDPWD", 2);
  return std::string(word);
}

std::optional<std::string> without_expansions(std::string_view word) {
  std::string out;
  bool found = false;
  // Past the character that closes what opened at `i` (nesting counted).
  auto skip_closed = [&](std::size_t i, char open, char close) {
    int depth = 0;
    for (; i < word.size(); ++i) {
      if (word[i] == open) ++depth;
      else if (word[i] == close && --depth == 0) return i + 1;
    }
    return word.size();
  };
  for (std::size_t i = 0; i < word.size();) {
    const char c = word[i];
    const char d = i + 1 < word.size() ? word[i + 1] : '\0';
    const bool name_start = d == '_' || (d >= 'A' && d <= 'Z') || (d >= 'a' && d <= 'z');
    if (c == '`') {
      const auto close = word.find('`', i + 1);
      i = close == std::string_view::npos ? word.size() : close + 1;
    } else if (c == '$' && (d == '{' || d == '(')) {
      i = skip_closed(i + 1, d, d == '{' ? '}' : ')');
    } else if (c == '$' && name_start) {
      i += 2;
      while (i < word.size() && (word[i] == '_' || std::isalnum(static_cast<unsigned char>(word[i])))) ++i;
    } else if (c == '$' && d != '\0' && std::string_view("0123456789@*#?$!-").find(d) != std::string_view::npos) {
      i += 2;
    } else {
      out.push_back(c);
      ++i;
      continue;
    }
    found = true;
  }
  if (!found) return std::nullopt;
  return out;
}

std::vector<std::string> resolved(std::string_view path, const std::vector<std::string>& folders) {
  std::vector<std::string> out;
  std::string p = call_paths::expand_home(with_folder_placed(path));
  if (p.empty()) return out;
  if (p.starts_with("/")) {
    out.push_back(call_paths::lexically_normal(p));
    return out;
  }
  for (const auto& folder : folders) add_path_once(out, call_paths::lexically_normal(folder + "/" + p));
  return out;
}

}  // namespace tivra_classifier::classifier::words
