#pragma once
// Where a reviewed push goes: the addresses the remote's name stands for
// when the review runs, as git resolves them (its push URLs, else its URL,
// after the owner's URL rewrites). The owner and the reviewers are shown
// them without credentials; the push by the remote's name goes ahead only
// while the name still stands for exactly them.
#include <filesystem>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "deploy/checks.hpp"

namespace deploy {

struct PushAddresses {
  std::vector<std::string> full;   // as git gave them, credentials and all: never shown or stored
  std::vector<std::string> shown;  // each without a URL's user and password or a token
  std::string pin;                 // a digest of `full`, stored in their place
};

// `git remote get-url --push --all <remote>` through a reading git. Fails
// for a remote git does not know, and for an address that could be taken
// for an option or holds a control character (a card could not show it).
std::expected<PushAddresses, DeployError> read_push_addresses(const std::filesystem::path& repo,
                                                              const std::string& remote);

// An address as a card shows it.
std::string shown_address(std::string_view address);

}  // namespace deploy
