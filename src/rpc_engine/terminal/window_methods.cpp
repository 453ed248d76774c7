#include "rpc_engine/terminal/window_methods.hpp"

#include <algorithm>
#include <atomic>

#include <fmt/format.h>
#include <unicode/uchar.h>

#include "app_state/off_runtime.hpp"
#include "rpc_engine/persist/restore.hpp"
#include "rpc_engine/persist/snapshot.hpp"
#include "rpc_engine/persist/unmade_tabs.hpp"
#include "rpc_engine/persist/window_resume.hpp"
#include "rpc_engine/tab_title/pane_transcripts.hpp"
#include "rpc_engine/terminal/agent_start.hpp"
#include "rpc_engine/terminal/async_mutex.hpp"
#include "rpc_engine/terminal/launch_lines.hpp"
#include "rpc_engine/terminal/session_seed.hpp"
#include "rpc_engine/terminal/text_lines.hpp"
#include "rpc_engine/terminal/tmux.hpp"
#include "rpc_engine/uploads/uploads.hpp"
#include "tivra_base/encoding.hpp"
#include "tivra_base/log.hpp"
#include "tivra_base/process.hpp"
#include "tivra_base/tmux_server.hpp"
#include "tivra_base/utf8.hpp"

namespace rpc_engine::terminal {
namespace {

namespace u8 = tivra_base::utf8;
using Result = MethodResult;

Json ok() { return Json{{"ok", true}}; }
Json refused(const CommandOutput& out) {
  Json r = Json::object();
  r["ok"] = false;
  r["error"] = out.stderr_trimmed();
  return r;
}

// Runs one command; a refusal becomes the failure reply, a runner failure
// the error. Nothing when the command succeeded.
struct Step {
  std::optional<Result> stop;
  CommandOutput out;
};
boost::asio::awaitable<Step> step(std::vector<std::string> args) {
  auto ran = co_await run_tmux(std::move(args));
  if (!ran) co_return Step{Result(std::unexpected(ran.error())), {}};
  if (!ran->success()) co_return Step{Result(refused(*ran)), *ran};
  co_return Step{std::nullopt, std::move(*ran)};
}

// The window at exactly this index, named by its id. tmux has no target
// that reads a number as an index only: "S:N" and "=S:=N" both fall back to
// a window named N when no window has index N ("7" would find "7up build"
// or a window called "7"), so the id is taken from the session's listing.
// A missing index is refused the way tmux refuses a window it cannot find.
struct Located {
  std::optional<Result> stop;
  std::string id;
};
boost::asio::awaitable<Located> locate(std::int64_t index) {
  auto listed = co_await list_window_ids(session());
  if (!listed) co_return Located{Result(std::unexpected(listed.error())), {}};
  if (!listed->success()) co_return Located{Result(refused(*listed)), {}};
  if (auto id = window_id_at(listed->out, index)) co_return Located{std::nullopt, std::move(*id)};
  Json r = Json::object();
  r["ok"] = false;
  r["error"] = fmt::format("can't find window: {}", index);
  co_return Located{Result(std::move(r)), {}};
}

// load-buffer reads the text on standard input: the runner feeds it.
std::expected<CommandOutput, RpcError> load_buffer_blocking(std::string buffer, std::string text) {
  auto proc = tmux_command({"load-buffer", "-b", buffer, "-"});
  if (!proc) return std::unexpected(proc.error());
  proc->stdin_bytes = std::move(text);
  auto ran = tivra_base::run_process(*proc);
  if (!ran) return std::unexpected(RpcError::internal("tmux load-buffer spawn: " + ran.error().message()));
  if (ran->timed_out) return std::unexpected(RpcError::internal(std::string(kTmuxTimeout)));
  return CommandOutput{ran->exit_code, std::move(ran->out), std::move(ran->err)};
}

boost::asio::awaitable<void> delete_buffer(std::string buffer) {
  std::vector<std::string> args{"delete-buffer", "-b", std::move(buffer)};
  co_await run_tmux(std::move(args));
}

}  // namespace

std::int64_t capture_line_count(const Json& params) {
  auto lines = int_param(params, "lines");
  if (!lines) return 500;
  return std::clamp<std::int64_t>(*lines, 1, 100'000);
}

std::string sanitize_window_name(std::string_view name) {
  std::string kept;
  for (char32_t c : u8::to_code_points(u8::trim(name))) {
    // Letters and digits of every script stay; symbols and punctuation go.
    const auto cp = static_cast<UChar32>(c);
    if (u_isUAlphabetic(cp) || u_isdigit(cp) || c == ' ' || c == '-' || c == '.' || c == '_')
      u8::append_code_point(kept, c);
  }
  return std::string(u8::take_chars(u8::trim(kept), 40));
}

std::string strip_paste_markers(std::string_view text) {
  // A marker can be put together from the pieces around another one
  // ("\x1b[20" "\x1b[201~" "0~"), so each is dropped the moment it is
  // complete in what is kept.
  static constexpr std::string_view kStart = "\x1b[200~";
  static constexpr std::string_view kEnd = "\x1b[201~";
  std::string kept;
  kept.reserve(text.size());
  for (char c : text) {
    kept.push_back(c);
    if (kept.ends_with(kStart) || kept.ends_with(kEnd)) kept.resize(kept.size() - kStart.size());
  }
  return kept;
}

boost::asio::awaitable<Result> capture(Json params) {
  if (auto ensured = co_await ensure_session(); !ensured) co_return Result(std::unexpected(ensured.error()));
  const auto index = window_index(params, 1);
  const auto lines = capture_line_count(params);
  auto at = co_await locate(index);
  if (at.stop) co_return std::move(*at.stop);
  std::vector<std::string> args{"capture-pane", "-p", "-J", "-S", "-" + std::to_string(lines), "-t", at.id};
  auto s = co_await step(std::move(args));
  if (s.stop) co_return std::move(*s.stop);
  std::string content = s.out.stdout_text();
  while (!content.empty() && content.back() == '\n') content.pop_back();
  Json r = Json::object();
  r["ok"] = true;
  r["content"] = content;
  co_return r;
}

boost::asio::awaitable<Result> send_key(Json params) {
  const auto index = window_index(params, 1);
  auto key = tivra_base::get_string(params, "key");
  if (!key || key->empty()) co_return Result(std::unexpected(RpcError::bad_request("key required")));
  auto at = co_await locate(index);
  if (at.stop) co_return std::move(*at.stop);
  std::vector<std::string> args{"send-keys", "-t", at.id, "--", tmux_literal(std::move(*key))};
  auto s = co_await step(std::move(args));
  if (s.stop) co_return std::move(*s.stop);
  co_return ok();
}

boost::asio::awaitable<Result> send_text(Json params) {
  auto text = tivra_base::get_string(params, "text");
  if (!text || text->empty()) co_return Result(std::unexpected(RpcError::bad_request("text required")));
  // The paste is bracketed so that its line feeds are not Enter; a marker
  // inside the text would end the bracket early and submit the rest.
  std::string body = strip_paste_markers(uploads::rewrite_upload_path_text(*text));
  const auto index = window_index(params, 1);
  auto at = co_await locate(index);
  if (at.stop) co_return std::move(*at.stop);
  if (body.empty()) co_return ok();
  const std::string target = at.id;
  // A buffer of this call's own: two calls to two windows never paste each
  // other's text, and tmux's automatic buffers are left alone.
  const std::string buffer = "tivra-paste-" + tivra_base::uuid4_hex().substr(0, 16);
  auto work = [buffer, body = std::move(body)]() mutable { return load_buffer_blocking(buffer, std::move(body)); };
  auto loaded =
      co_await app_state::run_off_runtime<std::expected<CommandOutput, RpcError>>(std::move(work), tmux_failure);
  if (!loaded || !loaded->success()) {
    std::string stale = buffer;
    co_await delete_buffer(std::move(stale));
    if (!loaded) co_return Result(std::unexpected(loaded.error()));
    co_return Result(refused(*loaded));
  }
  // -p: bracketed paste, so line feeds inside the text are not Enter.
  std::vector<std::string> paste{"paste-buffer", "-p", "-b", buffer, "-d", "-t", target};
  auto ran = co_await run_tmux(std::move(paste));
  if (!ran || !ran->success()) {
    std::string stale = buffer;
    co_await delete_buffer(std::move(stale));
    if (!ran) co_return Result(std::unexpected(ran.error()));
    co_return Result(refused(*ran));
  }
  co_return ok();
}

boost::asio::awaitable<Result> send_enter(Json params) {
  if (auto ensured = co_await ensure_session(); !ensured) co_return Result(std::unexpected(ensured.error()));
  auto at = co_await locate(window_index(params, 1));
  if (at.stop) co_return std::move(*at.stop);
  const std::string target = at.id;
  std::vector<std::string> home_end{"send-keys", "-t", target, "Home", "End"};
  auto first = co_await step(std::move(home_end));
  if (first.stop) co_return std::move(*first.stop);
  std::vector<std::string> enter{"send-keys", "-t", target, "Enter"};
  auto second = co_await step(std::move(enter));
  if (second.stop) co_return std::move(*second.stop);
  co_return ok();
}

boost::asio::awaitable<Result> resize(Json params) {
  if (auto ensured = co_await ensure_session(); !ensured) co_return Result(std::unexpected(ensured.error()));
  const auto cols = int_param(params, "cols").value_or(0);
  const auto rows = int_param(params, "rows").value_or(0);
  if (cols < 20 || cols > 500 || rows < 5 || rows > 500)
    co_return Result(std::unexpected(RpcError::bad_request("cols/rows out of range")));
  const std::string s = session();
  std::vector<std::string> list{"list-windows", "-t", session_target(s), "-F",
                                "#{window_index}\t#{window_width}\t#{window_id}"};
  auto listed = co_await step(std::move(list));
  if (listed.stop) co_return std::move(*listed.stop);
  Json resized = Json::array(), cleared = Json::array();
  const std::string text = listed.out.stdout_text();
  for (auto raw_line : split_lines(text)) {
    auto line = u8::trim(raw_line);
    if (line.empty()) continue;
    auto fields = split_tabs(line);
    if (!parse_i64(fields[0])) continue;
    const std::string index(fields[0]);
    std::optional<std::int64_t> width;
    if (fields.size() >= 2) width = parse_i64(u8::trim(fields[1]));
    const bool needs_clear = !width || *width != cols;
    // By id: the index may belong to another window by the time this runs.
    if (fields.size() < 3) continue;
    const std::string target(u8::trim(fields[2]));
    if (!target.starts_with("@")) continue;
    std::vector<std::string> rs{"resize-window", "-t", target, "-x", std::to_string(cols), "-y", std::to_string(rows)};
    auto r = co_await run_tmux(std::move(rs));
    if (!r) co_return Result(std::unexpected(r.error()));
    if (!r->success()) continue;
    resized.push_back(index);
    if (!needs_clear) continue;
    co_await pause_for(std::chrono::milliseconds(120));
    std::vector<std::string> clear{"clear-history", "-t", target};
    auto c = co_await run_tmux(std::move(clear));
    if (c && c->success()) cleared.push_back(index);
  }
  Json reply = Json::object();
  reply["ok"] = true;
  reply["cols"] = cols;
  reply["rows"] = rows;
  reply["resized"] = std::move(resized);
  reply["cleared"] = std::move(cleared);
  co_return reply;
}

namespace {

boost::asio::awaitable<Result> by_index(Json params, std::string verb, bool snapshot_after) {
  if (auto ensured = co_await ensure_session(); !ensured) co_return Result(std::unexpected(ensured.error()));
  auto index = int_param(params, "index");
  if (!index) co_return Result(std::unexpected(RpcError::bad_request("index required")));
  auto at = co_await locate(*index);
  if (at.stop) co_return std::move(*at.stop);
  std::vector<std::string> args{std::move(verb), "-t", at.id};
  auto s = co_await step(std::move(args));
  if (s.stop) co_return std::move(*s.stop);
  if (snapshot_after) persist::snapshot_after_mutation();
  co_return ok();
}

}  // namespace

boost::asio::awaitable<Result> kill_window(Json params) {
  // A saved tab the listing shows as not running is closed by dropping it:
  // the snapshot then no longer saves it. A window that holds the index
  // now is the one closed.
  const auto file = persist::tabs_file();
  if (auto index = int_param(params, "index"); index && file && persist::has_unmade_tabs(*file)) {
    auto listed = co_await list_window_ids(session());
    const bool index_free = listed && listed->success() && !window_id_at(listed->out, *index);
    if (index_free && persist::drop_unmade_tab(*file, *index)) {
      persist::snapshot_after_mutation();
      co_return ok();
    }
  }
  co_return co_await by_index(std::move(params), "kill-window", true);
}

namespace {

// A saved tab the listing shows as not running that waits for the user is
// started when the user selects it: made at its index in its folder, its
// agent resuming nothing. Nothing when no such tab is at `index`.
boost::asio::awaitable<std::optional<Result>> start_tab_waiting_for_user(std::int64_t index) {
  const auto file = persist::tabs_file();
  if (!file || !persist::has_unmade_tabs(*file)) co_return std::nullopt;
  if (auto ensured = co_await ensure_session(); !ensured) co_return Result(std::unexpected(ensured.error()));
  // As the reconciler's retries do: no tick or other start makes a tab in
  // the session meanwhile.
  auto lock = co_await session_guard().lock();
  const std::string s = session();
  auto states = co_await persist::list_window_states(s, true);
  if (!states || states->contains(index)) co_return std::nullopt;
  std::optional<persist::PersistedWindow> tab;
  for (const auto& placed : persist::place_unmade_tabs(*file, *states))
    if (!placed.window && placed.unmade.tab.index == index && placed.unmade.tab.waits_for_user) tab = placed.unmade.tab;
  if (!tab) co_return std::nullopt;
  tab->waits_for_user = false;
  tab->claude_session_id.reset();
  auto made = co_await persist::restore_one_window(s, *tab, false);
  if (!made) {
    // Asked for by the user: from now on it is made again like any saved
    // tab a start could not make.
    if (!made.error().stopped) persist::note_unmade_tab(*file, *tab, made.error().unanswered);
    Json r = Json::object();
    r["ok"] = false;
    r["error"] = made.error().text;
    co_return Result(std::move(r));
  }
  persist::note_tab_made(*file, index);
  tivra_base::logf("[tivra-relay] tmux.selectWindow: saved tab {} (\"{}\") started by the user", index, tab->name);
  lock.release();
  persist::snapshot_after_mutation();
  co_return std::nullopt;
}

}  // namespace

boost::asio::awaitable<Result> select_window(Json params) {
  if (auto index = int_param(params, "index"))
    if (auto refused = co_await start_tab_waiting_for_user(*index)) co_return std::move(*refused);
  co_return co_await by_index(std::move(params), "select-window", false);
}

boost::asio::awaitable<Result> rename_window(Json params) {
  if (auto ensured = co_await ensure_session(); !ensured) co_return Result(std::unexpected(ensured.error()));
  auto index = int_param(params, "index");
  if (!index) co_return Result(std::unexpected(RpcError::bad_request("index and name required")));
  const std::string given(u8::trim(tivra_base::get_string(params, "name").value_or("")));
  if (given.empty()) co_return Result(std::unexpected(RpcError::bad_request("index and name required")));
  const std::string name = sanitize_window_name(given);
  if (name.empty()) co_return Result(std::unexpected(RpcError::bad_request("name empty after sanitise")));
  auto at = co_await locate(*index);
  if (at.stop) co_return std::move(*at.stop);
  const std::string target = at.id;
  for (const char* option : {"automatic-rename", "allow-rename"}) {
    std::vector<std::string> off{"set-window-option", "-t", target, option, "off"};
    co_await run_tmux(std::move(off));
  }
  std::vector<std::string> rename{"rename-window", "-t", target, name};
  auto s = co_await step(std::move(rename));
  if (s.stop) co_return std::move(*s.stop);
  persist::snapshot_after_mutation();
  Json r = Json::object();
  r["ok"] = true;
  r["name"] = name;
  co_return r;
}

boost::asio::awaitable<Result> make_raw_native(Json params) {
  auto index = int_param(params, "index");
  if (!index) co_return Result(std::unexpected(RpcError::bad_request("index required")));
  if (auto ensured = co_await ensure_session(); !ensured) co_return Result(std::unexpected(ensured.error()));
  const std::string s = session();
  std::vector<std::string> list{"list-windows", "-t", session_target(s), "-F", "#{window_index} #{window_id}"};
  auto listed = co_await step(std::move(list));
  if (listed.stop) co_return std::move(*listed.stop);
  std::string id;
  const std::string text = listed.out.stdout_text();
  for (auto line : split_lines(text)) {
    line = u8::trim(line);
    auto sp = line.find(' ');
    if (sp == std::string_view::npos) continue;
    auto first = line.substr(0, sp);
    auto second = u8::trim(line.substr(sp + 1));
    second = second.substr(0, second.find_first_of(" \t"));
    if (first == std::to_string(*index) && second.starts_with("@")) {
      id = std::string(second);
      break;
    }
  }
  if (id.empty()) {
    Json r = Json::object();
    r["ok"] = false;
    r["error"] = "no window " + std::to_string(*index);
    co_return r;
  }

  // The pane the agent runs in: a tab the user split keeps its other panes
  // and what runs in them.
  std::vector<std::string> panes{"list-panes", "-t", id, "-F", kAgentPaneListFormat};
  auto listed_panes = co_await step(std::move(panes));
  if (listed_panes.stop) co_return std::move(*listed_panes.stop);
  const auto pane = agent_pane_in_listing(listed_panes.out.out);
  if (!pane) {
    Json r = Json::object();
    r["ok"] = false;
    r["error"] = "no agent pane in window " + std::to_string(*index);
    co_return r;
  }

  std::optional<std::string> cwd, resume;
  // The server's tag with the pid: the hook's map names this window's own
  // session only together with the server the window is on.
  std::vector<std::string> pid_query{"display-message", "-p", "-t", pane->id, "-F",
                                     std::string(tivra_base::tmux_server::kTagFormat) + "\t#{" +
                                         persist::kResumedSessionOption + "}"};
  auto pid_out = co_await run_tmux(std::move(pid_query));
  if (pid_out && pid_out->success() && pane->pid >= 1) {
    const std::string answer = pid_out->stdout_text();
    const auto fields = split_tabs(u8::trim(answer));
    tab_title::WindowKey key{id, tivra_base::tmux_server::tag_of(fields.front())};
    std::string resumed = fields.size() >= 2 ? std::string(u8::trim(fields[1])) : std::string();
    auto look = [pid = pane->pid, key, resumed]() -> std::pair<std::optional<std::string>, std::optional<std::string>> {
      auto dir = tab_title::pane_cwd(pid);
      if (!dir) return {std::nullopt, std::nullopt};
      return {dir, persist::resume_id_for(persist::ResumeSeat{*dir, key, resumed})};
    };
    using Found = std::pair<std::optional<std::string>, std::optional<std::string>>;
    auto none = [](const std::string&) { return Found{}; };
    auto found = co_await app_state::run_off_runtime<Found>(std::move(look), none);
    cwd = std::move(found.first);
    resume = std::move(found.second);
  }

  // Held until the raw line is typed: a reconciler tick that took the tab
  // for a tiv tab with a bare shell would otherwise start its own agent in
  // the fresh shell, and the two launch lines would meet in one pane.
  auto guard = co_await session_guard().lock();
  std::vector<std::string> respawn{"respawn-pane", "-k", "-e", "CLAUDE_TERMINAL_MODE=1", "-t", pane->id};
  auto r = co_await step(std::move(respawn));
  if (r.stop) co_return std::move(*r.stop);

  // respawn keeps window options: without this the raw tab would still
  // count as a gated live tab and later get the gated launch line.
  std::vector<std::string> untag{"set-option", "-w", "-u", "-t", id, "@tivra_tiv_tab"};
  co_await run_tmux(std::move(untag));
  std::vector<std::string> mark{"set-option", "-w", "-t", id, "@raw", "1"};
  auto marked = co_await run_tmux(std::move(mark));
  if (!marked)
    tivra_base::logf("[tivra-relay] tmux make-raw @raw tag errored on {}: {}", id, debug_form(marked.error()));
  else if (!marked->success())
    tivra_base::logf("[tivra-relay] tmux make-raw @raw tag failed on {}: {}", id, marked->stderr_trimmed());
  // The conversation the raw agent goes on with is the window's from now.
  std::vector<std::string> own{"set-option", "-w"};
  if (!resume) own.push_back("-u");
  own.insert(own.end(), {"-t", id, persist::kResumedSessionOption});
  if (resume) own.push_back(*resume);
  co_await run_tmux(std::move(own));
  co_await pause_for(kSeedPause);

  std::optional<std::string_view> resume_view;
  if (resume) resume_view = *resume;
  std::string launch_target = pane->id;
  auto sent = co_await type_launch_line(std::move(launch_target),
                                        restore_claude_launch_cmd(cwd.value_or(""), resume_view, true));
  guard.release();
  bool launched = false;
  if (!sent)
    tivra_base::logf("[tivra-relay] tmux make-raw launch send-keys errored on {}: {}", id, debug_form(sent.error()));
  else if (!sent->success())
    tivra_base::logf("[tivra-relay] tmux make-raw launch send-keys failed on {}: {}", id, sent->stderr_trimmed());
  else
    launched = true;
  tivra_base::logf("[tivra-relay] tmux make-raw converted {}:{} ({}) raw resume={} launched={}", s, *index, id,
                   resume.has_value(), launched);
  persist::snapshot_after_mutation();
  Json reply = Json::object();
  reply["ok"] = true;
  reply["index"] = *index;
  reply["raw"] = true;
  reply["resumed"] = resume.has_value();
  reply["launched"] = launched;
  co_return reply;
}

boost::asio::awaitable<Result> dispatch(std::string method, Json params) {
  if (method == "tmux.windows") co_return co_await windows(std::move(params));
  if (method == "tmux.newWindow") co_return co_await new_window(std::move(params));
  if (method == "tmux.capture") co_return co_await capture(std::move(params));
  if (method == "tmux.sendKey") co_return co_await send_key(std::move(params));
  if (method == "tmux.sendText") co_return co_await send_text(std::move(params));
  if (method == "tmux.sendEnter") co_return co_await send_enter(std::move(params));
  if (method == "tmux.resize") co_return co_await resize(std::move(params));
  if (method == "tmux.killWindow") co_return co_await kill_window(std::move(params));
  if (method == "tmux.selectWindow") co_return co_await select_window(std::move(params));
  if (method == "tmux.renameWindow") co_return co_await rename_window(std::move(params));
  if (method == "tmux.makeRaw") co_return co_await make_raw_native(std::move(params));
  co_return Result(std::unexpected(RpcError::method_not_supported(std::move(method))));
}

}  // namespace rpc_engine::terminal
