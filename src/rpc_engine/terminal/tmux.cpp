#include "rpc_engine/terminal/tmux.hpp"

#include <system_error>

#include "app_state/off_runtime.hpp"
#include "app_state/paths.hpp"
#include "runtime_env/search_path.hpp"
#include "tivra_base/env.hpp"
#include "tivra_base/process.hpp"
#include "tivra_base/utf8.hpp"

namespace rpc_engine::terminal {

std::string CommandOutput::stdout_text() const { return tivra_base::utf8::lossy_decode(out); }
std::string CommandOutput::stderr_text() const { return tivra_base::utf8::lossy_decode(err); }

std::string tmux_bin() {
  for (const char* candidate : {"/opt/homebrew/bin/tmux", "/usr/local/bin/tmux", "/usr/bin/tmux"}) {
    std::error_code ec;
    if (std::filesystem::is_regular_file(candidate, ec)) return candidate;
  }
  return "tmux";
}

std::filesystem::path tmux_socket_path_uncached() {
  if (auto v = tivra_base::env_non_empty("TIVRA_TMUX_SOCKET")) return *v;
  return app_state::data_dir_for_db() / "tmux.sock";
}

std::vector<std::string> tmux_socket_args() {
  static const std::filesystem::path cached = tmux_socket_path_uncached();
  const std::filesystem::path path = tivra_base::env_get("TIVRA_TMUX_SOCKET") ? tmux_socket_path_uncached() : cached;
  std::error_code ec;
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path(), ec);
  return {"-S", tivra_base::utf8::lossy_decode(path.string())};
}

std::string session() {
  if (auto v = tivra_base::env_get("TIVRA_TMUX_SESSION")) {
    std::string t(tivra_base::utf8::trim(*v));
    if (!t.empty()) return t;
  }
  return "mobile";
}

std::expected<CommandOutput, RpcError> run_tmux_blocking(const std::vector<std::string>& args) {
  tivra_base::ProcessSpec proc;
  proc.argv = {tmux_bin()};
  for (auto& a : tmux_socket_args()) proc.argv.push_back(std::move(a));
  proc.argv.insert(proc.argv.end(), args.begin(), args.end());
  proc.env_set = {{"PATH", runtime_env::subprocess_path_value()}};
  proc.deadline = kTmuxDeadline;
  auto ran = tivra_base::run_process(proc);
  if (!ran) return std::unexpected(RpcError::internal("tmux spawn failed: " + ran.error().message()));
  if (ran->timed_out) return std::unexpected(RpcError::internal("tmux timeout"));
  return CommandOutput{ran->exit_code, std::move(ran->out), std::move(ran->err)};
}

boost::asio::awaitable<std::expected<CommandOutput, RpcError>> run_tmux(std::vector<std::string> args) {
  // Named, not a temporary inside the co_await: g++ 12 destroys such
  // temporaries twice.
  auto work = [args = std::move(args)] { return run_tmux_blocking(args); };
  co_return co_await app_state::run_off_runtime<std::expected<CommandOutput, RpcError>>(std::move(work));
}

}  // namespace rpc_engine::terminal
