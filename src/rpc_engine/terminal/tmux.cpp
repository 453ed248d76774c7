#include "rpc_engine/terminal/tmux.hpp"

#include <unistd.h>

#include <charconv>
#include <mutex>
#include <system_error>

#include <fmt/format.h>

#include "app_state/off_runtime.hpp"
#include "app_state/paths.hpp"
#include "env_secrets/env_secrets.hpp"
#include "rpc_engine/terminal/async_mutex.hpp"
#include "rpc_engine/terminal/text_lines.hpp"
#include "runtime_env/search_path.hpp"
#include "supervision/uninstalled.hpp"
#include "tivra_base/env.hpp"
#include "tivra_base/files.hpp"
#include "tivra_base/log.hpp"
#include "tivra_base/process.hpp"
#include "tivra_base/utf8.hpp"

namespace rpc_engine::terminal {
namespace {

std::mutex g_managed_mu;
ManagedTmuxLookup& managed_lookup() {
  static ManagedTmuxLookup lookup;
  return lookup;
}

// The last session name whose change was logged: the name is read before
// every tmux command, the line is written once.
std::mutex g_session_note_mu;
std::string& noted_session_name() {
  static auto* name = new std::string();  // lives as long as the process
  return *name;
}

std::uint64_t fnv1a64(std::string_view bytes) {
  std::uint64_t h = 0xcbf29ce484222325ull;
  for (unsigned char c : bytes) {
    h ^= c;
    h *= 0x100000001b3ull;
  }
  return h;
}

}  // namespace

std::expected<CommandOutput, RpcError> tmux_failure(std::string why) {
  return std::unexpected(RpcError::internal(std::move(why)));
}

std::string CommandOutput::stdout_text() const { return tivra_base::utf8::lossy_decode(out); }
std::string CommandOutput::stderr_text() const { return tivra_base::utf8::lossy_decode(err); }
std::string CommandOutput::stdout_trimmed() const { return std::string(tivra_base::utf8::trim(stdout_text())); }
std::string CommandOutput::stderr_trimmed() const { return std::string(tivra_base::utf8::trim(stderr_text())); }

void set_managed_tmux_lookup(ManagedTmuxLookup lookup) {
  std::lock_guard guard(g_managed_mu);
  managed_lookup() = std::move(lookup);
}

std::string tmux_bin() {
  if (tivra_base::test_paths_enabled())
    if (auto v = tivra_base::env_non_empty("TIVRA_TMUX_BIN")) return *v;
  for (const char* candidate : {"/opt/homebrew/bin/tmux", "/usr/local/bin/tmux", "/usr/bin/tmux"}) {
    std::error_code ec;
    if (std::filesystem::is_regular_file(candidate, ec)) return candidate;
  }
  ManagedTmuxLookup lookup;
  {
    std::lock_guard guard(g_managed_mu);
    lookup = managed_lookup();
  }
  if (lookup)
    if (auto managed = lookup()) return *managed;
  return "tmux";
}

std::filesystem::path fit_socket_path(const std::filesystem::path& path) {
  const std::string text = path.string();
  if (text.size() <= kMaxSocketPathBytes) return path;
  return std::filesystem::path(fmt::format("/tmp/tivra-tmux-{}", ::getuid())) /
         fmt::format("{:016x}.sock", fnv1a64(text));
}

std::filesystem::path tmux_socket_path_uncached() {
  if (auto v = tivra_base::env_non_empty("TIVRA_TMUX_SOCKET")) return fit_socket_path(*v);
  return fit_socket_path(app_state::data_dir_for_db() / "tmux.sock");
}

std::vector<std::string> tmux_socket_args() {
  std::filesystem::path path;
  if (tivra_base::env_is_set("TIVRA_TMUX_SOCKET")) {
    path = tmux_socket_path_uncached();
  } else {
    static const std::filesystem::path cached = tmux_socket_path_uncached();
    path = cached;
  }
  if (path.has_parent_path()) {
    const auto dir = path.parent_path();
    // The stand-in folder under /tmp is shared ground: it must be ours and private.
    const bool shared_tmp = dir.string().rfind("/tmp/tivra-tmux-", 0) == 0;
    std::string failure;
    if (shared_tmp) {
      if (auto made = tivra_base::ensure_private_dir(dir); !made) failure = made.error().message();
    } else {
      if (auto made = tivra_base::create_dirs(dir); !made)
        failure = std::error_code(made.error().os_error, std::generic_category()).message();
    }
    if (!failure.empty())
      tivra_base::logf("[tivra-relay] tmux: could not create socket dir {}: {} — tmux bind may fail", dir.string(),
                       failure);
  }
  return {"-S", tivra_base::utf8::lossy_decode(path.string())};
}

std::optional<std::string> tmux_stored_session_name(std::string_view wanted) {
  if (wanted.empty() || !tivra_base::utf8::is_valid(wanted)) return std::nullopt;
  std::string stored(wanted);
  for (char& c : stored) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f || c == '\\' || c == '$') return std::nullopt;
    // "." and ":" separate window and pane in a target, and "new-session
    // -s" expands a "#" as a format ("proj#S" becomes "proj"): tmux would
    // keep the name as "_" or as another name altogether.
    if (c == '.' || c == ':' || c == '#') c = '_';
  }
  return stored;
}

