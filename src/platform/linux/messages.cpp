#include "platform/messages.hpp"

namespace platform {

// No Messages app here: the pairing link cannot be sent this way.
std::optional<MessagesPrograms> messages_programs() { return std::nullopt; }

}  // namespace platform
