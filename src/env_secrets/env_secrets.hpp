#pragma once
// The secrets and tokens this program reads from its own environment, each
// named once here: every reader takes its variable's name from this header,
// the terminal keeps every name of `withheld_from_tabs` out of the tmux
// server it starts, and no run of the agent's program gets them either, so
// no shell or agent inherits what the deployment configured for the
// program. Each name is a string literal, so
// its data() is a C string.
#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace env_secrets {

inline constexpr std::string_view SLACK_CLIENT_SECRET = "TIVRA_SLACK_CLIENT_SECRET";
inline constexpr std::string_view GH_APP_CLIENT_SECRET = "TIVRA_GH_APP_CLIENT_SECRET";
inline constexpr std::string_view PUSH_APPROVAL_TOKEN = "TIVRA_PUSH_APPROVAL_TOKEN";
inline constexpr std::string_view ADMIN_TOKEN = "TIVRA_ADMIN_TOKEN";
inline constexpr std::string_view UPLOAD_TOKEN = "TIVRA_CONV_TOKEN";

inline constexpr std::array<std::string_view, 5> SECRETS = {SLACK_CLIENT_SECRET, GH_APP_CLIENT_SECRET,
                                                            PUSH_APPROVAL_TOKEN, ADMIN_TOKEN, UPLOAD_TOKEN};

// Settings only tests give: the switch that makes both programs honour test
// paths and endpoints (every path and endpoint override it gates is inert
// without it), the tmux program seam, and the settings that force a probe's
// answer or shorten a deadline.
inline constexpr std::array<std::string_view, 11> TEST_ONLY = {
    "TIVRA_GATE_TEST_PATHS",         "TIVRA_TMUX_BIN",
    "TIVRA_REVIEWER_LEG_TIMEOUT_MS", "TIVRA_UPDATE_GOLDEN",
    "TIVRA_PREFLIGHT_FORCE_ONLINE",  "TIVRA_PREFLIGHT_FORCE_OS",
    "TIVRA_PREFLIGHT_FORCE_DISK_FREE", "TIVRA_PREFLIGHT_FORCE_KEYCHAIN",
    "TIVRA_KILL_SWITCH_WATCHER_FORCE", "TIVRA_WEBVIEW_SOFTWARE",
    "TIVRA_WEBVIEW_DEVTOOLS"};

// SECRETS and TEST_ONLY: what no run of the agent's program may inherit
// from this program (given to tivra_llm_spawn::set_withheld_names at
// start-up).
std::vector<std::string> withheld_from_agents();
// What a terminal tab must not inherit: withheld_from_agents() and the
// names removed from every run of the agent's program
// (tivra_llm_spawn::strip_env_names, the agent's API key among them).
std::vector<std::string> withheld_from_tabs();

}  // namespace env_secrets
