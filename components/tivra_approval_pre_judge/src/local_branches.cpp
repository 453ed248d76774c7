#include "local_branches.hpp"

#include <algorithm>
#include <string_view>

#include "restored_paths.hpp"
#include "tivra_classifier/shell_line.hpp"

namespace tivra_approval_pre_judge {

namespace {

bool is_gh_option(std::string_view word) { return word.size() > 1 && word.front() == '-'; }

// The option words of a gh command up to "--" ask for the branch's
// deletion. A letter read where another option's value stands only makes
// the check stricter.
bool asks_to_delete_branch(const std::vector<std::string>& words, std::size_t from) {
  for (std::size_t k = from; k < words.size(); ++k) {
    const std::string_view w = words[k];
    if (w == "--") break;
    if (w == "--delete-branch") return true;
    if (w.starts_with("--delete-branch=")) {
      const std::string_view value = w.substr(16);
      if (value != "false" && value != "0" && value != "f" && value != "F" && value != "FALSE" && value != "False")
        return true;
    } else if (is_gh_option(w) && w[1] != '-' && w.find('d') != std::string_view::npos) {
      return true;
    }
  }
  return false;
}

}  // namespace

bool gh_deletes_local_branch(const tivra_classifier::ShellLine& line, const LineAsRunOnce& run) {
  // Only a line that names gh, or whose program a glob may name, runs it.
  if (std::none_of(line.commands.begin(), line.commands.end(), [](const tivra_classifier::SimpleCommand& c) {
        return glob_may_name_the_program(c) || std::any_of(c.words.begin(), c.words.end(), [](const auto& w) {
                 return tivra_classifier::program_name(w.text) == "gh";
               });
      }))
    return false;
  for (const auto& command : run.get().commands) {
    if (command.with_caution) continue;
    const auto& w = command.words;
    std::size_t at = 0;
    while (at < w.size() && tivra_classifier::program_name(w[at]) != "gh") ++at;
    // "pr" and then "close" or "merge" among the words that are no
    // options: gh may take an option's value for its group ("-R o/r pr …").
    bool pr = false, closes = false;
    for (std::size_t k = at + 1; k < w.size() && w[k] != "--" && !closes; ++k) {
      if (is_gh_option(w[k])) continue;
      if (w[k] == "pr") pr = true;
      else if (pr && (w[k] == "close" || w[k] == "merge")) closes = true;
    }
    if (!closes) continue;
    if (asks_to_delete_branch(w, at + 1)) return true;
  }
  return false;
}

bool local_branches_hold_unpushed_work(const std::filesystem::path& folder, const GitRunner& git) {
  if (folder.empty()) return true;
  const auto listing =
      git(folder, {"for-each-ref", "--format=%(upstream)%00%(upstream:track,nobracket)", "refs/heads"});
  if (!listing) return true;
  std::string_view rest = *listing;
  while (!rest.empty()) {
    const auto eol = rest.find('\n');
    const std::string_view entry = rest.substr(0, eol);
    rest = eol == std::string_view::npos ? std::string_view() : rest.substr(eol + 1);
    const auto nul = entry.find('\0');
    if (nul == std::string_view::npos) return true;
    const std::string_view upstream = entry.substr(0, nul);
    const std::string_view track = entry.substr(nul + 1);
    if (upstream.empty() || track.find("gone") != std::string_view::npos ||
        track.find("ahead") != std::string_view::npos)
      return true;
  }
  return false;
}

}  // namespace tivra_approval_pre_judge
