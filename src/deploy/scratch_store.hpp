#pragma once
// A git repository of the deploy's own, for what a remote has. It lives in
// a private temporary folder and borrows the user's repository's objects
// (its alternates name that repository's object folder), so a fetch into it
// brings only what the repository lacks and writes nothing at all in the
// repository: no object, ref, FETCH_HEAD or lock. Reads of the repository
// see what was fetched by borrowing the store's objects in turn
// (tivra_base::reading_git::Options::borrowed_objects). The store goes,
// with everything in it, when its object does, however the deploy ended.
#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "tivra_base/files.hpp"

namespace deploy {

// A branch or tag as a remote advertised it.
struct FetchedRef {
  std::string id;
  std::string name;  // refs/heads/<branch> or refs/tags/<tag>
};

class ScratchStore {
 public:
  // A store beside `repo` (its object folder and object format), which
  // tells a remote it already has what the commits `have` reach.
  static std::expected<ScratchStore, std::string> make(const std::filesystem::path& repo,
                                                       const std::vector<std::string>& have);

  // Every branch and tag `address` advertises, fetched into the store the
  // way the push goes: to that address exactly as given (a store whose
  // settings would rewrite it, or take it for a remote's name, fetches
  // nothing), by the user's own transport, ssh command and credential
  // helpers, under the deploy's deadline with its output capped. Nothing
  // else runs: no hook, no maintenance, no submodule's fetch, no listing
  // of the repository's refs by a program the settings name. Fails saying
  // why.
  std::expected<std::vector<FetchedRef>, std::string> fetch(const std::string& address);

  // The store's object folder, for reads of the repository to borrow.
  std::filesystem::path objects() const { return git_dir() / "objects"; }

 private:
  explicit ScratchStore(tivra_base::PrivateTempDir folder) : folder_(std::move(folder)) {}
  std::filesystem::path git_dir() const { return folder_.path() / ".git"; }

  tivra_base::PrivateTempDir folder_;
  std::size_t fetches_ = 0;
};

}  // namespace deploy
