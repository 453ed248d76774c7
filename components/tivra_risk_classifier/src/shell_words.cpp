#include "tivra_risk_classifier/shell_words.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <fmt/format.h>
#include <string>
#include <vector>

#include "text_format.hpp"
#include "tivra_base/utf8.hpp"

namespace tivra_risk_classifier {

namespace u8 = tivra_base::utf8;

std::optional<std::vector<std::string>> shlex_split(std::string_view text, std::size_t max_words) {
  const std::vector<char32_t> cps = u8::to_code_points(text);
  std::vector<std::string> words;
  std::string word;
  bool in_word = false;  // a character or a quote has been seen for the current word
  const std::size_t n = cps.size();
  // Past the words kept, the text is still read to its end: an open quote
  // anywhere makes it no words at all.
  for (std::size_t i = 0; i < n; ++i) {
    const char32_t c = cps[i];
    if (u8::is_whitespace(c)) {
      if (in_word && words.size() < max_words) words.push_back(std::move(word));
      word.clear();
      in_word = false;
    } else if (c == U'\\') {
      if (i + 1 >= n) return std::nullopt;
      u8::append_code_point(word, cps[++i]);
      in_word = true;
    } else if (c == U'\'') {
      std::size_t j = i + 1;
      while (j < n && cps[j] != U'\'') u8::append_code_point(word, cps[j++]);
      if (j >= n) return std::nullopt;
      i = j;
      in_word = true;
    } else if (c == U'"') {
      std::size_t j = i + 1;
      while (true) {
        if (j >= n) return std::nullopt;
        const char32_t d = cps[j];
        if (d == U'"') break;
        if (d == U'\\') {
          if (j + 1 >= n) return std::nullopt;
          const char32_t e = cps[j + 1];
          if (e != U'"' && e != U'\\' && e != U'$' && e != U'`') u8::append_code_point(word, U'\\');
          u8::append_code_point(word, e);
          j += 2;
          continue;
        }
        u8::append_code_point(word, d);
        ++j;
      }
      i = j;
      in_word = true;
    } else {
      u8::append_code_point(word, c);
      in_word = true;
    }
  }
  if (in_word && words.size() < max_words) words.push_back(std::move(word));
  return words;
}

std::string python_repr_str(std::string_view text) {
  const bool has_single = text.find('\'') != std::string_view::npos;
  const bool has_double = text.find('"') != std::string_view::npos;
  const char quote = has_single && !has_double ? '"' : '\'';
  std::string out(1, quote);
  for (char32_t c : u8::to_code_points(text)) {
    if (c == U'\t') out += "\\t";
    else if (c == U'\n') out += "\\n";
    else if (c == U'\r') out += "\\r";
    else if (c == U'\\') out += "\\\\";
    else if (c == static_cast<char32_t>(quote)) (out += '\\') += quote;
    else if (c <= 0x1F || (c >= 0x7F && c <= 0xA0) || c == 0xAD) out += fmt::format("\\x{:02x}", static_cast<unsigned>(c));
    else if (c == 0x200B || c == 0x200C || c == 0x200D || c == 0x2028 || c == 0x2029 || c == 0x2060 || c == 0xFEFF)
      out += fmt::format("\\u{:04x}", static_cast<unsigned>(c));
    else u8::append_code_point(out, c);
  }
  out += quote;
  return out;
}

std::string python_repr(const tivra_base::Json& value) {
  switch (value.type()) {
    case tivra_base::Json::value_t::null: return "None";
    case tivra_base::Json::value_t::boolean: return value.get<bool>() ? "True" : "False";
    case tivra_base::Json::value_t::string: return python_repr_str(value.get_ref<const std::string&>());
    case tivra_base::Json::value_t::array: {
      std::string out = "[";
      bool first = true;
      for (const auto& item : value) {
        if (!first) out += ", ";
        first = false;
        out += python_repr(item);
      }
      return out + "]";
    }
    case tivra_base::Json::value_t::object: {
      std::string out = "{";
      bool first = true;
      for (const auto& [key, item] : value.items()) {
        if (!first) out += ", ";
        first = false;
        out += python_repr_str(key) + ": " + python_repr(item);
      }
      return out + "}";
    }
    default:
      // Numbers: integers without a decimal point, others in their shortest form.
      return value.dump(-1, ' ', false, tivra_base::Json::error_handler_t::replace);
  }
}

namespace {

std::string home_or_root() {
  const char* home = std::getenv("HOME");
  if (home == nullptr) return "/";
  const std::string_view h(home);
  return u8::is_valid(h) ? std::string(h) : u8::lossy_decode(h);
}

// Joins like a path library: an absolute `rest` replaces `base`.
std::string join(const std::string& base, std::string_view rest) {
  if (rest.starts_with("/")) return std::string(rest);
  if (base.empty()) return std::string(rest);
  if (base.back() == '/') return base + std::string(rest);
  return base + "/" + std::string(rest);
}

std::vector<std::string> components(std::string_view path) {
  std::vector<std::string> parts;
  std::size_t i = 0;
  while (i < path.size()) {
    while (i < path.size() && path[i] == '/') ++i;
    std::size_t j = i;
    while (j < path.size() && path[j] != '/') ++j;
    if (j > i) {
      const std::string_view part = path.substr(i, j - i);
      if (part == "..") {
        if (!parts.empty()) parts.pop_back();
      } else if (part != ".") {
        parts.emplace_back(part);
      }
    }
    i = j;
  }
  return parts;
}

bool exists_following_links(const char* path) {
  struct stat st {};
  return ::stat(path, &st) == 0;
}

}  // namespace

std::string expanduser(std::string_view path) {
  if (path.empty()) return {};
  if (path == "~") return home_or_root();
  if (path.starts_with("~/")) {
    const std::string_view rest = path.substr(2);
    const std::string home = home_or_root();
    if (rest.empty()) return home.ends_with("/") ? home : home + "/";
    return join(home, rest);
  }
  return std::string(path);
}

std::string realpath(std::string_view path) {
  const std::string absolute = path.starts_with("/") ? std::string(path) : join(home_or_root(), path);
  const std::vector<std::string> parts = components(absolute);
  // The parts written once, with where each leading part ends, so that a
  // path of very many parts is looked up part by part without being built
  // again for each: its cost grows with its length alone.
  std::string written;
  std::vector<std::size_t> ends{0};
  for (const auto& part : parts) ends.push_back(((written += "/") += part).size());
  std::size_t existing = parts.size();
  for (; existing > 0; --existing) {
    // No name this long exists: the system refuses to look it up.
    if (ends[existing] >= PATH_MAX) continue;
    const char kept = written[ends[existing]];
    written[ends[existing]] = '\0';
    const bool found = exists_following_links(written.c_str());
    written[ends[existing]] = kept;
    if (found) break;
  }
  std::string prefix = existing == 0 ? std::string("/") : written.substr(0, ends[existing]);
  if (char* resolved = ::realpath(prefix.c_str(), nullptr)) {
    prefix = resolved;
    std::free(resolved);
  }
  std::string out = prefix;
  for (std::size_t k = existing; k < parts.size(); ++k) {
    if (out.empty() || out.back() != '/') out += "/";
    out += parts[k];
  }
  return u8::is_valid(out) ? out : u8::lossy_decode(out);
}

std::string resolve_base(std::optional<std::string_view> cwd) {
  if (cwd && !cwd->empty()) return std::string(*cwd);
  std::string buf(PATH_MAX, '\0');
  if (::getcwd(buf.data(), buf.size()) == nullptr) return "/";
  buf.resize(std::char_traits<char>::length(buf.c_str()));
  return u8::is_valid(buf) ? buf : u8::lossy_decode(buf);
}

std::vector<std::string> split_white_space(std::string_view text) {
  std::vector<std::string> words;
  for (std::string_view w : u8::split_whitespace(text)) {
    words.push_back(u8::is_valid(w) ? std::string(w) : u8::lossy_decode(w));
  }
  return words;
}

std::vector<std::string> shlex_split_or_blanks(std::string_view text, std::size_t max_words) {
  // Split at white space only when needed: a long line is costly to split.
  if (auto words = shlex_split(text, max_words)) return std::move(*words);
  std::vector<std::string> words = split_white_space(text);
  if (words.size() > max_words) words.resize(max_words);
  return words;
}

std::vector<std::string> rm_targets(std::string_view command) {
  const std::vector<std::string> words = shlex_split_or_blanks(command);
  std::vector<std::string> operands;
  bool after_rm = false;
  for (const auto& w : words) {
    if (!after_rm) {
      after_rm = w == "rm" || (w.size() >= 3 && w.ends_with("/rm"));
      continue;
    }
    if (w.empty() || w.front() != '-') operands.push_back(w);
  }
  return operands;
}

bool is_single_file_write(std::string_view command) {
  const auto words = shlex_split(command);
  if (!words || words->empty()) return false;
  const std::string_view program = program_name(words->front());
  std::size_t wanted = 0;
  if (program == "touch" || program == "mkdir") wanted = 2;
  else if (program == "cp" || program == "mv") wanted = 3;
  else return false;
  if (words->size() != wanted) return false;
  for (std::size_t k = 1; k < words->size(); ++k) {
    const std::string& w = (*words)[k];
    if (w.starts_with("-")) return false;
    if (w.find_first_of("*?[") != std::string::npos) return false;
  }
  return true;
}

std::string single_file_target(std::string_view command) {
  if (!is_single_file_write(command)) return {};
  const auto words = shlex_split(command);
  std::string last;
  for (std::size_t k = 1; k < words->size(); ++k) {
    if (!(*words)[k].starts_with("-")) last = (*words)[k];
  }
  const auto slash = last.rfind('/');
  const std::string tail = slash == std::string::npos ? last : last.substr(slash + 1);
  return tail.empty() ? last : tail;
}

}  // namespace tivra_risk_classifier
