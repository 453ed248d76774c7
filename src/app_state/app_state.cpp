#include "app_state/app_state.hpp"

#include <atomic>
#include <cstdlib>

#include "app_state/paths.hpp"
#include "keystore/keystore.hpp"
#include "tivra_base/files.hpp"
#include "tivra_base/log.hpp"

namespace app_state {

std::expected<std::shared_ptr<AppState>, std::string> AppState::build() {
  auto keypair = keystore::load_or_create_keypair();
  if (!keypair) return std::unexpected("keystore must be readable at startup: " + keypair.error().message());

  // sessions.db holds sealed credentials: its folder is private.
  const auto dir = data_dir_for_db();
  if (auto made = tivra_base::ensure_private_dir(dir); !made)
    tivra_base::log_line("[tivra] sessions_db_path: create_dir_all(" + dir.string() +
                         ") failed: " + made.error().message());
  auto db = pair_store::Database::open(dir / "sessions.db");
  if (!db) return std::unexpected("sessions.db must be openable at startup: " + db.error().message());

  auto state = std::shared_ptr<AppState>(new AppState{
      .keypair = std::move(*keypair),
      .pair_session = {},
      .relay_handle = {},
      .pair_store = std::move(*db),
      .monitor = monitor::Monitor::from_host(),
  });
  build_shared_parts(*state);
  return state;
}

namespace {
// Set once the one state exists, for callers that must not build it.
std::atomic<AppState*> g_built{nullptr};
}  // namespace

const std::shared_ptr<AppState>& LazyState::get() const {
  static const std::shared_ptr<AppState> instance = [] {
    auto built = AppState::build();
    if (!built) {
      tivra_base::log_line(built.error());
      std::exit(1);
    }
    return std::move(*built);
  }();
  g_built.store(instance.get());
  return instance;
}

AppState* LazyState::if_built() const { return g_built.load(); }

}  // namespace app_state
