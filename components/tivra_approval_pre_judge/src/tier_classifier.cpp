// The pre-judge's view of the shared trust classifier.
#include "tivra_approval_pre_judge/pre_judge.hpp"
#include "tivra_base/utf8.hpp"
#include "tivra_classifier/classifier.hpp"

namespace tivra_approval_pre_judge {

namespace {

TierVerdict tier_of_call(const std::string& tool_name, const tivra_base::Json& tool_input,
                         const std::string& command_text, bool untrusted_workspace,
                         const std::filesystem::path& call_folder, std::span<const std::string> tool_server_folders) {
  const std::string folder = tivra_base::utf8::lossy_decode(call_folder.native());
  auto [verdict, reason] = tivra_classifier::classifier::classify_with_trust(
      tool_name, tool_input, command_text, untrusted_workspace, folder, tool_server_folders);
  return TierVerdict{tivra_classifier::tier_index(verdict.tier), std::move(reason), verdict.owner_only,
                     verdict.carries_secret};
}

}  // namespace

TierVerdict classify_tier(const std::string& tool_name, const tivra_base::Json& tool_input,
                          const std::string& command_text, bool untrusted_workspace,
                          const std::filesystem::path& call_folder) {
  return tier_of_call(tool_name, tool_input, command_text, untrusted_workspace, call_folder, {});
}

TierClassifier classify_tier_with_tool_servers_in(std::vector<std::string> tool_server_folders) {
  return [servers = std::move(tool_server_folders)](const std::string& tool_name, const tivra_base::Json& tool_input,
                                                     const std::string& command_text, bool untrusted_workspace,
                                                     const std::filesystem::path& call_folder) {
    return tier_of_call(tool_name, tool_input, command_text, untrusted_workspace, call_folder, servers);
  };
}

}  // namespace tivra_approval_pre_judge
