#pragma once
// Bringing the saved tabs back: every window of the tabs file that the
// session lacks is recreated at its index with its name and tag, and the
// agent is started in it (resuming its session when the transcript is
// still there). Each window is made and launched by one tmux command list,
// so a start that ends at any point leaves a tab either missing (made at
// the next start) or launched. A saved tab's window that an earlier start
// left before its launch (tab_start.hpp) is launched now, once, unless its
// shell has been used since. A file an earlier version wrote may name the
// user's own windows and conversations they do not own: a missing window of
// it is never made on its own (only a raw tab, which is ours by its mark
// and resumes nothing); it waits, listed as not running, for the user to
// start or close it.
#include <cstdint>
#include <expected>
#include <optional>
#include <set>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "rpc_engine/persist/tabs_file.hpp"
#include "rpc_engine/terminal/tab_mark.hpp"

namespace rpc_engine::persist {

struct RestoreCounts {
  unsigned restored = 0;
  unsigned already_present = 0;
  unsigned failed = 0;
  unsigned persisted = 0;
  // The program began to stop (a Quit) before every tab was made: the
  // restore ended there, and `not_made` tabs are left for the next start.
  bool stopped = false;
  unsigned not_made = 0;
  // Saved tabs left for the user to start or close (an earlier version's
  // file): listed to the phone as not running.
  unsigned waiting_for_user = 0;
};

// Why a window was not restored: its text, and whether the program's stop
// (a Quit) is the cause rather than a failure.
struct WindowFailure {
  std::string text;
  bool stopped = false;
  // tmux did not answer in time: this attempt may have made the window.
  std::optional<terminal::TabAttempt> unanswered;
};

// Reads the tabs file and restores what is missing; nothing without a file
// or without a window in it. Holds the session guard throughout.
boost::asio::awaitable<std::optional<RestoreCounts>> restore();
boost::asio::awaitable<RestoreCounts> restore_tabs(PersistedTabs tabs, std::string file_text);
// The same for a caller that holds the session guard already: the code that
// creates a missing session brings the saved tabs back with it.
boost::asio::awaitable<std::optional<RestoreCounts>> restore_holding_guard();
boost::asio::awaitable<RestoreCounts> restore_tabs_holding_guard(PersistedTabs tabs, std::string file_text);

// Once per reconciler tick, with the session there: the saved tabs this
// process could not make (unmade_tabs.hpp) are settled against the windows
// tmux lists (a window that is the tab, launched, makes it made; one left
// before its launch is launched), and the rest made again once their wait
// is over. Takes the session guard; nothing without such tabs.
boost::asio::awaitable<void> retry_unmade_tabs();

boost::asio::awaitable<std::set<std::int64_t>> existing_window_indices(std::string session_name);
boost::asio::awaitable<bool> index_present(std::string session_name, std::int64_t index);
boost::asio::awaitable<std::expected<void, WindowFailure>> restore_one_window(std::string session_name,
                                                                              PersistedWindow window,
                                                                              bool need_new_session);

}  // namespace rpc_engine::persist
