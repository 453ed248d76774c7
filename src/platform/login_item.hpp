#pragma once
// Starting the desktop program when the user logs in.
#include <expected>
#include <string>

namespace platform {

// Registers the program to start at login, replacing any earlier entry.
// The error is a text for the user.
std::expected<void, std::string> register_login_item();
// Removes that entry; succeeds when there was none.
std::expected<void, std::string> unregister_login_item();

}  // namespace platform
