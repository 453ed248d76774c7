#pragma once
// Sending the pairing link to the user's own iPhone through Messages: the
// iCloud handle comes from `defaults read MobileMeAccounts Accounts`, the
// message is sent by a short AppleScript run with `osascript`.
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "platform/messages.hpp"

namespace pairing {

inline constexpr std::string_view kNoICloudText =
    "couldn't find your iCloud Apple ID — sign into iCloud in System Settings, or use Email instead";
inline constexpr std::string_view kMessagesDeniedText =
    "Messages access denied. Open System Settings → Privacy & Security → Automation, find Tivra, and enable "
    "Messages.";
inline constexpr std::string_view kMessagesFailedText =
    "Couldn't send the link via Messages — see Console.app (filter: tivra) for details, or use Email instead.";

// The AppleScript: argument 1 is the handle, argument 2 the text to send.
std::string_view imessage_script();

// The first "AccountID = …" line's value, unquoted; nothing without one.
std::optional<std::string> parse_icloud_handle(std::string_view defaults_output);

// Runs `defaults`; nothing when it cannot run, fails, or names no account.
std::optional<std::string> resolve_icloud_handle(const std::optional<platform::MessagesPrograms>& programs);

// Sends `url` to the user's own iCloud handle. Blocks until osascript ends;
// run it off the window's main loop.
std::expected<void, std::string> send_imessage_pair_link(
    std::string_view url, const std::optional<platform::MessagesPrograms>& programs = platform::messages_programs());

}  // namespace pairing
