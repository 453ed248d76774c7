#include "platform/sleep_settings.hpp"

namespace platform {

std::optional<SleepSettingsOutput> read_sleep_settings() { return std::nullopt; }

}  // namespace platform
