#pragma once
// The card of a permission question waiting in a tab: a pending hook ask
// of that window wins; otherwise the agent's own terminal menu, found in
// the pane text, becomes a card with plain floor prose at once and graded
// prose once a background grading run (at most two at a time) finishes.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "rpc_engine/pane_parser/pane_parser.hpp"
#include "rpc_engine/tab_title/window_key.hpp"
#include "tivra_ask_store/record.hpp"
#include "tivra_base/json.hpp"
#include "tivra_card_prose/prose.hpp"

namespace rpc_engine::terminal {

inline constexpr std::size_t kNativeGradeSlots = 2;
inline constexpr std::size_t kNativeMemoBound = 64;

// Blocking (the ask store, the memo): call from the blocking pool. The
// window's server decides whether the hook's map may give the brief.
tivra_base::Json native_pending_prompt(const tab_title::WindowKey& window, std::int64_t pane_pid,
                                       const std::optional<std::string>& pane_text, bool suppress);

// tmux numbers windows from @0 again when its server restarts: an ask of
// another server (tagged as tivra_base::tmux_server) was posted for a window
// of an earlier server, whatever its id. An ask posted without its server's
// tag (an earlier version's) is judged by its time: posted before the
// window's server started. An ask or a tag whose time cannot be read is not
// judged older.
bool ask_predates_server(const tivra_ask_store::AskRecord& ask, std::string_view server);

tivra_ask_store::AskRecord synthetic_native_record(const std::string& window_id,
                                                   const tivra_card_prose::prose::CardProse& prose,
                                                   const std::vector<pane_parser::PaneOption>& options);
// The menu's own question, from its block above the top option (the line
// given by the pane parser): the nearest "Do you want…" or "Would you
// like…" line, with what it wraps onto, else the block's lowest content
// line, else empty; at most 200 characters.
std::string native_question(std::string_view pane_text, std::size_t top_option_line);
// Empties the memo and waits for running grading threads (tests).
void reset_native_cards_for_tests();
std::size_t native_grades_running();

}  // namespace rpc_engine::terminal
