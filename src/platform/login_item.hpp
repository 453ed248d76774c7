#pragma once
// Starting the desktop program when the user logs in.
#include <expected>
#include <filesystem>
#include <string>

namespace platform {

// Registers the program to start at login, replacing any earlier entry.
// The error is a text for the user.
std::expected<void, std::string> register_login_item();
#if defined(__linux__)
// Registers `program` (the installed program, or why it cannot be told).
std::expected<void, std::string> register_login_item_for(
    const std::expected<std::filesystem::path, std::string>& program);
#endif
// Removes that entry; succeeds when there was none.
std::expected<void, std::string> unregister_login_item();

}  // namespace platform
