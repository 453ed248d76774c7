#pragma once
// Values the owner of an installation sets: which hosts mean "the coding
// agent vendor's API" and "Slack's incoming webhooks", and the owner's own
// background services shown by name on cards. One place, sensible defaults.
#include <span>
#include <string_view>

namespace tivra_classifier::owner_config {

// Host name of the coding agent vendor's API (direct calls are catastrophes).
std::string_view vendor_api_host();
// Host name of Slack's incoming-webhook service.
std::string_view slack_webhook_host();
// Prefix of the owner's own launch-agent labels.
std::string_view owner_label_prefix();

struct LaunchctlService {
  std::string_view label;   // label name with the "com.<owner>." / "com." prefixes removed
  std::string_view phrase;  // plain words, beginning "the "
};
// The owner's background services, by label name.
std::span<const LaunchctlService> launchctl_services();

}  // namespace tivra_classifier::owner_config
