#include "tivra_base/reading_git.hpp"

#include <algorithm>
#include <array>
#include <utility>

namespace tivra_base::reading_git {
namespace {

// Before the command: no pager, no optional lock (so no index written
// back), no file-system monitor, no hook (none is found under /dev/null),
// no transport, no signature checked by the repository's gpg program, no
// submodule summary (a `git submodule` run of its own), every commit
// message in UTF-8, as every reader decodes it (the repository's
// i18n.logOutputEncoding set to UTF-16 has a log print each commit's id and
// nothing of its author or message, so a message's words reached no reader
// and no secret scrubber), a first commit's patch shown like any other's
// (the repository's log.showRoot off has a log leave out what a commit
// without parents adds), and every object as it is stored: a replace ref
// (refs/replace/) would have the read show another commit's or file's
// content in place of one that a push sends as it is, since git's packing
// for a push ignores replacements.
constexpr std::array<std::string_view, 17> kReadingOptions{
    "--no-pager", "--no-optional-locks",  "--no-replace-objects", "-c", "core.fsmonitor=false",
    "-c",         "core.hooksPath=/dev/null", "-c", "protocol.allow=never", "-c",
    "log.showSignature=false", "-c", "status.submoduleSummary=false", "-c", "i18n.logOutputEncoding=UTF-8",
    "-c", "log.showRoot=true"};

// The environment of every read. `protocol.allow=never` is only the
// default of the protocols without a setting of their own, and the
// repository's `protocol.<name>.allow` brings one back; an allowed list in
// the environment overrides every such setting, and an empty one allows
// none. So a partial clone's read that lacks an object fails instead of
// fetching it, and neither the repository's upload program, ssh command,
// remote helper nor credential helper runs; where git knows it, lazy
// fetching is off as well. Both reach the git a read starts in turn.
constexpr std::array<std::pair<std::string_view, std::string_view>, 2> kReadingEnvironment{{
    {"GIT_ALLOW_PROTOCOL", ""},
    {"GIT_NO_LAZY_FETCH", "1"},
}};

// A submodule's work tree is its own repository: comparing it runs a git
// there under that repository's configuration, whose filter drivers the
// settings turning off this repository's own do not name. "dirty" looks at
// no submodule's files, only at the commit each one has checked out, and
// given here it outranks the repository's own `ignore` settings, so a
// moved submodule is still a change. Between two commits every gitlink
// change shows.
constexpr std::string_view kSubmodulesByCommit = "--ignore-submodules=dirty";

// After a command that shows diffs: no diff program or text conversion,
// and a submodule's change as its two commit ids, never as a log or a diff
// read in the submodule (a git run there).
constexpr std::array<std::string_view, 5> kDiffOptions{"--no-ext-diff", "--no-textconv", "--no-color",
                                                       kSubmodulesByCommit, "--submodule=short"};

bool shows_diffs(std::string_view command) {
  return command == "diff" || command == "log" || command == "show" || command == "diff-files" ||
         command == "diff-index" || command == "diff-tree";
}

// "scope\0key\nvalue\0" records; the driver of each filter.<name>.<variable>
// key of the repository's own scopes.
std::vector<std::string> filter_drivers_in(std::string_view listing) {
  std::vector<std::string> drivers;
  while (!listing.empty()) {
    const auto scope_end = listing.find('\0');
    if (scope_end == std::string_view::npos) break;
    const std::string_view scope = listing.substr(0, scope_end);
    listing.remove_prefix(scope_end + 1);
    const auto end = listing.find('\0');
    const std::string_view record = listing.substr(0, end);
    listing = end == std::string_view::npos ? std::string_view() : listing.substr(end + 1);
    if (scope != "local" && scope != "worktree") continue;
    const std::string_view key = record.substr(0, record.find('\n'));
    constexpr std::string_view kSection = "filter.";
    const auto last_dot = key.rfind('.');
    if (!key.starts_with(kSection) || last_dot == std::string_view::npos || last_dot < kSection.size()) continue;
    std::string name(key.substr(kSection.size(), last_dot - kSection.size()));
    if (std::find(drivers.begin(), drivers.end(), name) == drivers.end()) drivers.push_back(std::move(name));
  }
  return drivers;
}

// An object folder as GIT_ALTERNATE_OBJECT_DIRECTORIES lists it: that list
// is split at ":", so the folder goes in git's C-style quotes, which keep
// a ":" of its name in it.
std::string quoted_object_folder(const std::filesystem::path& folder) {
  std::string out = "\"";
  for (const char c : folder.string()) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

}  // namespace

std::vector<std::string> words(const std::vector<std::string>& args) {
  std::vector<std::string> out;
  out.reserve(1 + kReadingOptions.size() + args.size() + kDiffOptions.size());
  out.emplace_back("git");
  out.insert(out.end(), kReadingOptions.begin(), kReadingOptions.end());
  if (args.empty()) return out;
  out.push_back(args.front());
  if (shows_diffs(args.front())) out.insert(out.end(), kDiffOptions.begin(), kDiffOptions.end());
  else if (args.front() == "status") out.emplace_back(kSubmodulesByCommit);
  out.insert(out.end(), args.begin() + 1, args.end());
  return out;
}

std::optional<std::vector<std::string>> repository_filter_drivers(const std::filesystem::path& folder,
                                                                  const Options& options) {
  Options listing = options;
  listing.compares_work_tree = false;
  listing.stdin_bytes.reset();
  listing.stdout_cap = std::max<std::size_t>(options.stdout_cap, 1024 * 1024);
  auto ran = run(folder, {"config", "-z", "--list", "--show-scope"}, listing);
  if (!ran || !ran->success() || ran->out_truncated) return std::nullopt;
  return filter_drivers_in(ran->out);
}

std::optional<std::vector<std::string>> filters_off(const std::vector<std::string>& drivers) {
  std::vector<std::string> settings;
  for (const auto& name : drivers) {
    // git splits "-c key=value" at the first "=".
    if (name.find_first_of("=\n\r") != std::string::npos || name.find('\0') != std::string::npos) return std::nullopt;
    for (std::string_view variable : {"clean", "smudge", "process"}) {
      settings.emplace_back("-c");
      settings.push_back("filter." + name + "." + std::string(variable) + "=");
    }
    settings.emplace_back("-c");
    settings.push_back("filter." + name + ".required=false");
  }
  return settings;
}

std::expected<ProcessResult, ProcessError> run(const std::filesystem::path& folder, const std::vector<std::string>& args,
                                               const Options& options) {
  std::vector<std::string> settings;
  if (options.compares_work_tree) {
    auto drivers = repository_filter_drivers(folder, options);
    auto off = drivers ? filters_off(*drivers) : std::nullopt;
    if (!off) return std::unexpected(ProcessError{"the repository's content filters could not be told"});
    settings = std::move(*off);
  }
  ProcessSpec proc;
  proc.argv = words(args);
  // Command-line settings come last in git's reading, after the repository's.
  proc.argv.insert(proc.argv.begin() + 1, settings.begin(), settings.end());
  proc.cwd = folder;
  for (const auto& [name, value] : kReadingEnvironment) proc.env_set.emplace_back(name, value);
  if (options.borrowed_objects)
    proc.env_set.emplace_back("GIT_ALTERNATE_OBJECT_DIRECTORIES", quoted_object_folder(*options.borrowed_objects));
  proc.stdin_bytes = options.stdin_bytes;
  proc.deadline = options.deadline;
  proc.stdout_cap = options.stdout_cap;
  proc.stderr_cap = options.stderr_cap;
  return run_process(proc);
}

}  // namespace tivra_base::reading_git
