#pragma once
// Sending a text through the Mac's Messages app needs two of its programs:
// `defaults` (to find the signed-in iCloud account) and `osascript` (to
// drive Messages). Other systems have neither.
#include <filesystem>
#include <optional>

namespace platform {

struct MessagesPrograms {
  std::filesystem::path defaults;
  std::filesystem::path osascript;
};

// The programs on this system; nothing where Messages does not exist.
std::optional<MessagesPrograms> messages_programs();

}  // namespace platform
