#include "deploy/remote_commits.hpp"

#include <algorithm>
#include <iterator>
#include <string_view>

#include "deploy/deploy.hpp"
#include "tivra_base/log.hpp"
#include "tivra_base/log_text.hpp"
#include "tivra_base/utf8.hpp"

namespace deploy {
namespace fs = std::filesystem;

namespace {

std::vector<std::string> sorted_unique_ids(std::vector<std::string> ids) {
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  return ids;
}

// The line `rest` begins with, taken off it.
std::string_view take_listing_line(std::string_view& rest) {
  const auto nl = rest.find('\n');
  const std::string_view line = rest.substr(0, nl);
  rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
  return line;
}

// One address's answer: the ids of its branches and tags, sorted and each
// once, and where its branch is. Other refs may be hidden from a push
// (GitHub's pull-request heads are), so it would send their commits again,
// and they are no content the remote's owner put there: a new branch built
// on someone's pull request has all of it read. The fetch asks for no
// other.
struct AddressRefs {
  std::vector<std::string> ids;
  std::optional<std::string> branch_tip;
};

AddressRefs address_refs_of(const std::vector<FetchedRef>& refs, const std::string& branch_ref) {
  AddressRefs out;
  for (const auto& ref : refs) {
    out.ids.push_back(ref.id);
    if (ref.name == branch_ref) out.branch_tip = ref.id;
  }
  out.ids = sorted_unique_ids(std::move(out.ids));
  return out;
}

// Of `ids`, the commits there are, each tag as the commit it names (as
// git's walk reads a tag left out), in this repository or, when one is
// named, the objects it borrows. Read as stored: a partial clone fetches
// nothing.
std::expected<std::vector<std::string>, DeployError> commits_held_here(const fs::path& repo,
                                                                       const std::vector<std::string>& ids,
                                                                       const fs::path& borrowed_objects = {}) {
  if (ids.empty()) return std::vector<std::string>();
  std::string asked;
  for (const auto& id : ids) asked += id + "^{commit}\n";
  auto listed =
      git_output(repo, {"cat-file", "--batch-check=%(objectname) %(objecttype)"}, asked, borrowed_objects);
  if (!listed) return std::unexpected(listed.error());
  std::vector<std::string> commits;
  std::string_view rest = *listed;
  while (!rest.empty()) {
    const std::string_view line = take_listing_line(rest);
    const auto space = line.find(' ');
    if (space != std::string_view::npos && line.substr(space + 1) == "commit" && is_hex_sha(line.substr(0, space)))
      commits.emplace_back(line.substr(0, space));
  }
  return sorted_unique_ids(std::move(commits));
}

// The commits this repository's refs name: what a fetch tells the remote
// it already has, so that only what it lacks comes.
std::expected<std::vector<std::string>, DeployError> commits_of_own_refs(const fs::path& repo) {
  auto listed = git_output(repo, {"for-each-ref", "--format=%(objectname)"});
  if (!listed) return std::unexpected(listed.error());
  std::vector<std::string> ids;
  std::string_view rest = *listed;
  while (!rest.empty()) {
    const std::string_view line = take_listing_line(rest);
    if (is_hex_sha(line)) ids.emplace_back(line);
  }
  return commits_held_here(repo, sorted_unique_ids(std::move(ids)));
}

}  // namespace

std::expected<RemoteHoldings, std::string> ask_remote_holdings(const fs::path& repo,
                                                               const std::vector<std::string>& addresses,
                                                               const std::string& branch) {
  if (addresses.empty()) return std::unexpected(std::string("no address to ask"));
  auto have = commits_of_own_refs(repo);
  if (!have) return std::unexpected(have.error().message());
  auto store = ScratchStore::make(repo, *have);
  if (!store) return std::unexpected(store.error());
  const std::string branch_ref = "refs/heads/" + branch;
  std::optional<AddressRefs> common;
  for (const auto& address : addresses) {
    auto fetched = store->fetch(address);
    if (!fetched) return std::unexpected(fetched.error());
    AddressRefs refs = address_refs_of(*fetched, branch_ref);
    if (!common) {
      common = std::move(refs);
      continue;
    }
    if (refs.branch_tip != common->branch_tip)
      return std::unexpected("its addresses hold " + branch + " at different commits");
    std::vector<std::string> both;
    std::set_intersection(common->ids.begin(), common->ids.end(), refs.ids.begin(), refs.ids.end(),
                          std::back_inserter(both));
    common->ids = std::move(both);
  }
  auto held = commits_held_here(repo, common->ids, store->objects());
  if (!held) return std::unexpected(held.error().message());
  return RemoteHoldings{std::move(common->branch_tip), std::move(*held), std::move(*store)};
}

std::string left_out(const std::vector<std::string>& commits) {
  std::string lines;
  for (const auto& commit : commits) lines += "^" + commit + "\n";
  return lines;
}

std::expected<void, DeployError> remote_still_has(const fs::path& repo, const std::string& remote,
                                                  const std::vector<std::string>& addresses, const std::string& branch,
                                                  const std::vector<std::string>& boundary) {
  if (boundary.empty()) return {};
  std::string walk;
  for (const auto& commit : boundary) {
    if (!is_hex_sha(commit)) return std::unexpected(rejected("the reviewed range is not bounded by commit ids"));
    walk += commit + "\n";
  }
  auto has = ask_remote_holdings(repo, addresses, branch);
  if (!has) {
    tivra_base::logf("[tivra-deploy] {} could not be asked which commits it has: {}", remote,
                     tivra_base::clip_log_text(has.error()));
    return std::unexpected(git_error(remote + " could not be asked which commits it has; nothing pushed"));
  }
  auto beyond = git_output(repo, {"rev-list", "-n", "1", "--stdin"}, walk + left_out(has->commits), has->store.objects());
  if (!beyond) return std::unexpected(beyond.error());
  if (!tivra_base::utf8::trim(*beyond).empty())
    return std::unexpected(git_error(remote + " no longer has every commit the review took it to have; nothing pushed"));
  return {};
}

}  // namespace deploy
