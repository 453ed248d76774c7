#include "deploy/remote_commits.hpp"

#include <algorithm>
#include <iterator>
#include <string_view>

#include "deploy/deploy.hpp"
#include "deploy/push_address.hpp"
#include "tivra_base/log.hpp"
#include "tivra_base/log_text.hpp"
#include "tivra_base/utf8.hpp"

namespace deploy {
namespace fs = std::filesystem;

namespace {

// The longest ref listing read from a remote: a host that advertises the
// head of every pull request may list hundreds of thousands of refs.
constexpr std::size_t kRefListingCap = 64u << 20;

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

// One address's answer: the ids of its refs, sorted and each once, and
// where its branch is.
struct AddressRefs {
  std::vector<std::string> ids;
  std::optional<std::string> branch_tip;
};

// ls-remote's "<id>\t<ref>" lines; of them only the branches and tags
// count as what the remote has. Other refs may be hidden from a push
// (GitHub's pull-request heads are), so it would send their commits again,
// and they are no content the remote's owner put there: a new branch
// built on someone's pull request has all of it read. A tag's peeled line
// ("<ref>^{}") is ls-remote's own reading of the tag, not a ref the push
// is told of. Nothing when a line has another form.
std::optional<AddressRefs> parsed_ref_listing(std::string_view listing, const std::string& branch_ref) {
  AddressRefs out;
  while (!listing.empty()) {
    const std::string_view line = take_listing_line(listing);
    const auto tab = line.find('\t');
    if (tab == std::string_view::npos || tab + 1 == line.size() || !is_hex_sha(line.substr(0, tab)))
      return std::nullopt;
    const std::string_view id = line.substr(0, tab);
    const std::string_view ref = line.substr(tab + 1);
    if (ref.ends_with("^{}") || !(ref.starts_with("refs/heads/") || ref.starts_with("refs/tags/"))) continue;
    out.ids.emplace_back(id);
    if (ref == branch_ref) out.branch_tip = std::string(id);
  }
  out.ids = sorted_unique_ids(std::move(out.ids));
  return out;
}

// Whether ls-remote, given `address`, asks that address and nothing else.
// It takes what it is given for the name of a remote first, and rewrites
// an address by the settings' url.<base>.insteadOf, while the push goes to
// the address exactly as git listed it, rewrites done: one rewritten again,
// or named like a remote of the settings (whose own URL, upload program
// and helper ls-remote would then use), would be answered from elsewhere
// than the push goes, and by a program the push does not run.
std::expected<void, std::string> asked_as_listed(const fs::path& repo, const std::string& address) {
  auto asked = git_output(repo, {"ls-remote", "--get-url", "--", address});
  if (!asked) return std::unexpected(asked.error().message());
  if (*asked != address + "\n")
    return std::unexpected("the settings would have " + shown_address(address) + " asked at " +
                           shown_address(tivra_base::utf8::trim(*asked)));
  auto settings = git_output(repo, {"config", "-z", "--list"});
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

// What `address` advertises, asked as the push asks it; otherwise why not.
std::expected<AddressRefs, std::string> refs_advertised_by(const fs::path& repo, const std::string& address,
                                                           const std::string& branch_ref) {
  if (auto as_listed = asked_as_listed(repo, address); !as_listed) return std::unexpected(as_listed.error());
  auto r = transport_git("git ls-remote", {"-C", repo.string(), "ls-remote", "--", address}, kRefListingCap);
  if (!r) return std::unexpected(r.error().message());
  if (!r->success())
    return std::unexpected("git ls-remote exited " + r->status_text() + ": " +
                           std::string(tivra_base::utf8::trim(tivra_base::utf8::lossy_decode(r->err))));
  if (r->out_truncated) return std::unexpected(std::string("more refs than a listing holds"));
  auto refs = parsed_ref_listing(r->out, branch_ref);
  if (!refs) return std::unexpected(std::string("git ls-remote answered in another form"));
  return std::move(*refs);
}

// Of `ids`, the commits this repository holds, each tag as the commit it
// names (as git's walk reads a tag left out): an id it lacks, the push
// cannot leave out either. Read as stored: a partial clone fetches nothing.
std::expected<std::vector<std::string>, DeployError> commits_held_here(const fs::path& repo,
                                                                       const std::vector<std::string>& ids) {
  if (ids.empty()) return std::vector<std::string>();
  std::string asked;
  for (const auto& id : ids) asked += id + "^{commit}\n";
  auto listed = git_output(repo, {"cat-file", "--batch-check=%(objectname) %(objecttype)"}, asked);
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

}  // namespace

std::expected<RemoteHoldings, std::string> ask_remote_holdings(const fs::path& repo,
                                                               const std::vector<std::string>& addresses,
                                                               const std::string& branch) {
  if (addresses.empty()) return std::unexpected(std::string("no address to ask"));
  const std::string branch_ref = "refs/heads/" + branch;
  std::optional<AddressRefs> common;
  for (const auto& address : addresses) {
    auto refs = refs_advertised_by(repo, address, branch_ref);
    if (!refs) return std::unexpected(refs.error());
    if (!common) {
      common = std::move(*refs);
      continue;
    }
    if (refs->branch_tip != common->branch_tip)
      return std::unexpected("its addresses hold " + branch + " at different commits");
    std::vector<std::string> both;
    std::set_intersection(common->ids.begin(), common->ids.end(), refs->ids.begin(), refs->ids.end(),
                          std::back_inserter(both));
    common->ids = std::move(both);
  }
  auto held = commits_held_here(repo, common->ids);
  if (!held) return std::unexpected(held.error().message());
  return RemoteHoldings{std::move(common->branch_tip), std::move(*held)};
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
  auto beyond = git_output(repo, {"rev-list", "-n", "1", "--stdin"}, walk + left_out(has->commits));
  if (!beyond) return std::unexpected(beyond.error());
  if (!tivra_base::utf8::trim(*beyond).empty())
    return std::unexpected(git_error(remote + " no longer has every commit the review took it to have; nothing pushed"));
  return {};
}

}  // namespace deploy