std::string session() {
  std::string wanted;
  if (auto v = tivra_base::env_get("TIVRA_TMUX_SESSION")) wanted = std::string(tivra_base::utf8::trim(*v));
  if (wanted.empty()) return "mobile";
  auto stored = tmux_stored_session_name(wanted);
  if (stored && *stored == wanted) return wanted;
  const std::string used = stored ? *stored : std::string("mobile");
  {
    std::lock_guard guard(g_session_note_mu);
    std::string& noted = noted_session_name();
    if (noted != wanted) {
      noted = wanted;
      if (stored)
        tivra_base::logf("[tivra-relay] tmux session name '{}' holds '.', ':' or '#', which tmux stores as '_' — using '{}'",
                         wanted, used);
      else
        tivra_base::logf("[tivra-relay] tmux session name '{}' refused: tmux would keep it under another name (a control "
                         "character, '\\' or '$', or invalid UTF-8) — using 'mobile'",
                         wanted);
    }
  }
  return used;
}

std::string session_target(std::string_view session_name) { return fmt::format("={}", session_name); }

std::string session_window_target(std::string_view session_name) { return fmt::format("={}:", session_name); }

std::string window_slot_target(std::string_view session_name, std::int64_t index) {
  return fmt::format("={}:={}", session_name, index);
}

std::string window_target(std::string_view session_name, std::int64_t index) {
  return fmt::format("{}:{}", session_name, index);
}

std::expected<tivra_base::ProcessSpec, RpcError> tmux_command(const std::vector<std::string>& args) {
  if (supervision::uninstalled()) return std::unexpected(RpcError::internal(std::string(kTmuxUninstalled)));
  tivra_base::ProcessSpec proc;
  proc.argv = {tmux_bin()};
  for (auto& a : tmux_socket_args()) proc.argv.push_back(std::move(a));
  // Without a UTF-8 locale in the environment (a program started by the
  // login item has none) tmux writes every tab of a -F format as "_": no
  // listing would parse. "-u" keeps the output as the format has it.
  proc.argv.push_back("-u");
  proc.argv.insert(proc.argv.end(), args.begin(), args.end());
  proc.env_remove = env_secrets::withheld_from_tabs();
  proc.env_set = {{"PATH", runtime_env::subprocess_path_value()}};
  proc.deadline = tmux_deadline();
  return proc;
}

std::expected<CommandOutput, RpcError> run_tmux_blocking(const std::vector<std::string>& args) {
  auto proc = tmux_command(args);
  if (!proc) return std::unexpected(proc.error());
  // argv: the program, "-S", the socket, …
  const auto call = server_starts().begin(proc->argv.at(2), starts_server(args));
  proc->deadline = call.deadline();
  auto ran = tivra_base::run_process(*proc);
  if (!ran) return std::unexpected(RpcError::internal("tmux spawn failed: " + ran.error().message()));
  if (ran->timed_out && !ran->ended_by_stop) return std::unexpected(RpcError::internal(std::string(kTmuxTimeout)));
  return CommandOutput{ran->exit_code, std::move(ran->out), std::move(ran->err), ran->ended_by_stop, ran->out_truncated};
}

