#include "deploy/scratch_store.hpp"

#include <algorithm>
#include <array>
#include <string_view>

#include "deploy/checks.hpp"
#include "deploy/deploy.hpp"
#include "deploy/push_address.hpp"
#include "tivra_base/log_text.hpp"
#include "tivra_base/utf8.hpp"

namespace deploy {
namespace fs = std::filesystem;

namespace {

// The settings of every fetch into a store, given on its command line so
// that they outrank whatever the user's global settings say (the store's
// own file says nothing else; the repository's settings are never read).
// The fetch runs no hook (one would run for each ref it writes), no
// maintenance or garbage collection, no fetch in a submodule, and no
// file-system monitor. What the repository already has, the store's own
// refs tell the remote: the store lists no ref of its alternate, the
// user's repository, which git would otherwise do by running a git there,
// or a command the user's settings name. No commit graph is written, no
// bundle is fetched from an address the remote or the settings name (only
// the push's address is asked), and the usual negotiation runs, so only
// what the repository lacks comes.
constexpr std::array<std::string_view, 11> kStoreFetchSettings{
    "core.hooksPath=/dev/null",          "core.alternateRefsCommand=exit 0 #", "core.fsmonitor=false",
    "submodule.recurse=false",           "fetch.recurseSubmodules=false",      "gc.auto=0",
    "maintenance.auto=false",            "fetch.writeCommitGraph=false",       "fetch.bundleURI=",
    "transfer.bundleURI=false",          "fetch.negotiationAlgorithm=default"};

// Where the refs of the n-th fetch go in the store.
std::string fetched_space(std::size_t n) { return "refs/fetched/" + std::to_string(n) + "/"; }

std::string store_output_line(std::string_view text) {
  if (text.ends_with('\n')) text.remove_suffix(1);
  return std::string(text);
}

std::expected<void, std::string> write_store_file(const fs::path& path, std::string_view text) {
  if (auto made = tivra_base::create_dirs(path.parent_path()); !made) return std::unexpected(made.error().message());
  if (auto written = tivra_base::atomic_write_file(path, text); !written)
    return std::unexpected(written.error().message());
  return {};
}

// Whether a fetch in the store, given `address`, goes to that address and
// nowhere else. git takes what it is given for the name of a remote first,
// and rewrites an address by the settings' url.<base>.insteadOf, while the
// push goes to the address exactly as git listed it, rewrites done: one
// rewritten again by the user's global settings, or named like a remote of
// theirs (whose own URL, upload program and helper the fetch would then
// use), would be answered from elsewhere than the push goes, and by a
// program the push does not run.
std::expected<void, std::string> store_fetches_as_given(const fs::path& store, const std::string& address) {
  auto asked = git_output(store, {"ls-remote", "--get-url", "--", address});
  if (!asked) return std::unexpected(asked.error().message());
  if (*asked != address + "\n")
    return std::unexpected("the settings would have " + shown_address(address) + " asked at " +
                           shown_address(tivra_base::utf8::trim(*asked)));
  auto settings = git_output(store, {"config", "-z", "--list"});
  if (!settings) return std::unexpected(settings.error().message());
  // "key\nvalue\0" records; a remote's settings are remote.<name>.<key>.
  const std::string prefix = "remote." + address + ".";
  std::string_view rest = *settings;
  while (!rest.empty()) {
    const auto end = rest.find('\0');
    const std::string_view record = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    const std::string_view key = record.substr(0, record.find('\n'));
    if (key.starts_with(prefix) && key.find('.', prefix.size()) == std::string_view::npos)
      return std::unexpected("the settings name a remote " + shown_address(address));
  }
  return {};
}

}  // namespace

std::expected<ScratchStore, std::string> ScratchStore::make(const fs::path& repo, const std::vector<std::string>& have) {
  auto objects = git_output(repo, {"rev-parse", "--path-format=absolute", "--git-path", "objects"});
  if (!objects) return std::unexpected(objects.error().message());
  // Alternates name one folder a line.
  const std::string borrowed = store_output_line(*objects);
  if (borrowed.empty() || borrowed.front() != '/' || borrowed.find('\n') != std::string::npos)
    return std::unexpected("the repository's object folder cannot be borrowed: " +
                           tivra_base::excerpt_text(borrowed, 256));
  auto format = git_output(repo, {"rev-parse", "--show-object-format"});
  if (!format) return std::unexpected(format.error().message());
  const std::string object_format = store_output_line(*format);
  if (object_format != "sha1" && object_format != "sha256")
    return std::unexpected("the repository's object format is unknown: " + tivra_base::excerpt_text(object_format, 64));

  auto folder = tivra_base::PrivateTempDir::create("tivra-deploy-remote-");
  if (!folder) return std::unexpected(folder.error().message());
  ScratchStore store(std::move(*folder));
  const fs::path dir = store.git_dir();
  // Not bare, so a read in the store's folder finds it even where the
  // user's settings refuse a bare repository that is not named outright.
  std::string config = "[core]\n\trepositoryformatversion = " + std::string(object_format == "sha1" ? "0" : "1") +
                       "\n\tbare = false\n\tlogAllRefUpdates = false\n";
  if (object_format != "sha1") config += "[extensions]\n\tobjectFormat = " + object_format + "\n";
  // Each commit the remote is told the store has, as a ref of its own,
  // sorted by name (and so by id).
  std::vector<std::string> ids;
  for (const auto& id : have)
    if (is_hex_sha(id)) ids.push_back(id);
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  std::string packed = "# pack-refs with: sorted \n";
  for (const auto& id : ids) packed += id + " refs/have/" + id + "\n";
  for (const auto& [name, text] : std::array<std::pair<fs::path, std::string>, 4>{{
           {dir / "HEAD", "ref: refs/heads/main\n"},
           {dir / "config", config},
           {dir / "objects" / "info" / "alternates", borrowed + "\n"},
           {dir / "packed-refs", packed},
       }})
    if (auto written = write_store_file(name, text); !written) return std::unexpected(written.error());
  for (const auto& folder : {dir / "objects" / "pack", dir / "refs" / "heads", dir / "refs" / "tags"})
    if (auto made = tivra_base::create_dirs(folder); !made) return std::unexpected(made.error().message());
  return store;
}

std::expected<std::vector<FetchedRef>, std::string> ScratchStore::fetch(const std::string& address) {
  if (auto as_given = store_fetches_as_given(folder_.path(), address); !as_given)
    return std::unexpected(as_given.error());
  const std::string space = fetched_space(fetches_++);
  std::vector<std::string> words = {"--git-dir=" + git_dir().string(), "--work-tree=" + folder_.path().string()};
  for (const auto setting : kStoreFetchSettings) {
    words.emplace_back("-c");
    words.emplace_back(setting);
  }
  for (std::string_view word : {"fetch", "--quiet", "--no-tags", "--no-write-fetch-head", "--no-recurse-submodules",
                                "--no-auto-maintenance", "--no-show-forced-updates", "--"})
    words.emplace_back(word);
  words.push_back(address);
  words.push_back("+refs/heads/*:" + space + "heads/*");
  words.push_back("+refs/tags/*:" + space + "tags/*");
  auto r = transport_git("git fetch", words, 1u << 20);
  if (!r) return std::unexpected(r.error().message());
  if (!r->success())
    return std::unexpected("git fetch exited " + r->status_text() + ": " +
                           tivra_base::excerpt_text(tivra_base::utf8::trim(tivra_base::utf8::lossy_decode(r->err))));
  auto listed = git_output(folder_.path(), {"for-each-ref", "--format=%(objectname) %(refname)", space});
  if (!listed) return std::unexpected(listed.error().message());
  std::vector<FetchedRef> refs;
  std::string_view rest = *listed;
  while (!rest.empty()) {
    const auto nl = rest.find('\n');
    const std::string_view line = rest.substr(0, nl);
    rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
    const auto blank = line.find(' ');
    if (blank == std::string_view::npos || !is_hex_sha(line.substr(0, blank)) ||
        !line.substr(blank + 1).starts_with(space))
      return std::unexpected(std::string("the fetched refs could not be read"));
    refs.push_back({std::string(line.substr(0, blank)), "refs/" + std::string(line.substr(blank + 1 + space.size()))});
  }
  return refs;
}

}  // namespace deploy
