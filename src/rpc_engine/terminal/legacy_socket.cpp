#include "rpc_engine/terminal/legacy_socket.hpp"

#include <unistd.h>

#include <system_error>

#include <fmt/format.h>

#include "rpc_engine/terminal/text_lines.hpp"
#include "rpc_engine/terminal/tmux.hpp"
#include "tivra_base/env.hpp"
#include "tivra_base/log.hpp"
#include "tivra_base/utf8.hpp"

namespace rpc_engine::terminal {
namespace fs = std::filesystem;

std::vector<fs::path> legacy_socket_candidates() {
  std::vector<fs::path> out;
  const std::string leaf = fmt::format("tmux-{}", ::getuid());
  if (auto dir = tivra_base::env_non_empty("TMUX_TMPDIR")) out.push_back(fs::path(*dir) / leaf / "default");
  out.push_back(fs::path("/tmp") / leaf / "default");
  return out;
}

boost::asio::awaitable<void> migrate_legacy_tmux_socket() {
  if (tivra_base::env_is_set("TIVRA_TMUX_SOCKET")) co_return;
  auto candidates = legacy_socket_candidates();
  co_await migrate_legacy_tmux_socket_at(std::move(candidates));
}

boost::asio::awaitable<void> migrate_legacy_tmux_socket_at(std::vector<fs::path> candidates) {
  const std::string s = session();
  const std::string program = tmux_bin();
  std::vector<std::string> own = tmux_socket_args();
  own.push_back("has-session");
  own.push_back("-t");
  own.push_back(session_target(s));
  std::string own_program = program;
  auto ours = co_await run_bin_bounded(std::move(own_program), std::move(own));
  if (ours && ours->success()) co_return;

  // "=" asks tmux for this exact session name, never a prefix match of
  // some other session of the user's.
  const std::string exact = "=" + s;
  for (const auto& candidate : candidates) {
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(candidate, ec))) continue;
    const std::string path = tivra_base::utf8::lossy_decode(candidate.string());
    std::vector<std::string> probe{"-S", path, "has-session", "-t", exact};
    std::string probe_program = program;
    auto found = co_await run_bin_bounded(std::move(probe_program), std::move(probe));
    if (!found || !found->success()) continue;

    std::vector<std::string> marks{"-S", path, "list-windows", "-t", exact, "-F", "#{@tivra_tiv_tab}"};
    std::string marks_program = program;
    auto listed = co_await run_bin_bounded(std::move(marks_program), std::move(marks));
    bool marked = false;
    if (listed && listed->success()) {
      const std::string text = listed->stdout_text();
      for (auto line : split_lines(text)) marked |= tivra_base::utf8::trim(line) == "1";
    }
    if (!marked) {
      tivra_base::logf("[tivra-relay] tmux: a '{}' session on {} carries no tiv-tab marker — not ours, left alone", s,
                       path);
      co_return;
    }
    tivra_base::logf("[tivra-relay] tmux: HOT-UPGRADE detected — a legacy '{}' session is alive on the pre-fix default "
                     "socket {}; killing that orphan session so it does not coexist with the pinned-socket session "
                     "(tabs restore from persistence)",
                     s, path);
    std::vector<std::string> kill{"-S", path, "kill-session", "-t", exact};
    std::string kill_program = program;
    auto killed = co_await run_bin_bounded(std::move(kill_program), std::move(kill));
    if (!killed || !killed->success())
      tivra_base::logf("[tivra-relay] tmux: kill of legacy session on {} failed (non-fatal) — the pinned server is "
                       "still authoritative; a stale orphan may linger until reboot",
                       path);
    co_return;
  }
}

}  // namespace rpc_engine::terminal