bool refused_for_stop(const RpcError& e) {
  // The runner's refusal once the program stops (tivra_base::ProcessError::stopping).
  static const std::string refused = "tmux spawn failed: " + std::string(tivra_base::kStoppingText);
  return e.text == refused;
}

bool ended_by_stop(const std::expected<CommandOutput, RpcError>& ran) {
  return ran ? ran->ended_by_stop : refused_for_stop(ran.error());
}

boost::asio::awaitable<std::expected<CommandOutput, RpcError>> run_tmux(std::vector<std::string> args) {
  // Named, not a temporary inside the co_await: g++ 12 destroys such
  // temporaries twice.
  auto work = [args = std::move(args)] { return run_tmux_blocking(args); };
  co_return co_await app_state::run_off_runtime<std::expected<CommandOutput, RpcError>>(std::move(work),
                                                                                        tmux_failure);
}

std::optional<CommandOutput> run_bin_bounded_blocking(const std::string& program,
                                                      const std::vector<std::string>& args) {
  tivra_base::ProcessSpec proc;
  proc.argv = {program};
  proc.argv.insert(proc.argv.end(), args.begin(), args.end());
  proc.deadline = kTmuxDeadline;
  auto ran = tivra_base::run_process(proc);
  if (!ran || ran->timed_out) return std::nullopt;
  return CommandOutput{ran->exit_code, std::move(ran->out), std::move(ran->err)};
}

boost::asio::awaitable<std::optional<CommandOutput>> run_bin_bounded(std::string program,
                                                                     std::vector<std::string> args) {
  auto work = [program = std::move(program), args = std::move(args)] { return run_bin_bounded_blocking(program, args); };
  auto failed = [](const std::string&) { return std::optional<CommandOutput>(); };
  co_return co_await app_state::run_off_runtime<std::optional<CommandOutput>>(std::move(work), failed);
}

boost::asio::awaitable<SessionPresence> has_session(std::string session_name) {
  std::vector<std::string> args{"has-session", "-t", session_target(session_name)};
  auto ran = co_await run_tmux(std::move(args));
  if (!ran) co_return ran.error().text == kTmuxTimeout ? SessionPresence::TimedOut : SessionPresence::Failed;
  co_return ran->success() ? SessionPresence::Yes : SessionPresence::No;
}

std::optional<std::string> window_id_from_output(std::string_view out) {
  const std::string text = tivra_base::utf8::lossy_decode(out);
  std::string_view t = tivra_base::utf8::trim(text);
  if (t.empty() || t.front() != '@') return std::nullopt;
  return std::string(t);
}

boost::asio::awaitable<std::expected<CommandOutput, RpcError>> list_window_ids(std::string session_name) {
  std::vector<std::string> args{"list-windows", "-t", session_target(session_name), "-F", kWindowIdsFormat};
  co_return co_await run_tmux(std::move(args));
}

std::optional<std::string> window_id_at(std::string_view listing, std::int64_t index) {
  const std::string text = tivra_base::utf8::lossy_decode(listing);
  std::string_view rest = text;
  while (!rest.empty()) {
    const auto end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    const auto tab = line.find('\t');
    if (tab == std::string_view::npos) continue;
    if (parse_i64(tivra_base::utf8::trim(line.substr(0, tab))) != index) continue;
    const auto id = tivra_base::utf8::trim(line.substr(tab + 1));
    if (id.size() > 1 && id.front() == '@') return std::string(id);
  }
  return std::nullopt;
}

boost::asio::awaitable<std::optional<std::string>> resolve_window_id(std::string session_name, std::int64_t index) {
  auto ran = co_await list_window_ids(std::move(session_name));
  if (!ran || !ran->success()) co_return std::nullopt;
  co_return window_id_at(ran->out, index);
}

