#include "tivra_approval_pre_judge/git_probe.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <map>
#include <mutex>

#include "tivra_approval_pre_judge/pre_judge.hpp"
#include "tivra_base/reading_git.hpp"
#include "tivra_base/utf8.hpp"

namespace tivra_approval_pre_judge {

namespace {

// Every run is a reading git (tivra_base/reading_git.hpp): none starts a
// program the repository may name, takes a lock or writes the index.
std::optional<tivra_base::ProcessResult> start_git(const std::filesystem::path& folder,
                                                   const std::vector<std::string>& args,
                                                   std::chrono::milliseconds deadline) {
  tivra_base::reading_git::Options options;
  options.deadline = deadline;
  options.stdout_cap = 1024 * 1024;
  options.stderr_cap = 0;
  auto result = tivra_base::reading_git::run(folder, args, options);
  if (!result) return std::nullopt;
  return std::move(*result);
}

// An unsigned 32-bit decimal number with an optional leading "+".
std::optional<std::uint32_t> parse_u32(std::string_view word) {
  if (!word.empty() && word.front() == '+') word.remove_prefix(1);
  if (word.empty()) return std::nullopt;
  std::uint32_t value = 0;
  auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), value);
  if (ec != std::errc{} || end != word.data() + word.size()) return std::nullopt;
  return value;
}

std::vector<std::string_view> split_ws(std::string_view text) {
  std::vector<std::string_view> words;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    std::size_t start = i;
    while (i < text.size() && !std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    if (i > start) words.push_back(text.substr(start, i - start));
  }
  return words;
}

std::optional<std::string> origin_branch(std::optional<std::string> answer) {
  if (!answer || !answer->starts_with("origin/")) return std::nullopt;
  if (*answer == "origin/" || *answer == "origin/HEAD") return std::nullopt;
  return answer->substr(7);
}

// The remote and branch settings a push follows, from every scope of the
// configuration, read in one git run: remote.<name>.mirror, .push, .url and
// .pushurl, remote.pushDefault, and branch.<name>.remote and .pushRemote.
// Records are "key\nvalue" ended by NUL (a key alone for a bare "mirror");
// git gives the section and key in lower case, the subsection as written.
// Only an explicit false value leaves a mirror off.
void read_remote_settings(const std::filesystem::path& folder, GitProbe& probe) {
  auto records = run_git(folder, {"config", "-z", "--get-regexp",
                                  R"(^(remote\..*\.(mirror|push|url|pushurl)|remote\.pushdefault|branch\..*\.(remote|pushremote))$)"});
  if (!records) return;
  std::optional<std::string> push_remote, push_default, branch_remote;
  const std::string branch_key = "branch." + probe.branch + ".";
  std::string_view rest = *records;
  while (!rest.empty()) {
    const auto end = rest.find('\0');
    const std::string_view record = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    const auto nl = record.find('\n');
    const std::string_view key = record.substr(0, nl);
    const std::string_view value = nl == std::string_view::npos ? std::string_view() : record.substr(nl + 1);
    if (key == "remote.pushdefault") {
      push_default = std::string(value);
    } else if (key.starts_with(branch_key) && key.substr(branch_key.size()).find('.') == std::string_view::npos) {
      const std::string_view variable = key.substr(branch_key.size());
      if (variable == "pushremote") push_remote = std::string(value);
      else if (variable == "remote") branch_remote = std::string(value);
    } else if (key.starts_with("remote.")) {
      const std::string_view variable = key.substr(key.rfind('.') + 1);
      if (variable == "mirror") {
        const std::string word = tivra_base::utf8::ascii_lower(value);
        if (word != "false" && word != "no" && word != "off" && word != "0") probe.mirror_remote = true;
      } else if (variable == "push") {
        probe.remote_push_refspecs.emplace_back(value);
      } else if (variable == "url" || variable == "pushurl") {
        const std::string_view name = key.substr(7, key.size() - 7 - variable.size() - 1);
        probe.remote_names.emplace_back(name);
        probe.remote_urls.emplace_back(value);
      }
    }
  }
  if (push_remote) probe.default_push_remote = *push_remote;
  else if (push_default) probe.default_push_remote = *push_default;
  else if (branch_remote) probe.default_push_remote = *branch_remote;
}

}  // namespace

bool is_own_remote(const GitProbe& probe, std::string_view destination) {
  auto holds = [&](const std::vector<std::string>& list) {
    return std::find(list.begin(), list.end(), destination) != list.end();
  };
  return !destination.empty() && (holds(probe.remote_names) || holds(probe.remote_urls));
}

std::optional<std::string> run_git(const std::filesystem::path& folder, const std::vector<std::string>& args,
                                   std::chrono::milliseconds deadline) {
  auto result = start_git(folder, args, deadline);
  if (!result || !result->success() || result->out_truncated) return std::nullopt;
  return std::string(tivra_base::utf8::trim(result->out));
}

std::optional<std::string> run_git_bounded(const std::filesystem::path& folder, const std::vector<std::string>& args) {
  return run_git(folder, args);
}

bool git_succeeds(const std::filesystem::path& folder, const std::vector<std::string>& args,
                  std::chrono::milliseconds deadline) {
  auto result = start_git(folder, args, deadline);
  return result && result->success();
}

std::optional<GitProbe> probe_git(const std::filesystem::path& folder) {
  if (run_git(folder, {"rev-parse", "--is-inside-work-tree"}) != std::optional<std::string>("true")) return std::nullopt;
  auto branch = run_git(folder, {"rev-parse", "--abbrev-ref", "HEAD"});
  if (!branch || branch->empty() || *branch == "HEAD") return std::nullopt;

  GitProbe probe;
  probe.branch = *branch;
  auto top = run_git(folder, {"rev-parse", "--show-toplevel"});
  std::string top_name = top ? basename(*top) : std::string();
  probe.repo = !top_name.empty() ? top_name : basename(tivra_base::utf8::lossy_decode(folder.native()));

  probe.default_branch = origin_branch(run_git(folder, {"rev-parse", "--abbrev-ref", "origin/HEAD"}));
  if (!probe.default_branch)
    probe.default_branch = origin_branch(run_git(folder, {"symbolic-ref", "--short", "refs/remotes/origin/HEAD"}));

  if (auto counts = run_git(folder, {"rev-list", "--left-right", "--count", "@{upstream}...HEAD"})) {
    auto words = split_ws(*counts);
    if (words.size() >= 2) {
      auto behind = parse_u32(words[0]);
      auto ahead = parse_u32(words[1]);
      if (behind && ahead) probe.ahead_behind = std::make_pair(*behind, *ahead);
    }
  }
  if (probe.default_branch)
    probe.merged = git_succeeds(folder, {"merge-base", "--is-ancestor", "HEAD", "refs/remotes/origin/" + *probe.default_branch});
  read_remote_settings(folder, probe);
  return probe;
}

std::optional<GitProbe> probe_git_once_per_folder(const std::filesystem::path& folder) {
  static std::mutex mutex;
  static std::map<std::filesystem::path, std::optional<GitProbe>> probes;
  {
    std::lock_guard lock(mutex);
    if (auto it = probes.find(folder); it != probes.end()) return it->second;
  }
  auto probe = probe_git(folder);
  std::lock_guard lock(mutex);
  probes.emplace(folder, probe);
  return probe;
}

}  // namespace tivra_approval_pre_judge
