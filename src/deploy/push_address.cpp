#include "deploy/push_address.hpp"

#include <algorithm>

#include "deploy/deploy.hpp"
#include "tivra_base/encoding.hpp"
#include "tivra_base/secret_text.hpp"
#include "tivra_risk_classifier/git_push.hpp"

namespace deploy {

std::string shown_address(std::string_view address) {
  return tivra_base::scrub_secrets(tivra_risk_classifier::location_as_shown(address));
}

std::expected<PushAddresses, DeployError> read_push_addresses(const std::filesystem::path& repo,
                                                              const std::string& remote) {
  auto listed = git_output(repo, {"remote", "get-url", "--push", "--all", remote});
  if (!listed) return std::unexpected(listed.error());
  PushAddresses out;
  out.pin = tivra_base::sha256_hex(*listed);
  std::string_view rest = *listed;
  while (!rest.empty()) {
    const auto nl = rest.find('\n');
    const std::string_view address = rest.substr(0, nl);
    rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
    const bool control = std::any_of(address.begin(), address.end(), [](char c) {
      return static_cast<unsigned char>(c) < 0x20 || c == 0x7f;
    });
    if (address.empty() || address.front() == '-' || control)
      return std::unexpected(git_error("the push address of " + remote + " cannot be shown as it is: " +
                                       tivra_base::dump_compact(tivra_base::Json(shown_address(address)))));
    out.full.emplace_back(address);
    out.shown.push_back(shown_address(address));
  }
  if (out.full.empty()) return std::unexpected(git_error(remote + " names no push address"));
  return out;
}

}  // namespace deploy
