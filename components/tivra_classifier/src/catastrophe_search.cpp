// The catastrophe table searched in what a line runs, one command at a
// time, each as bash will run it (catastrophe_texts.cpp). A search never
// spans two commands ("rm -f a.o; ls -rf ~" is no deletion of the home
// folder), so a long line of short commands costs each row a short search
// per distinct command.
#include <cctype>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "catastrophe_texts.hpp"
#include "tivra_classifier/call_paths.hpp"
#include "tivra_classifier/patterns.hpp"

namespace tivra_classifier::patterns {

namespace {

// The rows as `t2_patterns` lists them.
constexpr std::size_t kForkBombRow = 6;
constexpr std::size_t kVendorUrlRow = 7;
constexpr std::size_t kVendorHeaderRow = 8;

// A function whose body calls its own name in the background ("x | x &",
// "x &"), called after its definition: the fork bomb. A function whose body
// only runs other programs, "&&" among them, is a helper.
bool defines_a_fork_bomb(std::string_view whole) {
  static const tivra_regex::Regex definition(
      R"re((\b[A-Za-z_][\w-]*|:)\s*\(\)\s*\{([^}]*)\}\s*[;\n&]\s*([A-Za-z_][\w-]*|:)(?![\w-]))re");
  std::vector<tivra_regex::Captures> found;
  if (definition.find_all(whole, found) == tivra_regex::Outcome::LimitHit) return true;
  for (const auto& c : found) {
    const std::string_view name = *c.group(1);
    const std::string_view body = *c.group(2);
    if (c.group(3) != name) continue;
    auto is_name_char = [](char ch) { return ch == '_' || ch == '-' || std::isalnum(static_cast<unsigned char>(ch)); };
    for (std::size_t at = body.find(name); at != std::string_view::npos; at = body.find(name, at + 1)) {
      const bool alone = (at == 0 || !is_name_char(body[at - 1])) &&
                         (at + name.size() == body.size() || !is_name_char(body[at + name.size()]));
      if (!alone) continue;
      // A single "&" after the call, before the next command separator.
      for (std::size_t k = at + name.size(); k < body.size(); ++k) {
        if (body[k] == ';' || body[k] == '\n') break;
        if (body[k] == '&') {
          const bool doubled = (k + 1 < body.size() && (body[k + 1] == '&' || body[k + 1] == '>')) ||
                               (k > 0 && (body[k - 1] == '&' || body[k - 1] == '>' || body[k - 1] == '<'));
          if (!doubled) return true;
          ++k;
        }
      }
    }
  }
  return false;
}

}  // namespace

std::optional<std::string> branch_head_names(std::string_view call_folder) {
  if (!call_folder.starts_with("/")) return std::nullopt;
  std::string folder = call_paths::lexically_normal(call_folder);
  for (;;) {
    const std::string dot_git = folder == "/" ? "/.git" : folder + "/.git";
    std::string head_file = dot_git + "/HEAD";
    std::ifstream head(head_file);
    if (!head) {
      // A linked worktree's or submodule's ".git" file names its folder.
      std::ifstream link(dot_git);
      std::string line;
      if (link && std::getline(link, line) && line.starts_with("gitdir: ")) {
        std::string dir = line.substr(8);
        if (!dir.starts_with("/")) dir = folder + "/" + dir;
        head.open(call_paths::lexically_normal(dir) + "/HEAD");
      }
    }
    if (head) {
      std::string line;
      if (!std::getline(head, line) || !line.starts_with("ref: refs/heads/")) return std::nullopt;
      return line.substr(16);
    }
    if (folder == "/") return std::nullopt;
    const auto slash = folder.rfind('/');
    folder = slash == 0 ? std::string("/") : folder.substr(0, slash);
  }
}

CatastropheSearch search_catastrophes(std::string_view command) { return search_catastrophes(command, {}); }

CatastropheSearch search_catastrophes(std::string_view command, std::string_view call_folder) {
  const auto rows = t2_patterns();
  const CatastropheTexts reading = catastrophe_texts(command, branch_head_names(call_folder));
  CatastropheSearch out;
  out.unread = reading.unread;
  for (std::size_t row = 0; row < rows.size(); ++row) {
    auto found = [&](std::string_view text) {
      const tivra_regex::Outcome o = rows[row].re.search(text);
      out.unread = out.unread || o == tivra_regex::Outcome::LimitHit;
      return o == tivra_regex::Outcome::Match;
    };
    bool hit = false;
    if (row == kForkBombRow) {
      // A definition and its call span commands by nature.
      const std::string whole = sanitize_for_pattern_match(command);
      hit = found(whole) && defines_a_fork_bomb(whole);
    } else {
      const bool needs_request = row == kVendorUrlRow || row == kVendorHeaderRow;
      for (std::size_t k = 0; k < reading.texts.size() && !hit; ++k) {
        if (needs_request && !reading.sends[k]) continue;
        hit = found(reading.texts[k]);
      }
    }
    if (hit) {
      out.reason = rows[row].reason;
      return out;
    }
  }
  return out;
}

}  // namespace tivra_classifier::patterns
