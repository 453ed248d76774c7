#pragma once
// tmux numbers windows from @0 again each time its server starts (a reboot,
// a restore, a crash), so a window id names a window only together with the
// server it is on. What both programs keep per window (the hook's
// pane-session map, the desktop's remembered titles) carries the server's
// tag: its process id and start time, as tmux prints them for kTagFormat.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tivra_base::tmux_server {

inline constexpr std::string_view kTagFormat = "#{pid}.#{start_time}";

// The tag in what tmux printed for kTagFormat (white space trimmed), or the
// empty text when that is not "<digits>.<digits>" (a tmux that reports no
// start time): an untagged entry never matches any server.
std::string tag_of(std::string_view printed);

// When the tagged server started (unix seconds, as tmux's start_time says);
// none for an empty or malformed tag.
std::optional<std::int64_t> started_at(std::string_view tag);

// The tagged server's process id; none for an empty or malformed tag or
// one whose id no process can have (0, or beyond a pid's range).
std::optional<std::int64_t> process_id(std::string_view tag);

}  // namespace tivra_base::tmux_server