std::optional<std::int64_t> parse_i64(std::string_view text) {
  // from_chars takes a leading "-" (so the minimum value fits) but no "+".
  const bool plus = text.starts_with('+');
  if (plus) text.remove_prefix(1);
  const std::size_t digits_from = !plus && text.starts_with('-') ? 1 : 0;
  if (text.size() == digits_from) return std::nullopt;
  for (std::size_t k = digits_from; k < text.size(); ++k)
    if (text[k] < '0' || text[k] > '9') return std::nullopt;
  std::int64_t value = 0;
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || ptr != text.data() + text.size()) return std::nullopt;
  return value;
}

std::optional<std::int64_t> first_window_index(std::string_view listing) {
  const std::string text = tivra_base::utf8::lossy_decode(listing);
  std::size_t start = 0;
  while (start <= text.size()) {
    auto end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    if (auto v = parse_i64(tivra_base::utf8::trim(std::string_view(text).substr(start, end - start)))) return v;
    start = end + 1;
  }
  return std::nullopt;
}

std::string tmux_literal(std::string text) {
  if (text.ends_with(';')) text.insert(text.size() - 1, 1, '\\');
  return text;
}

std::string tmux_window_name(std::string name) {
  std::string escaped;
  escaped.reserve(name.size());
  for (char c : name) {
    if (c == '#') escaped += '#';
    escaped += c;
  }
  return tmux_literal(std::move(escaped));
}

void append_command(std::vector<std::string>& list, std::vector<std::string> command) {
  if (command.empty()) return;
  if (!list.empty()) list.push_back(";");
  list.insert(list.end(), std::make_move_iterator(command.begin()), std::make_move_iterator(command.end()));
}

std::vector<std::string> command_list(std::initializer_list<std::vector<std::string>> commands) {
  std::vector<std::string> list;
  for (const auto& command : commands) append_command(list, command);
  return list;
}

bool is_duplicate_session_error(std::string_view stderr_text) {
  return tivra_base::utf8::ascii_lower(stderr_text).find("duplicate session") != std::string::npos;
}

std::optional<NewWindow> parse_new_window(std::string_view out) {
  const std::string text = tivra_base::utf8::lossy_decode(out);
  std::string_view t = tivra_base::utf8::trim(text);
  auto tab = t.find('\t');
  if (tab == std::string_view::npos) return std::nullopt;
  auto index = parse_i64(tivra_base::utf8::trim(t.substr(0, tab)));
  auto id = tivra_base::utf8::trim(t.substr(tab + 1));
  if (!index || id.empty() || id.front() != '@' || id.find_first_of("\t\n") != std::string_view::npos)
    return std::nullopt;
  return NewWindow{*index, std::string(id)};
}

std::optional<NewWindow> first_listed_window(std::string_view listing) {
  const std::string text = tivra_base::utf8::lossy_decode(listing);
  for (auto line : split_lines(text))
    if (auto window = parse_new_window(line)) return window;
  return std::nullopt;
}

boost::asio::awaitable<std::optional<NewWindow>> first_session_window(std::string session_name) {
  auto listed = co_await list_window_ids(std::move(session_name));
  if (!listed || !listed->success()) co_return std::nullopt;
  co_return first_listed_window(listed->out);
}

std::vector<std::string> keep_session_command(std::string_view session_name) {
  return {"set-option", "-t", session_window_target(session_name), "destroy-unattached", "off"};
}

std::vector<std::string> keep_server_command() { return {"set-option", "-s", "exit-unattached", "off"}; }

boost::asio::awaitable<std::optional<std::string>> made_window_gone(std::string session_name, std::string window_id) {
  const std::string s = session_name;
  std::vector<std::string> args{"list-windows", "-t", session_target(s), "-F", "#{window_id}"};
  auto listed = co_await run_tmux(std::move(args));
  if (!listed || listed->ended_by_stop) co_return std::nullopt;
  if (!listed->success()) co_return fmt::format("tmux ended session '{}' as soon as it was made", s);
  const std::string text = listed->stdout_text();
  for (auto line : split_lines(text))
    if (tivra_base::utf8::trim(line) == window_id) co_return std::nullopt;
  co_return fmt::format("tmux ended window {} of session '{}' as soon as it was made", window_id, s);
}

AsyncMutex& session_guard() {
  static AsyncMutex* guard = new AsyncMutex();  // lives as long as the process
  return *guard;
}

}  // namespace rpc_engine::terminal
