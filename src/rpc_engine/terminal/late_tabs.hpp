#pragma once
// The phone's new tabs that tmux did not answer for: neither the command
// list that makes the tab nor the look for its window afterwards answered
// in time (a server stalled for longer than both deadlines). tmux usually
// makes such a tab anyway once it runs again, so the phone is told the tab
// is still coming, not that it failed: the desktop looks for its window
// again until tmux answers, then finishes it (its agent started when its
// list was cut right after the making) or lets the attempt go when tmux
// made nothing. A request for a new tab of the same kind while one is
// still coming to the phone (the user's retry of a reply that said it was
// coming) is answered with that tab, never a second one: only before a
// reply or a window listing has named it to the phone, and within a while
// of its showing. A request after that (the user, having seen the tab
// listed, taps + again) makes a tab of its own.
#include <set>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "rpc_engine/terminal/tab_mark.hpp"
#include "rpc_engine/terminal/tmux.hpp"

namespace rpc_engine::terminal {

inline constexpr std::string_view kTabStillComing =
    "tmux is slow to answer: the new tab is still coming and shows once tmux answers";
// How long a late tab that showed, and that no listing has named to the
// phone yet, is the answer to a request for a new tab of its kind.
inline constexpr std::chrono::seconds kLateTabHandover{120};
// Between two looks for the windows of late tabs while tmux does not answer.
inline constexpr std::chrono::seconds kLateTabLookPause{1};

// The commands that follow the making of a phone's new tab, for the window
// `target` names: a raw tab is marked before its agent starts; a tiv tab's
// launch line carries its environment marker, so it is tagged after.
std::vector<std::string> new_tab_start_commands(const std::string& target, bool raw);

// The attempt (tmux.newWindow's) got no answer, nor did the look for its
// window: it is looked for again on the relay runtime until tmux answers.
void note_late_tab(TabAttempt attempt, bool raw);

// What an earlier request's late tab means for a new request of kind `raw`:
// the tab it made (the window, where it is now), or that it is still coming.
struct EarlierTab {
  bool still_coming = false;
  std::optional<NewWindow> made;
};
// Nothing when no such tab is coming or showed lately. Takes the session
// guard.
boost::asio::awaitable<std::optional<EarlierTab>> earlier_late_tab(bool raw);

// A window listing named these windows (their ids) to the phone: a late
// tab among them is no request's to be handed any more.
void note_windows_named_to_phone(const std::set<std::string>& window_ids);

// One look for the windows of the late tabs (the caller holds the session
// guard); false when tmux did not answer.
boost::asio::awaitable<bool> settle_late_tabs(std::string session_name);

}  // namespace rpc_engine::terminal
