#include "tivra_classifier/owner_config.hpp"

#include <array>
#include "tivra_base/computer_word.hpp"

namespace tivra_classifier::owner_config {

std::string_view vendor_api_host() { return "api.anthropic.com"; }

std::string_view slack_webhook_host() { return "hooks.slack.com"; }

std::string_view owner_label_prefix() { return "com.korvend."; }

std::span<const LaunchctlService> launchctl_services() {
  static constexpr std::array<LaunchctlService, 18> rows{{
      {"tivra.desktop", "the Tivra app on your " TIVRA_COMPUTER},
      {"tivra.relay", "the helper that links your " TIVRA_COMPUTER " to your phone"},
      {"tivra.cardserver", "the helper that holds your approval cards"},
      {"tivra.watchdog", "the helper that restarts Tivra if it stops"},
      {"tivra.keepawake", "the helper that keeps your " TIVRA_COMPUTER " awake"},
      {"tivra.updater", "the helper that keeps Tivra up to date"},
      {"tivra.runaway", "the helper that watches for runaway work"},
      {"memory.bridge", "the helper that gives Claude its memory"},
      {"memory.server", "the memory server Claude uses"},
      {"claude.update", "the daily update of Claude's program"},
      {"backup", "the backup of your work"},
      {"backup.nightly", "the nightly backup of your work"},
      {"metrics", "the helper that collects your " TIVRA_COMPUTER "'s health numbers"},
      {"metrics.collector", "the helper that records usage numbers"},
      {"printer.monitor", "the helper that watches your 3D printer"},
      {"tmux", "the helper that keeps Claude's terminal windows alive"},
      {"sync", "the helper that syncs your files"},
      {"cleanup", "the helper that tidies up old files"},
  }};
  return rows;
}

}  // namespace tivra_classifier::owner_config
