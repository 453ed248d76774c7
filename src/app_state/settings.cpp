#include "app_state/settings.hpp"

#include <sys/stat.h>

#include <cstdlib>
#include <initializer_list>

#include "pair_store/database.hpp"
#include "tivra_base/env.hpp"
#include "tivra_base/utf8.hpp"
#include "tivra_modes/modes.hpp"

namespace app_state {

namespace {

namespace modes = rpc_engine::modes;

bool one_of(std::string_view value, std::initializer_list<std::string_view> words) {
  for (auto w : words)
    if (value == w) return true;
  return false;
}

bool path_exists(const std::string& path) {
  struct stat st {};
  return !path.empty() && ::stat(path.c_str(), &st) == 0;
}

// The pair's setting when it is one of `words`, else the fallback.
std::string pair_word(const PairSettingReader& read, std::string_view pair_id, std::string_view key,
                      std::initializer_list<std::string_view> words, std::string_view fallback) {
  std::optional<std::string> value;
  if (read) value = read(pair_id, key);
  if (value && one_of(*value, words)) return *value;
  return std::string(fallback);
}

}  // namespace

bool is_allowed_setting_key(std::string_view key) {
  return one_of(key, {"claude_mode", "reviewer_mode", "approval_mode", "owner_user_id", "autodeploy_mode",
                      "kill_switch_mode"});
}

bool is_allowed_setting_value(std::string_view key, std::string_view value) {
  if (key == "claude_mode") return one_of(value, {"tiv", "raw"});
  if (key == "reviewer_mode") return one_of(value, {"manual", "single", "triple"});
  if (key == "approval_mode") return one_of(value, {"standard", "assisted", "full_auto"});
  if (key == "owner_user_id") return !tivra_base::utf8::trim(value).empty();
  if (key == "autodeploy_mode") return one_of(value, {"off", "review_then_deploy"});
  if (key == "kill_switch_mode") return one_of(value, {"on", "off", "auto", "recommend"});
  return false;
}

std::optional<std::string> write_mode_file_for_key(std::string_view key, std::string_view value) {
  const modes::ModeFile* row = nullptr;
  if (key == "kill_switch_mode") row = &modes::KILL_SWITCH_MODE;
  else if (key == "approval_mode") row = &modes::APPROVAL_MODE;
  else if (key == "reviewer_mode") row = &modes::REVIEWER_MODE;
  if (!row) return std::nullopt;
  auto written = row->write(value);
  if (!written) return written.error();
  return std::nullopt;
}

std::string master_kill_switch_path() {
  if (const char* v = std::getenv("TIVRA_MASTER_KILL_SWITCH_PATH")) return v;
  auto home = tivra_base::env_get("HOME");
  return ((home ? std::filesystem::path(*home) : std::filesystem::path(".")) / ".claude" / "kill_switch").string();
}

tivra_base::Json settings_modes_response(const PairSettingReader& read_setting, std::string_view pair_id) {
  std::string autodeploy = pair_word(read_setting, pair_id, "autodeploy_mode", {"review_then_deploy", "off"}, "off");
  std::string kill_file_word = modes::KILL_SWITCH_MODE.read();
  bool tripped = path_exists(modes::kill_switch_auto_trip_path().string()) || path_exists(master_kill_switch_path());
  std::string state = "off";
  if (kill_file_word == "on") state = "active";
  else if (kill_file_word == "auto") state = tripped ? "active" : "armed";
  else if (kill_file_word == "recommend") state = "armed";

  tivra_base::Json reply = tivra_base::Json::object();
  reply["approval_mode"] = modes::APPROVAL_MODE.read();
  reply["reviewer_mode"] = modes::REVIEWER_MODE.read();
  reply["kill_switch_mode"] = pair_word(read_setting, pair_id, "kill_switch_mode", {"off", "recommend", "auto"}, "auto");
  reply["claude_mode"] = pair_word(read_setting, pair_id, "claude_mode", {"tiv", "raw"}, "tiv");
  reply["autodeploy_mode"] = autodeploy;
  reply["kill_switch_active"] = state == "active";
  reply["kill_switch_state"] = state;
  return reply;
}

tivra_base::Json settings_modes_response(pair_store::Database& store, std::string_view pair_id) {
  PairSettingReader read = [&store](std::string_view pair, std::string_view key) -> std::optional<std::string> {
    auto value = store.get_setting(pair, key);
    if (!value) return std::nullopt;
    return *value;
  };
  return settings_modes_response(read, pair_id);
}

}  // namespace app_state
