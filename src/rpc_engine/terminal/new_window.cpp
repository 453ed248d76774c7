// tmux.newWindow: a tiv tab (tagged, gated agent) or a raw tab (the agent
// with its own permission flow, marked @raw). Follow-up commands name the
// new window by the id tmux printed for it: a concurrent insert with -a
// shifts indices, so an index could name the other request's window.
#include <fmt/format.h>

#include "rpc_engine/persist/snapshot.hpp"
#include "rpc_engine/terminal/agent_gate.hpp"
#include "rpc_engine/terminal/agent_start.hpp"
#include "rpc_engine/terminal/async_mutex.hpp"
#include "rpc_engine/terminal/late_tabs.hpp"
#include "rpc_engine/terminal/launch_lines.hpp"
#include "rpc_engine/terminal/session_seed.hpp"
#include "rpc_engine/terminal/text_lines.hpp"
#include "rpc_engine/terminal/tiv_guards.hpp"
#include "rpc_engine/terminal/tmux.hpp"
#include "rpc_engine/terminal/window_methods.hpp"
#include "rpc_engine/terminal/window_start.hpp"
#include "tivra_base/env.hpp"
#include "tivra_base/log.hpp"
#include "tivra_base/utf8.hpp"

namespace rpc_engine::terminal {
namespace {

namespace u8 = tivra_base::utf8;

Json failure(std::string text) {
  Json r = Json::object();
  r["ok"] = false;
  r["error"] = std::move(text);
  return r;
}

// tmux answered neither the making nor the look after it: not a failure,
// a tab on its way.
Json still_coming() {
  Json r = failure(std::string(kTabStillComing));
  r["pending"] = true;
  return r;
}

Json made_reply(std::int64_t index, bool raw) {
  Json reply = Json::object();
  reply["ok"] = true;
  reply["index"] = index;
  reply["raw"] = raw;
  return reply;
}

bool source_required() {
  auto v = tivra_base::env_get("TIVRA_REQUIRE_CREATE_SOURCE");
  return v && u8::trim(*v) == "1";
}

}  // namespace

boost::asio::awaitable<MethodResult> new_window(Json params) {
  std::optional<std::string> source;
  if (auto s = tivra_base::get_string(params, "source")) {
    std::string t(u8::trim(*s));
    if (!t.empty()) source = std::move(t);
  }
  if (source && (*source == "plus-button" || *source == "close-last-replacement")) {
    tivra_base::logf("[tivra-relay] tmux.newWindow source={}", u8::take_chars(*source, 64));
  } else {
    if (source)
      tivra_base::logf("[tivra-relay] tmux.newWindow UNKNOWN-SOURCE source={} (not in allowlist)",
                       u8::take_chars(*source, 64));
    else
      tivra_base::log_line("[tivra-relay] tmux.newWindow ABSENT-SOURCE (no source param)");
    if (source_required()) co_return MethodResult(std::unexpected(RpcError::bad_request("unsourced tab create refused")));
  }
  const bool raw = params.is_object() && params.contains("raw") && params["raw"].is_boolean() && params["raw"].get<bool>();
  if (auto refusal = agent_launch_refusal(raw)) {
    tivra_base::logf("[tivra-relay] tmux.newWindow refused: {}", *refusal);
    co_return failure(std::move(*refusal));
  }
  // A tab an earlier request asked for while tmux did not answer is this
  // request's (a retry), whether it showed since or is still coming.
  if (auto earlier = co_await earlier_late_tab(raw)) {
    if (!earlier->made) co_return still_coming();
    co_return made_reply(earlier->made->index, raw);
  }
  if (auto ensured = co_await ensure_session(); !ensured) co_return MethodResult(std::unexpected(ensured.error()));
  const std::string s = session();

  // Held from the listing until the tab is recorded as seeded: a tab made
  // meanwhile after the same highest index would move this one, so that
  // both replies named one index; and a reconciler tick would take it, its
  // agent not started yet, for a bare shell.
  auto lock = co_await session_guard().lock();
  std::optional<std::int64_t> highest;
  auto listed = co_await list_window_ids(s);
  if (listed && listed->success()) {
    const std::string text = listed->stdout_text();
    for (auto line : split_lines(text)) {
      auto fields = split_tabs(line);
      if (auto v = parse_i64(u8::trim(fields.front()))) highest = highest ? std::max(*highest, *v) : *v;
    }
  }
  const auto cols = int_param(params, "cols").value_or(0);
  const auto rows = int_param(params, "rows").value_or(0);
  const bool sized = cols >= 20 && cols <= 500 && rows >= 5 && rows <= 500;
  // Made, sized, marked and launched by one tmux command list: a desktop
  // that ends anywhere leaves no unmarked bare shell. Not "-d": the new
  // window becomes the session's current one, which "=S:" names for the
  // rest of the list. The attempt's mark tells its window should tmux
  // answer too late.
  const std::string made_window = session_window_target(s);
  auto attempt = begin_tab_attempt(true);
  std::vector<std::string> list{"new-window", "-P", "-F", kNewWindowFormat};
  if (highest) list.push_back("-a");
  list.push_back("-t");
  list.push_back(highest ? window_slot_target(s, *highest) : session_window_target(s));
  list.push_back("-e");
  list.push_back(raw ? "CLAUDE_TERMINAL_MODE=1" : "TIVRA_TIV_TAB=1");
  list.push_back("-e");
  list.push_back(ride1_config_dir_env());
  for (auto& a : tab_mark_environment(attempt)) list.push_back(std::move(a));
  append_command(list, tab_mark_command(made_window, attempt));
  if (sized)
    append_command(list, {"resize-window", "-t", made_window, "-x", std::to_string(cols), "-y", std::to_string(rows)});
  append_command(list, new_tab_start_commands(made_window, raw));
  std::optional<NewWindow> created;
  {
    auto made = co_await run_window_start(std::move(list));
    end_tab_attempt(attempt);
    if (!made && made.error().text == kTmuxTimeout) {
      // No answer in time is no answer: tmux has usually made the tab
      // anyway, and a reply saying it failed has the user make a second.
      std::string late_session = s;
      auto late = co_await window_made_late(std::move(late_session), attempt);
      if (late.window) {
        if (co_await finish_window_made_late(*late.window, new_tab_start_commands(late.window->id, raw))) {
          tivra_base::logf("[tivra-relay] tmux.newWindow: tmux answered late — the tab it made is window {}",
                           window_target(s, late.window->index));
          made = StartedWindow{NewWindow{late.window->index, late.window->id}, true, "", false};
        }
      } else if (!late.answered) {
        tivra_base::log_line("[tivra-relay] tmux.newWindow: tmux did not answer in time — its tab is looked for "
                             "again once it does");
        note_late_tab(std::move(attempt), raw);
        co_return still_coming();
      }
    }
    if (!made) co_return MethodResult(std::unexpected(made.error()));
    if (!made->window && !made->all_ran) co_return failure(made->error);
    created = made->window;
    if (created && !made->all_ran) {
      // A command after the making failed: what it left decides.
      const std::string shown = window_target(s, created->index);
      std::string state_session = s;
      auto now = co_await window_start_state(std::move(state_session), created->id, raw);
      if (raw && !(now && now->marked)) {
        tivra_base::logf("[tivra-relay] tmux raw @raw-tag failed on {}; killing window to fail closed", shown);
        std::vector<std::string> kill{"kill-window", "-t", created->id};
        co_await run_tmux(std::move(kill));
        tivra_base::logf("[tivra-relay] tmux raw: finalize failed, window {} killed", created->index);
        co_return failure("raw tab could not be finalised safely");
      }
      if (!raw && now && !now->launched) {
        // Neither launched nor tagged: never left as a bare shell.
        std::vector<std::string> kill{"kill-window", "-t", created->id};
        co_await run_tmux(std::move(kill));
        tivra_base::logf("[tivra-relay] tmux tiv: launch failed on {}: {} — window killed", shown, made->error);
        co_return failure("tab could not be started: " + made->error);
      }
      if (raw && !now->launched) tivra_base::logf("[tivra-relay] tmux raw claude-launch failed on {}", shown);
      if (!raw && now && !now->marked)
        tivra_base::logf("[tivra-relay] tmux tiv @tivra_tiv_tab tag failed on {}: {} (env marker still set; tab falls "
                         "back to native prompt if both miss)",
                         shown, made->error);
    }
    if (created && !raw) mark_tiv_window_seeded(created->id, false);
  }
  lock.release();
  const std::int64_t index = created ? created->index : 0;
  if (index > 0) {
    if (sized)
      tivra_base::logf("[tivra-relay] tmux.newWindow created session={} index={} cols={} rows={}", s, index, cols, rows);
    else
      tivra_base::logf("[tivra-relay] tmux.newWindow created session={} index={} cols=none rows=none", s, index);
  }
  if (!created) {
    // Made and started, but tmux's answer did not name it.
    if (raw) {
      tivra_base::log_line("[tivra-relay] tmux raw: unparseable new-window index; cannot finalise");
      co_return failure("raw window index unresolved");
    }
    tivra_base::log_line("[tivra-relay] tmux tiv: unparseable new-window index; @tivra_tiv_tab not set (env marker "
                         "TIVRA_TIV_TAB=1 still set as fallback)");
    co_return failure("window index unresolved");
  }
  if (sized && index > 0) {
    // The history the resize scrolled off.
    co_await pause_for(std::chrono::milliseconds(120));
    std::vector<std::string> clear{"clear-history", "-t", created->id};
    co_await run_tmux(std::move(clear));
  }
  // A concurrent insert may have moved the window: answer where it is now.
  std::int64_t now_at = index;
  if (created) {
    // display-message answers for the current window when the id is gone:
    // only a line naming this window's id counts.
    std::vector<std::string> where{"display-message", "-p", "-t", created->id, "-F", kNewWindowFormat};
    auto found = co_await run_tmux(std::move(where));
    if (found && found->success())
      if (auto seen = parse_new_window(found->out); seen && seen->id == created->id) now_at = seen->index;
  }
  persist::snapshot_after_mutation();
  co_return made_reply(now_at, raw);
}

}  // namespace rpc_engine::terminal
