// A phone's set-mode: an allow-listed setting stored for its pair, the
// three approval-related modes mirrored into their mode files.
#include "app_state/incoming_handler.hpp"
#include "pair_store/database.hpp"
#include "protocol/debug_text.hpp"
#include "tivra_base/log.hpp"
#include "tivra_base/log_text.hpp"

#if __has_include("app_state/settings.hpp")
#include "app_state/settings.hpp"
#define TIVRA_HAVE_SETTINGS_ALLOW 1
#endif

namespace app_state {

namespace debug = protocol::debug;

void IncomingHandler::handle_set_mode(const protocol::SealedPayload::SetMode& set_mode, const std::string& pair_id) {
  const std::string& key = set_mode.key;
  const std::string& value = set_mode.value;
#ifdef TIVRA_HAVE_SETTINGS_ALLOW
  if (!is_allowed_setting_key(key)) {
    tivra_base::logf("[tivra-relay] drop set-mode: key {} not in allowlist", tivra_base::clip_log_text(debug::quoted(key)));
    return;
  }
  if (!is_allowed_setting_value(key, value)) {
    tivra_base::logf("[tivra-relay] drop set-mode: value {} not valid for key {}",
                     tivra_base::clip_log_text(debug::quoted(value)), key);
    return;
  }
  if (auto failed = write_mode_file_for_key(key, value))
    tivra_base::logf("[tivra-relay] set-mode file mirror for {}={} failed: {}", key, debug::quoted(value), *failed);
#else
  // Without the settings allow-list nothing from the phone is stored.
  tivra_base::logf("[tivra-relay] drop set-mode: key {} not in allowlist", tivra_base::clip_log_text(debug::quoted(key)));
  return;
#endif
  auto& db = *state_->pair_store;
  if (auto stored = db.set_setting(pair_id, key, value); !stored) {
    tivra_base::logf("[tivra-relay] set_setting({}={}) failed: {}", key, value, stored.error().message());
    if (auto removed = db.delete_setting(pair_id, key); !removed)
      tivra_base::logf("[tivra-relay] delete_setting cleanup({}) also failed: {}", key, removed.error().message());
    return;
  }
  auto read = db.get_setting(pair_id, key);
  if (!read) {
    tivra_base::logf("[tivra-relay] set_setting readback for {} failed: {}", key, read.error().message());
  } else if (!*read) {
    tivra_base::logf("[tivra-relay] set_setting readback returned None for {}; wrote {}", key, debug::quoted(value));
  } else if (**read != value) {
    tivra_base::logf("[tivra-relay] set_setting readback mismatch for {}: wrote {}, read {}", key, debug::quoted(value),
                     debug::quoted(**read));
    if (auto removed = db.delete_setting(pair_id, key); !removed)
      tivra_base::logf("[tivra-relay] delete_setting after readback mismatch ({}) failed: {}", key,
                       removed.error().message());
  }
}

}  // namespace app_state
