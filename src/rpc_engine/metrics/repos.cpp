// "metrics.dataHealth" and "metrics.codeHygiene": the git state of the
// owner's repositories, read with fixed git argument lists, never changed:
// every run is a reading git (tivra_base/reading_git.hpp), so a report
// neither locks nor rewrites the index the agent and the user work with,
// nor starts a program a repository names. Branches are named by their
// full refs wherever a tag or a remote's branch could share the name.
#include <algorithm>
#include <array>
#include <chrono>
#include <system_error>

#include "rpc_engine/metrics/probe.hpp"
#include "rpc_engine/metrics/reports.hpp"
#include "rpc_engine/metrics/stamps.hpp"
#include "tivra_base/reading_git.hpp"
#include "tivra_base/utf8.hpp"

namespace rpc_engine::metrics {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kMaxRepos = 200;
constexpr auto kScanBudget = std::chrono::seconds(8);
constexpr std::int64_t kStaleSeconds = 1209600;
constexpr std::array<const char*, 6> kHygieneRepos = {"tivra-desktop", "Vostrel",      "pardlet",
                                                      "tivra-relay",   "tivra-bridge", "brasquent"};

template <class Fn>
void for_each_line(std::string_view text, Fn fn) {
  while (true) {
    auto nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    fn(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
}

std::int64_t counted_lines(std::string_view text) {
  std::int64_t n = 0;
  for_each_line(text, [&](std::string_view l) {
    if (!tivra_base::utf8::trim(l).empty()) ++n;
  });
  return n;
}

bool has_git_entry(const fs::path& dir) {
  std::error_code ec;
  (void)fs::symlink_status(dir / ".git", ec);
  return !ec;
}

std::vector<std::string_view> split_tabs(std::string_view line) {
  std::vector<std::string_view> out;
  while (true) {
    auto tab = line.find('\t');
    out.push_back(line.substr(0, tab));
    if (tab == std::string_view::npos) break;
    line.remove_prefix(tab + 1);
  }
  while (out.size() < 3) out.emplace_back();
  return out;
}

Json describe_repo(const fs::path& dir, std::int64_t now) {
  Json j = Json::object();
  const std::string native = dir.filename().native();
  j["name"] = tivra_base::utf8::is_valid(native) ? native : std::string();
  auto status = git(dir, {"status", "--porcelain"});
  const std::int64_t uncommitted = status ? counted_lines(*status) : 0;
  j["clean"] = status ? Json(uncommitted == 0) : Json(nullptr);
  j["uncommitted_count"] = uncommitted;
  auto head = git(dir, {"rev-parse", "--abbrev-ref", "HEAD"});
  j["current_branch"] = head && !head->empty() ? Json(*head) : Json(nullptr);
  Json age = nullptr;
  if (auto last = git(dir, {"log", "-1", "--format=%ct"}))
    if (auto t = parse_i64(*last)) age = std::max<std::int64_t>(0, now - *t);
  auto def = git_default_branch(dir);
  if (!def) {
    j["default_branch"] = nullptr;
    j["stray_branches"] = nullptr;
  } else {
    j["default_branch"] = *def;
    Json stray = Json::array();
    auto survey = git(dir, {"for-each-ref", "--format=%(refname:lstrip=2)%09%(committerdate:unix)%09%(upstream:track)",
                            "refs/heads/"});
    if (survey) {
      for_each_line(*survey, [&](std::string_view line) {
        auto f = split_tabs(line);
        const std::string_view name = f[0];
        if (name.empty() || name == *def) return;
        bool stale = false;
        if (auto t = parse_i64(f[1])) stale = now - *t > kStaleSeconds;
        bool is_stray = false;
        if (f[2].find("ahead") != std::string_view::npos) {
          is_stray = true;
        } else if (f[2].find("gone") != std::string_view::npos || stale) {
          is_stray = true;
        } else if (auto count = git(dir, {"rev-list", "--count", "--left-right",
                                          "refs/heads/" + *def + "...refs/heads/" + std::string(name)})) {
          std::vector<std::string_view> words;
          std::string_view rest = *count;
          while (!rest.empty()) {
            auto start = rest.find_first_not_of(" \t\r\n");
            if (start == std::string_view::npos) break;
            rest.remove_prefix(start);
            auto end = rest.find_first_of(" \t\r\n");
            words.push_back(rest.substr(0, end));
            if (end == std::string_view::npos) break;
            rest.remove_prefix(end);
          }
          if (words.size() == 2)
            if (auto right = parse_i64(words[1]); right && *right > 0) is_stray = true;
        }
        if (is_stray) stray.push_back(std::string(name));
      });
    }
    j["stray_branches"] = std::move(stray);
  }
  j["last_commit_age_sec"] = age;
  return j;
}

}  // namespace

std::optional<std::string> git(const fs::path& repo, const std::vector<std::string>& args) {
  tivra_base::reading_git::Options options;
  options.deadline = std::chrono::seconds(2);
  options.stdout_cap = 4 * 1024 * 1024;
  // `status` hashes the files whose recorded state is stale.
  options.compares_work_tree = !args.empty() && args.front() == "status";
  auto ran = tivra_base::reading_git::run(repo, args, options);
  if (!ran || !ran->success()) return std::nullopt;
  return std::string(tivra_base::utf8::trim(tivra_base::utf8::lossy_decode(ran->out)));
}

std::optional<std::string> git_default_branch(const fs::path& repo) {
  // The branch is all that follows the remote's prefix: "dev/main" is a
  // branch of its own, not "main".
  constexpr std::string_view kOriginPrefix = "refs/remotes/origin/";
  if (auto head = git(repo, {"symbolic-ref", "--quiet", "refs/remotes/origin/HEAD"})) {
    if (head->starts_with(kOriginPrefix) && head->size() > kOriginPrefix.size())
      return head->substr(kOriginPrefix.size());
  }
  if (git(repo, {"rev-parse", "--verify", "--quiet", "refs/heads/main"})) return "main";
  if (git(repo, {"rev-parse", "--verify", "--quiet", "refs/heads/master"})) return "master";
  return std::nullopt;
}

Json data_health_in(const std::optional<fs::path>& code, std::int64_t now) {
  Json repos = Json::array();
  bool truncated = false;
  std::error_code ec;
  if (code && fs::is_directory(*code, ec)) {
    const auto budget_end = std::chrono::steady_clock::now() + kScanBudget;
    std::vector<fs::path> dirs;
    for (fs::directory_iterator it(*code, ec), end; !ec && it != end; it.increment(ec)) {
      std::error_code dec;
      if (it->is_directory(dec)) dirs.push_back(it->path());
    }
    std::sort(dirs.begin(), dirs.end());
    for (const auto& dir : dirs) {
      if (!has_git_entry(dir)) continue;
      if (repos.size() >= kMaxRepos || std::chrono::steady_clock::now() >= budget_end) {
        truncated = true;
        break;
      }
      repos.push_back(describe_repo(dir, now));
    }
  }
  Json j = Json::object();
  j["scanned_at"] = format_unix_iso8601(now);
  j["as_of_epoch"] = now;
  j["as_of"] = format_unix_iso8601(now);
  j["scan_truncated"] = truncated;
  j["repos"] = std::move(repos);
  return j;
}

Json data_health() { return data_health_in(code_dir(), now_unix()); }

Json code_hygiene_in(const std::optional<fs::path>& code) {
  Json repos = Json::array();
  std::int64_t total_stray = 0, total_uncommitted = 0;
  for (const char* name : kHygieneRepos) {
    Json e = Json::object();
    e["name"] = name;
    std::error_code ec;
    const bool present = code && fs::is_directory(*code / name, ec) && has_git_entry(*code / name);
    if (!present) {
      e["present"] = false;
      e["stray_branches"] = 0;
      e["uncommitted"] = 0;
      e["error"] = nullptr;
      repos.push_back(std::move(e));
      continue;
    }
    const fs::path dir = *code / name;
    e["present"] = true;
    auto status = git(dir, {"status", "--porcelain"});
    if (!status) {
      e["stray_branches"] = 0;
      e["uncommitted"] = 0;
      e["error"] = "git status failed";
      repos.push_back(std::move(e));
      continue;
    }
    const std::int64_t uncommitted = counted_lines(*status);
    total_uncommitted += uncommitted;
    auto def = git_default_branch(dir);
    if (!def) {
      e["stray_branches"] = nullptr;
      e["uncommitted"] = uncommitted;
      e["error"] = "default branch unresolved";
      repos.push_back(std::move(e));
      continue;
    }
    std::int64_t stray = 0;
    if (auto list = git(dir, {"for-each-ref", "--format=%(refname:lstrip=2)", "refs/heads/"}))
      for_each_line(*list, [&](std::string_view l) {
        auto t = tivra_base::utf8::trim(l);
        if (!t.empty() && t != *def) ++stray;
      });
    total_stray += stray;
    e["stray_branches"] = stray;
    e["uncommitted"] = uncommitted;
    e["error"] = nullptr;
    repos.push_back(std::move(e));
  }
  Json j = Json::object();
  j["available"] = true;
  j["status"] = total_stray > 7 || total_uncommitted >= 40 ? "amber" : "green";
  j["repos"] = std::move(repos);
  j["repo_count"] = kHygieneRepos.size();
  j["total_stray_branches"] = total_stray;
  j["total_uncommitted"] = total_uncommitted;
  j["checked_at"] = format_unix_iso8601(now_unix());
  return j;
}

}  // namespace rpc_engine::metrics
