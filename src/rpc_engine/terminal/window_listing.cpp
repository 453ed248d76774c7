#include "rpc_engine/terminal/window_listing.hpp"

#include <chrono>
#include <functional>
#include <memory>
#include <set>
#include <system_error>
#include <tuple>

#include "app_state/off_runtime.hpp"
#include "rpc_engine/persist/snapshot.hpp"
#include "rpc_engine/persist/unmade_tabs.hpp"
#include "rpc_engine/tab_title/pane_transcripts.hpp"
#include "rpc_engine/tab_title/window_titles.hpp"
#include "rpc_engine/terminal/late_tabs.hpp"
#include "rpc_engine/terminal/marked_fields.hpp"
#include "rpc_engine/terminal/native_cards.hpp"
#include "rpc_engine/terminal/tmux.hpp"
#include "rpc_engine/terminal/window_methods.hpp"
#include "tivra_base/tmux_server.hpp"
#include "tivra_base/utf8.hpp"

namespace rpc_engine::terminal {
namespace {

namespace u8 = tivra_base::utf8;

// tmux pads the capture with the pane's empty rows below the cursor; in a
// tab whose content is short they would fill the parser's 25-line window
// and hide a menu drawn above them.
std::optional<std::string> capture_visible_pane(const std::string& target) {
  auto ran = run_tmux_blocking({"capture-pane", "-p", "-J", "-t", target});
  if (!ran || !ran->success()) return std::nullopt;
  std::string text = ran->stdout_text();
  std::size_t keep = text.size();
  while (keep > 0) {
    const auto nl = text.rfind('\n', keep - 1);
    const std::size_t line_start = nl == std::string::npos ? 0 : nl + 1;
    if (!u8::trim(std::string_view(text).substr(line_start, keep - line_start)).empty()) break;
    if (nl == std::string::npos) {
      keep = 0;
      break;
    }
    keep = nl;
  }
  text.resize(keep);
  if (!text.empty()) text.push_back('\n');
  return text;
}

}  // namespace

std::string listing_format(std::string_view mark) {
  // The window's server is named as the hook's map names it.
  return marked_format({"#{window_index}", "#{window_active}", "#{pane_current_command}", "#{b:pane_current_path}",
                        "#{pane_pid}", "#{window_id}", "#{@raw}", tivra_base::tmux_server::kTagFormat,
                        "#{window_name}"},
                       mark);
}

std::optional<std::vector<ListedWindow>> parse_window_listing(std::string_view output, std::string_view mark) {
  const std::string text = u8::lossy_decode(output);
  const auto records = marked_records(text, mark, kListingFields);
  if (!records) return std::nullopt;
  std::vector<ListedWindow> out;
  for (const auto& f : *records) {
    const auto index = parse_i64(u8::trim(f[0]));
    if (!index) continue;
    ListedWindow w;
    w.index = *index;
    w.active = u8::trim(f[1]) == "1";
    w.command = std::string(f[2]);
    w.cwd = std::string(f[3]);
    w.pane_pid = parse_i64(u8::trim(f[4])).value_or(0);
    if (const auto id = u8::trim(f[5]); id.starts_with('@')) w.window_id = std::string(id);
    w.raw = u8::trim(f[6]) == "1";
    w.server = tivra_base::tmux_server::tag_of(f[7]);
    w.suppress_card = w.raw;
    w.name = std::string(f[8]);
    out.push_back(std::move(w));
  }
  return out;
}

std::pair<std::string, std::int64_t> native_session_status(const tab_title::WindowKey& window, std::int64_t pane_pid) {
  if (pane_pid <= 0) return {"idle", 0};
  auto transcript = tab_title::session_jsonl_for_pane(window, pane_pid);
  if (!transcript) return {"idle", 0};
  std::error_code ec;
  const auto mtime = std::filesystem::last_write_time(*transcript, ec);
  if (ec) return {"idle", 0};
  const auto age = std::filesystem::file_time_type::clock::now() - mtime;
  std::int64_t secs = std::chrono::duration_cast<std::chrono::seconds>(age).count();
  if (secs < 0) secs = 0;
  return {secs < 11 ? "working" : "idle", secs};
}

namespace {

// A window's pieces, made side by side: its title and working state (from
// files), and the card waiting in it (from its pane capture).
struct TitleAndState {
  std::string summary;
  std::string status;
  std::int64_t elapsed = 0;
};

TitleAndState title_and_state(const ListedWindow& w, const tab_title::LiveWindows* live) {
  std::optional<tab_title::WindowKey> key;
  if (!w.window_id.empty()) key = tab_title::WindowKey{w.window_id, w.server};
  TitleAndState t;
  t.summary = tab_title::thematic_title(w.name, w.pane_pid, key, live);
  std::tie(t.status, t.elapsed) = native_session_status(tab_title::WindowKey{w.window_id, w.server}, w.pane_pid);
  return t;
}

tivra_base::Json card_of(const ListedWindow& w) {
  // By id only: an index that is gone by now would be read as another
  // window's name.
  const auto pane = w.window_id.empty() ? std::nullopt : capture_visible_pane(w.window_id);
  return native_pending_prompt(tab_title::WindowKey{w.window_id, w.server}, w.pane_pid, pane, w.suppress_card);
}

tivra_base::Json record_of(const ListedWindow& w, TitleAndState t, tivra_base::Json card) {
  tivra_base::Json r = tivra_base::Json::object();
  r["schema_version"] = "v1";
  r["index"] = w.index;
  r["name"] = w.name;
  r["summary"] = std::move(t.summary);
  r["active"] = w.active;
  r["command"] = w.command;
  r["cwd"] = w.cwd;
  r["status"] = std::move(t.status);
  r["elapsed"] = t.elapsed;
  r["pending_prompt"] = std::move(card);
  r["chat_id"] = nullptr;
  r["pane_pid"] = w.pane_pid;
  r["tmux_window_id"] = w.window_id;
  r["raw"] = w.raw;
  return r;
}

}  // namespace

tivra_base::Json window_record(const ListedWindow& w, const tab_title::LiveWindows* live) {
  auto t = title_and_state(w, live);
  return record_of(w, std::move(t), card_of(w));
}

namespace {

// The listing's first step: the session's windows, and beside it the ids of
// every window on the server (what the titles are kept against).
struct FirstLook {
  std::expected<CommandOutput, RpcError> listing;
  tab_title::LiveWindows live;
  std::string mark;
};

boost::asio::awaitable<std::vector<FirstLook>> first_look() {
  std::string mark = fresh_field_mark();
  std::vector<std::string> args{"list-windows", "-t", session_target(session()), "-F", listing_format(mark)};
  std::vector<std::function<FirstLook()>> looks;
  looks.emplace_back([args = std::move(args), mark = std::move(mark)] {
    return FirstLook{run_tmux_blocking(args), std::nullopt, mark};
  });
  // Only the live ids are read from this one.
  looks.emplace_back([] { return FirstLook{tmux_failure("not a listing"), tab_title::live_window_ids(), {}}; });
  auto look_failed = [](std::string why) { return FirstLook{tmux_failure(std::move(why)), std::nullopt, {}}; };
  co_return co_await app_state::run_off_runtime_each<FirstLook>(std::move(looks), look_failed);
}

// A saved tab this process could not make, as the phone lists it: not
// running, in its folder (`cwd` holds its last name, as a window's does;
// `folder` the whole path), at the index where closing it drops it.
tivra_base::Json saved_tab_record(const persist::PersistedWindow& tab) {
  tivra_base::Json r = tivra_base::Json::object();
  r["schema_version"] = "v1";
  r["index"] = tab.index;
  r["name"] = tab.name;
  r["summary"] = tab.name;
  r["active"] = false;
  r["command"] = "";
  r["cwd"] = std::filesystem::path(tab.cwd).filename().string();
  r["status"] = "idle";
  r["elapsed"] = 0;
  r["pending_prompt"] = nullptr;
  r["chat_id"] = nullptr;
  r["pane_pid"] = 0;
  r["tmux_window_id"] = "";
  r["raw"] = tab.raw;
  r["running"] = false;
  r["folder"] = tab.cwd;
  return r;
}

// The saved tabs not made (nothing to look up unless there are some); one
// whose window tmux has made after all is listed as that window.
boost::asio::awaitable<std::vector<tivra_base::Json>> saved_tabs_not_running() {
  std::vector<tivra_base::Json> out;
  const auto file = persist::tabs_file();
  if (!file || !persist::has_unmade_tabs(*file)) co_return out;
  auto states = co_await persist::list_window_states(session(), true);
  if (!states) co_return out;
  for (const auto& placed : persist::place_unmade_tabs(*file, *states))
    if (!placed.window) out.push_back(saved_tab_record(placed.unmade.tab));
  co_return out;
}

// One piece of a window's record (see above), or why it could not be made.
struct Piece {
  std::optional<TitleAndState> title;
  tivra_base::Json card;
  std::optional<std::string> failed;
};

}  // namespace

boost::asio::awaitable<MethodResult> windows(Json params) {
  (void)params;
  // A listing that works shows the session is there, which is all making
  // sure of it would find; only when it fails is the session made sure of
  // (and made, if need be) and the listing taken again.
  auto first = co_await first_look();
  if (!first[0].listing || !first[0].listing->success()) {
    if (auto ensured = co_await ensure_session(); !ensured) co_return MethodResult(std::unexpected(ensured.error()));
    first = co_await first_look();
  }
  auto& ran = first[0].listing;
  if (!ran) co_return MethodResult(std::unexpected(ran.error()));
  auto parsed = ran->success() ? parse_window_listing(ran->out, first[0].mark) : std::nullopt;
  if (!parsed) {
    Json r = Json::object();
    r["schema_version"] = "v1";
    r["windows"] = Json::array();
    r["error"] = ran->success() ? std::string("tmux gave a window listing that could not be read") : ran->stderr_trimmed();
    co_return r;
  }
  // Each window's work is blocking and independent, and so are its two
  // halves: the pane capture with its card, and the title and working
  // state from files. All of them side by side on the pool, the captures
  // queued first (their tmux runs take longest); records in tmux order.
  auto live = std::make_shared<const tab_title::LiveWindows>(std::move(first[1].live));
  auto listed = std::make_shared<const std::vector<ListedWindow>>(std::move(*parsed));
  const std::size_t n = listed->size();
  std::vector<std::function<Piece()>> pieces;
  pieces.reserve(2 * n);
  for (std::size_t i = 0; i < n; ++i)
    pieces.emplace_back([listed, i]() { return Piece{std::nullopt, card_of((*listed)[i]), std::nullopt}; });
  for (std::size_t i = 0; i < n; ++i)
    pieces.emplace_back([listed, live, i]() { return Piece{title_and_state((*listed)[i], live.get()), nullptr, std::nullopt}; });
  auto piece_failed = [](std::string why) { return Piece{std::nullopt, nullptr, std::move(why)}; };
  auto done = co_await app_state::run_off_runtime_each<Piece>(std::move(pieces), piece_failed);
  Json list = Json::array();
  for (std::size_t i = 0; i < n; ++i) {
    Piece& card = done[i];
    Piece& title = done[n + i];
    if (card.failed) co_return MethodResult(std::unexpected(RpcError::internal(std::move(*card.failed))));
    if (title.failed) co_return MethodResult(std::unexpected(RpcError::internal(std::move(*title.failed))));
    list.push_back(record_of((*listed)[i], std::move(*title.title), std::move(card.card)));
  }
  for (auto& saved : co_await saved_tabs_not_running()) list.push_back(std::move(saved));
  // The phone sees these windows now: a late tab among them is a tab like
  // any other, never the answer to a later request for a new one.
  std::set<std::string> named;
  for (const auto& w : *listed)
    if (!w.window_id.empty()) named.insert(w.window_id);
  note_windows_named_to_phone(named);
  Json reply = Json::object();
  reply["schema_version"] = "v1";
  reply["windows"] = std::move(list);
  co_return reply;
}

}  // namespace rpc_engine::terminal
