#pragma once
// The window application's fixed configuration, packed into the program.
#include <string_view>

namespace window {

inline constexpr std::string_view PRODUCT_NAME = "Tivra";
inline constexpr std::string_view APP_VERSION = "0.1.0";
inline constexpr std::string_view BUNDLE_IDENTIFIER = "com.tivra.desktop.ride1";
inline constexpr std::string_view MAIN_WINDOW_LABEL = "main";
inline constexpr std::string_view MAIN_WINDOW_TITLE = "Tivra";
inline constexpr int WINDOW_WIDTH = 900;
inline constexpr int WINDOW_HEIGHT = 640;
inline constexpr int WINDOW_MIN_WIDTH = 720;
inline constexpr int WINDOW_MIN_HEIGHT = 480;
inline constexpr std::string_view START_PAGE = "index.html";
// The scheme the packed page is served under. "tivra" itself is the
// pairing link's scheme and must never be taken by the window.
inline constexpr std::string_view ASSET_SCHEME = "tivra-app";
inline constexpr std::string_view ASSET_HOST = "localhost";

// Addresses the page shows; the mail recipient of the pairing link can be
// set with TIVRA_PAIR_MAIL_TO (empty: the mail program asks).
inline constexpr std::string_view CLAUDE_INSTALL_SCRIPT_URL = "https://claude.ai/install.sh";
inline constexpr std::string_view CLAUDE_DOCS_URL = "https://docs.anthropic.com/en/docs/claude-code/";

}  // namespace window
