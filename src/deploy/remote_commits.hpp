#pragma once
// What the remote already has, as the remote itself says. A push sends
// every commit that no ref the remote advertises reaches, whatever this
// repository's remote-tracking refs say: they are its own notes, which
// update-ref writes at will and which outlive a branch deleted on the
// remote. So the commits a push carries are told from the remote's
// answer, asked as the push asks it: of each address it goes to, by the
// user's own transport (deploy::transport_git).
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "deploy/checks.hpp"

namespace deploy {

struct RemoteHoldings {
  // The id `refs/heads/<branch>` is at, the same on every address; nothing
  // where no address has the branch.
  std::optional<std::string> branch_tip;
  // The commits at the tips of the branches and tags every address
  // advertises (a tag as the commit it names) that this repository holds,
  // sorted: only what those reach is left out of a push's pack, and so out
  // of its review.
  // Leaving out only what every address has keeps each commit that any of
  // them is sent.
  std::vector<std::string> commits;
};

// Asks each of `addresses` (`git ls-remote`) what it has. Fails, saying
// why, when an address could not be asked (or ls-remote, given it, would
// ask elsewhere), answered past its bound or in another form than
// ls-remote's, or the addresses hold the branch at different commits.
std::expected<RemoteHoldings, std::string> ask_remote_holdings(const std::filesystem::path& repo,
                                                               const std::vector<std::string>& addresses,
                                                               const std::string& branch);

// The lines that leave `commits`, and what they reach, out of a walk that
// reads its revisions on standard input (`--stdin`).
std::string left_out(const std::vector<std::string>& commits);

// Whether what the remote has, asked now, still reaches each commit of
// `boundary` (ReviewedPush): a branch deleted on the remote since would
// have the push carry commits the reviewers were never shown. Fails,
// saying nothing was pushed, when it does not or cannot be told.
std::expected<void, DeployError> remote_still_has(const std::filesystem::path& repo, const std::string& remote,
                                                  const std::vector<std::string>& addresses, const std::string& branch,
                                                  const std::vector<std::string>& boundary);

}  // namespace deploy
