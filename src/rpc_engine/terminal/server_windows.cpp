#include "rpc_engine/terminal/server_windows.hpp"

#include <signal.h>

#include <algorithm>
#include <cerrno>

#include "platform/process_name.hpp"

#include "rpc_engine/terminal/text_lines.hpp"
#include "rpc_engine/terminal/tmux.hpp"
#include "tivra_base/tmux_server.hpp"
#include "tivra_base/utf8.hpp"
#include "tivra_vocab/time.hpp"

namespace rpc_engine::terminal {

namespace {

bool is_window_id(std::string_view id) {
  return id.size() > 1 && id.front() == '@' &&
         std::all_of(id.begin() + 1, id.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

std::optional<tivra_ask_store::ServerWindows> parse_server_windows(std::string_view output, std::string listed_at) {
  namespace u8 = tivra_base::utf8;
  tivra_ask_store::ServerWindows windows;
  windows.listed_at = std::move(listed_at);
  const std::string text = u8::lossy_decode(output);
  std::string_view body = text;
  while (!body.empty() && (body.back() == '\n' || body.back() == '\r')) body.remove_suffix(1);
  // A server always has a window: an empty listing is a failed one.
  if (body.empty()) return std::nullopt;
  for (auto line : split_lines(body)) {
    const auto fields = split_tabs(line);
    if (fields.size() != 2) return std::nullopt;
    const auto id = u8::trim(fields[0]);
    const std::string server = tivra_base::tmux_server::tag_of(fields[1]);
    if (!is_window_id(id) || server.empty()) return std::nullopt;
    if (windows.server.empty()) windows.server = server;
    if (server != windows.server) return std::nullopt;
    windows.ids.insert(std::string(id));
  }
  return windows;
}

std::optional<tivra_ask_store::ServerWindows> list_server_windows() {
  // Taken before tmux is asked: a window made while it answers may be
  // missing from the listing, and so must every ask posted since.
  std::string listed_at = tivra_vocab::now_iso();
  auto ran = run_tmux_blocking(
      {"list-windows", "-a", "-F", "#{window_id}\t" + std::string(tivra_base::tmux_server::kTagFormat)});
  if (!ran || !ran->success() || ran->out_truncated) return std::nullopt;
  return parse_server_windows(ran->out, std::move(listed_at));
}

std::optional<bool> tmux_server_running(std::string_view tag) {
  const auto pid = tivra_base::tmux_server::process_id(tag);
  if (!pid || !tivra_base::tmux_server::started_at(tag)) return std::nullopt;
  if (::kill(static_cast<pid_t>(*pid), 0) != 0 && errno != EPERM) {
    if (errno == ESRCH) return false;
    return std::nullopt;
  }
  // Some process has the id. A tmux server names itself so; any other
  // process took the id after the server ended (after a reboot, most
  // likely). Start times are no witness: the system counts a process's
  // start from a boot time that moves whenever the clock is set, while
  // tmux wrote its own down with the clock of that moment.
  const auto name = platform::process_name(*pid);
  if (!name) return std::nullopt;
  return name->starts_with("tmux");
}

}  // namespace rpc_engine::terminal
