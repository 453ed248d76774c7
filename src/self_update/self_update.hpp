#pragma once
// The weekly question to the maker's update feed: is there a newer release
// of this program? Nothing is downloaded or installed; the outcome goes to
// a process-wide status record the window reads, and a newer release also
// raises the "tivra-update-available" event.
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "tivra_base/json.hpp"

namespace self_update {

inline constexpr std::string_view kCurrentVersion = "0.1.0";
inline constexpr std::string_view kChannel = "stable";

struct UpdateCheckState {
  std::optional<std::uint64_t> last_check_at;
  std::optional<std::string> last_status;  // "update_available", "up_to_date", "skip", "fail"
  std::string current_version{kCurrentVersion};
  std::optional<std::string> latest_version;
  std::optional<std::string> download_url;
  std::optional<std::string> notes;
  std::optional<std::string> reason;

  tivra_base::Json to_json() const;
};

UpdateCheckState current_state();
void set_state(UpdateCheckState state);

std::string feed_url();

std::optional<std::array<std::uint64_t, 3>> parse_version(std::string_view text);

// One check against the feed; stores and gives the record. `emit` gets the
// record only for "update_available".
UpdateCheckState check_once(const std::function<void(const tivra_base::Json&)>& emit);

// Starts the weekly task (first check at once) on its own thread; `emit`
// sends an event to the window.
void spawn_background_task(std::function<void(std::string_view, const tivra_base::Json&)> emit);

}  // namespace self_update
