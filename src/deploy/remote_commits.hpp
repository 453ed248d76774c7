#pragma once
// What the remote already has, as the remote itself says. A push adds to
// the remote every commit that no ref the remote advertises reaches,
// whatever this repository's remote-tracking refs say: they are its own
// notes, which update-ref writes at will, which outlive a branch deleted
// on the remote and which lag behind a remote whose branches moved since
// the last fetch. So the commits a push carries are told from the remote's
// own refs, fetched as the push goes (deploy::ScratchStore): from each
// address it goes to, by the user's own transport, into a store of the
// deploy's own, so that even tips this repository never fetched bound the
// range while nothing is written in the repository.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "deploy/checks.hpp"
#include "deploy/scratch_store.hpp"

namespace deploy {

struct RemoteHoldings {
  // The id `refs/heads/<branch>` is at, the same on every address; nothing
  // where no address has the branch.
  std::optional<std::string> branch_tip;
  // The commits at the tips of the branches and tags every address
  // advertises (a tag as the commit it names), sorted: only what those
  // reach is already the remote's, and so left out of a push's review.
  // Leaving out only what every address has keeps each commit that any of
  // them is sent.
  std::vector<std::string> commits;
  // Where the commits this repository lacks were fetched to: reads of the
  // range borrow its objects (store.objects()) for as long as it lives.
  ScratchStore store;
};

// Asks each of `addresses` what it has, fetching its branches and tags.
// Fails, saying why, when an address could not be asked (or the fetch,
// given it, would ask elsewhere), or the addresses hold the branch at
// different commits.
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
