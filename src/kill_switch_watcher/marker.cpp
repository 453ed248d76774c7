#include <system_error>

#include "kill_switch_watcher/watcher.hpp"
#include "tivra_base/files.hpp"
#include "tivra_base/log.hpp"

namespace kill_switch_watcher {

// Written through a temporary file and a rename, so the approval hook and
// the settings reply never see a partial marker.
void write_auto_trip_file(const std::filesystem::path& marker) {
  const auto folder = marker.parent_path();
  std::error_code ec;
  if (!folder.empty())
    if (auto made = tivra_base::create_dirs(folder); !made)
      ec = std::error_code(made.error().os_error, std::generic_category());
  if (ec) {
    tivra_base::log_line("[tivra-ks-watcher] AUTO trip FILE WRITE FAILED (mkdir " + folder.string() +
                         "): " + ec.message() + " — block NOT asserted this cycle, retrying next tick");
    return;
  }
  // Readable by the user's other tools, as the marker always was.
  if (auto written = tivra_base::atomic_write_file(marker, kMarkerContent, 0644); !written) {
    tivra_base::log_line("[tivra-ks-watcher] AUTO trip FILE WRITE FAILED (" + written.error().message() +
                         ") — block NOT asserted this cycle, retrying next tick");
    return;
  }
  tivra_base::log_line("[tivra-ks-watcher] AUTO trip file written: " + marker.string());
}

bool clear_auto_trip_file(const std::filesystem::path& marker) {
  std::error_code ec;
  const bool removed = std::filesystem::remove(marker, ec);
  if (ec) {
    tivra_base::log_line("[tivra-ks-watcher] AUTO trip file remove FAILED (" + marker.string() + "): " +
                         ec.message() + " — will retry next tick (must not strand the block)");
    return false;
  }
  if (removed) tivra_base::log_line("[tivra-ks-watcher] AUTO trip file removed: " + marker.string());
  return true;
}

}  // namespace kill_switch_watcher
