#include "tivra_hook/tabs.hpp"

#include <charconv>
#include <vector>

#include "tivra_base/env.hpp"
#include "tivra_base/process.hpp"
#include "tivra_base/tmux_server.hpp"
#include "tivra_base/utf8.hpp"

namespace tivra_ride1_hook {

namespace {

using tivra_base::utf8::trim;

std::vector<std::string_view> split_tabs(std::string_view text) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    auto at = text.find('\t', start);
    parts.push_back(text.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
    if (at == std::string_view::npos) break;
    start = at + 1;
  }
  return parts;
}

std::optional<std::int64_t> parse_i64(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::int64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::optional<tivra_base::ProcessSpec> tmux_query() {
  if (!tivra_base::env_is_set("TMUX")) return std::nullopt;
  tivra_base::ProcessSpec proc;
  proc.argv = {"tmux", "display-message", "-p"};
  if (auto pane = tivra_base::env_non_empty("TMUX_PANE")) {
    proc.argv.push_back("-t");
    proc.argv.push_back(*pane);
  }
  proc.argv.push_back("-F");
  proc.argv.push_back("#{@tivra_tiv_tab}\t#{session_name}\t#{window_id}\t#{window_index}\t" +
                      std::string(tivra_base::tmux_server::kTagFormat));
  // A wedged tmux server must not hold the agent's tool call: past the
  // deadline the call counts as failed.
  proc.deadline = kTmuxDeadline;
  proc.stdout_cap = 64 * 1024;
  proc.stderr_cap = 4 * 1024;
  proc.drain_after_exit = std::chrono::milliseconds(100);
  // Waited for, or killed as the call ends, under a short deadline: the
  // common path starts no guard for it.
  static_assert(kTmuxDeadline <= tivra_base::kShortChildDeadline);
  proc.short_and_waited = true;
  return proc;
}

TmuxAnswer answer_of(const std::expected<tivra_base::ProcessResult, tivra_base::ProcessError>& result) {
  TmuxAnswer none;
  // No tmux to ask is an answer; a start refused for want of a resource,
  // a run past its deadline, a kill or a lost stream are none.
  if (!result) {
    none.untold = !result.error().program_missing;
    return none;
  }
  if (!result->exit_code || result->timed_out || result->output_lost) {
    none.untold = true;
    return none;
  }
  if (!result->success()) return none;
  return parse_tmux_answer(tivra_base::utf8::lossy_decode(result->out));
}

// The one query of this process: started ahead of its first use, or not
// at all once it has been answered. A query nobody asked for is killed and
// reaped when the process ends.
struct TmuxQuery {
  std::optional<tivra_base::RunningProcess> running;
  bool asked = false;
};
TmuxQuery& the_query() {
  static TmuxQuery query;
  return query;
}

TmuxAnswer ask_tmux() {
  TmuxQuery& query = the_query();
  query.asked = true;
  if (query.running) {
    const auto result = query.running->wait();
    query.running.reset();
    return answer_of(result);
  }
  auto proc = tmux_query();
  if (!proc) return {};
  return answer_of(tivra_base::run_process(*proc));
}

}  // namespace

TmuxAnswer parse_tmux_answer(std::string_view output) {
  TmuxAnswer answer;
  answer.ran = true;
  // Only the line break ends the answer; a trailing tab belongs to the fields.
  while (!output.empty() && (output.back() == '\n' || output.back() == '\r')) output.remove_suffix(1);
  auto fields = split_tabs(output);
  answer.tiv_option = std::string(trim(fields[0]));
  if (fields.size() >= 4) {
    std::string session(fields[1]);
    std::string window_id(fields[2]);
    auto index = parse_i64(trim(fields[3]));
    std::string server = fields.size() >= 5 ? tivra_base::tmux_server::tag_of(fields[4]) : std::string();
    if (!session.empty() && !window_id.empty() && index)
      answer.window = WindowIdentity{session, window_id, *index, std::move(server)};
  }
  return answer;
}

void start_tmux_answer() {
  TmuxQuery& query = the_query();
  if (query.running || query.asked) return;
  auto proc = tmux_query();
  if (!proc) return;
  if (auto started = tivra_base::start_process(std::move(*proc))) query.running.emplace(std::move(*started));
}

const TmuxAnswer& tmux_answer() {
  static const TmuxAnswer answer = ask_tmux();
  return answer;
}

bool is_tiv_tab() {
  const auto& answer = tmux_answer();
  if (answer.ran && !answer.tiv_option.empty()) return answer.tiv_option == "1";
  auto value = tivra_base::env_get("TIVRA_TIV_TAB");
  return value && trim(*value) == "1";
}

bool is_raw_terminal_tab() {
  auto value = tivra_base::env_get("CLAUDE_TERMINAL_MODE");
  return value && trim(*value) == "1";
}

WindowIdentity resolve_window() {
  const auto& answer = tmux_answer();
  if (answer.ran && answer.window) return *answer.window;
  return WindowIdentity{};
}

bool tab_untold() { return tmux_answer().untold; }

bool tmux_is_detached(std::string_view command) {
  for (std::string_view word : tivra_base::utf8::split_whitespace(command)) {
    if (word.size() >= 2 && word[0] == '-' && word[1] != '-' && word.find('d') != std::string_view::npos) return true;
  }
  return command.find("--detach") != std::string_view::npos;
}

std::string expand_tilde(const std::string& text) {
  if (text.size() < 2 || !text.starts_with("~/")) return text;
  auto home = tivra_base::env_get("HOME");
  if (!home) return text;
  return (std::filesystem::path(*home) / text.substr(2)).string();
}

}  // namespace tivra_ride1_hook
