#pragma once
// What the phone and the window are shown about setup, for the life of the
// process: the phase, five steps, whether an agent session is ready, and
// the one blocker with the action that clears it. Also the rerun trigger
// that the phone and the connectivity watcher fire.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "onboarding/report.hpp"
#include "preflight/item.hpp"
#include "rpc_engine/router/router.hpp"
#include "tivra_base/json.hpp"

namespace setup_status {

struct StepStatus {
  std::string id;
  std::string label;
  std::string state;  // "installing", "reused", "done", "failed"
  std::string detail;
};

struct Blocker {
  std::string message;
  std::string action;  // "offline", "retry", "signin"
};

struct SetupStatus {
  bool ready = false;
  std::string phase;
  std::vector<StepStatus> steps;
  bool session_ready = false;
  std::optional<Blocker> blocker;
};

tivra_base::Json to_json(const SetupStatus& status);

void begin_setup();
void record_preflight(std::vector<preflight::PreflightItem> items);
void record_report(const onboarding::OnboardingReport& report);
SetupStatus build_status(bool session_ready);
// The words of a network problem; an integrity failure never reads so.
// Used only for failures whose step gave no cause.
bool looks_offline(std::string_view text);
// The current blocker is "offline" and stands on a failure whose cause is
// the network (or on the relay probe): what the connectivity-resume
// watcher may rerun setup for.
bool offline_blocker_pending();
// The account's sign-in as last read; `as_of` is claude_login::account_changes()
// taken before the read (the one-argument form takes it now).
void refresh_login_state(bool signed_in, std::uint64_t as_of);
void refresh_login_state(bool signed_in);
// Known signed in, with no sign-out or sign-in attempt since it was read.
bool login_known_signed_in();

void install_rerun_trigger(std::function<void()> callback);
// Calls the installed callback (outside the lock); nothing installed, or
// the program uninstalled: nothing happens.
void trigger_rerun();

// Whether a live agent tab exists; the terminal sessions module installs
// its probe at start-up (none installed: no session).
void set_session_probe(std::function<bool()> probe);

// setup.status: probes the session and, until known signed in, the
// agent's account; blocking.
tivra_base::Json status_reply_blocking();
boost::asio::awaitable<rpc_engine::RpcResult> handle_status();
// Installs the setup.status / setup.rerun route.
void install_setup_routes(rpc_engine::Handlers& handlers);

namespace testing {
void reset();
}  // namespace testing

}  // namespace setup_status
