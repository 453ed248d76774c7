#pragma once
// Every outside address both programs talk to, in one place: the
// environment override first, then the built-in default. An override is a
// whole base with its scheme (tests use http://127.0.0.1:<port>); plain
// http (and ws) is accepted only towards loopback hosts, so keys, tokens
// and sign-in codes never travel in the clear to another machine. A
// refused override is logged once per variable (its name, never its value)
// and the built-in address is used instead.
// Test-gated overrides are honoured only when TIVRA_GATE_TEST_PATHS is "1"
// (tivra_base::test_paths_enabled).
#include <string>
#include <string_view>

namespace tivra_endpoints {

// The built-in relay websocket (its path is "/ws").
inline constexpr std::string_view kBuiltinRelayWsUrl = "wss://relay.tivra.dev/ws";
// The relay's fixed approval-push address.
inline constexpr std::string_view kBuiltinPushApprovalUrl = "https://relay.tivra.app/push/approval";

// https to any host, http only to 127.0.0.0/8, localhost or [::1]; the
// whole authority must be that host (and a port): no user information.
bool usable_url(std::string_view url);
// The same rule for websockets: wss to any host, ws only to loopback.
bool usable_ws_url(std::string_view url);
// https to a named host, nothing else (links handed to us by a server).
bool https_url(std::string_view url);

// Relay websocket: TIVRA_RELAY_URL when set (even empty: no relay), else
// the built-in relay.
std::string relay_ws_url();
// Relay HTTPS base (device tokens, live-activity pushes, challenge):
// TIVRA_RELAY_BASE trimmed (blank means the default), trailing "/" dropped.
std::string relay_base();
// The same base with a trailing "/" kept as written (shown to the phone).
std::string relay_base_as_written();
// TIVRA_RELAY_HEALTH_URL, else the relay base + "/health".
std::string relay_health_url();
// The relay host name probed for reachability (fixed, never overridden).
std::string_view relay_default_host();
// TIVRA_PUSH_APPROVAL_URL (test-gated), else the relay's push address.
std::string push_approval_url();

std::string openai_base();        // TIVRA_OPENAI_BASE_URL
std::string gemini_base();        // TIVRA_GEMINI_BASE_URL
std::string perplexity_base();    // TIVRA_PERPLEXITY_BASE_URL
std::string elevenlabs_base();    // TIVRA_ELEVENLABS_BASE_URL
std::string claude_usage_base();  // TIVRA_CLAUDE_USAGE_BASE_URL
std::string github_api_base();    // TIVRA_GITHUB_API_BASE_URL
std::string github_web_base();    // TIVRA_GITHUB_WEB_BASE_URL
// TIVRA_GITHUB_HEALTH_URL when set (even empty), else the API base + "/zen".
std::string github_health_url();
std::string google_auth_base();      // TIVRA_GOOGLE_AUTH_BASE_URL
std::string google_token_base();     // TIVRA_GOOGLE_TOKEN_BASE_URL
std::string google_userinfo_base();  // TIVRA_GOOGLE_USERINFO_BASE_URL
// TIVRA_DOCS_API_BASE trimmed when not blank, else the Docs API's
// documents collection.
std::string docs_api_base();
std::string slack_base();  // TIVRA_SLACK_BASE_URL
// TIVRA_UPDATE_FEED_URL when set (even empty), else the maker's feed.
std::string update_feed_url();
std::string download_base();       // TIVRA_DOWNLOAD_BASE_URL, test-gated
std::string_view download_host();  // the maker's download host name (fixed)
// The managed Python's release host: TIVRA_DOWNLOAD_BASE_URL (test-gated),
// else GitHub's web host.
std::string python_download_base();
std::string install_script_url();  // TIVRA_INSTALL_SCRIPT_URL, test-gated
std::string support_base();        // TIVRA_SUPPORT_BASE_URL, test-gated

// Trailing "/" characters removed.
std::string without_trailing_slashes(std::string base);

}  // namespace tivra_endpoints
