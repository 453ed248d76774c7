#pragma once
// Everyday words for what a shell command does, for the card's intent.
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace tivra_risk_classifier {

std::optional<std::string> friendly_read_intent(std::string_view command);
std::string friendly_kill_target(std::string_view command);
// Lower-case start; the caller capitalises it.
std::string friendly_install_target(std::string_view command);
// The verb ("Start", "Stop", "Restart", "Change") and the target phrase.
std::pair<std::string, std::string> friendly_launchctl_target(std::string_view command);

}  // namespace tivra_risk_classifier
