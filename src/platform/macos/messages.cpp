#include "platform/messages.hpp"

namespace platform {

std::optional<MessagesPrograms> messages_programs() {
  return MessagesPrograms{"/usr/bin/defaults", "/usr/bin/osascript"};
}

}  // namespace platform
