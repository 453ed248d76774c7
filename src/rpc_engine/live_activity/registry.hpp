#pragma once
// The phone's live-activity tokens, one record per paired phone, kept in
// memory and mirrored to a 0600 token file so that a registration
// survives a restart. Also decides which terminal panes a record follows.
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tivra_base/json.hpp"

namespace rpc_engine::live_activity {

using Json = tivra_base::Json;

inline constexpr std::string_view kDefaultBundleId = "com.tivra.app";

struct ActivityTokens {
  std::optional<std::string> start_token;
  std::optional<std::string> activity_update_token;
  std::optional<std::string> session_label;
  std::optional<std::string> bundle_id;
  bool operator==(const ActivityTokens&) const = default;
};

// TIVRA_LA_TOKEN_FILE when set, else live_activity_tokens.json in the
// application data folder.
std::filesystem::path token_file_path();

class Registry {
 public:
  // Reads the file once; a missing or broken file gives an empty registry.
  explicit Registry(std::filesystem::path file);

  ActivityTokens register_tokens(const std::string& pair_id, const std::string& method, const Json& params);
  std::vector<std::pair<std::string, ActivityTokens>> all_registered() const;
  // Clears the pair's update token when it still equals `token`.
  void evict_update_token(const std::string& pair_id, const std::string& token);
  // Drops the registrations of every phone but the one paired now (every
  // one when none is paired): a phone unpaired, or paired before the
  // current one, is followed no more. They are not kept for a return: a
  // phone that pairs again registers again as it starts an activity.
  void keep_only(const std::optional<std::string>& paired);

 private:
  void persist() const;  // with mutex_ held

  std::filesystem::path file_;
  mutable std::mutex mutex_;
  std::vector<std::pair<std::string, ActivityTokens>> records_;
};

// The process-wide registry, created at its first use.
Registry& registry();

// Which panes a record follows (pane key: "<session>-<window index>").
bool is_aggregate(const ActivityTokens& tokens);
bool drives_pane(const ActivityTokens& tokens, std::string_view pane_key);

}  // namespace rpc_engine::live_activity
