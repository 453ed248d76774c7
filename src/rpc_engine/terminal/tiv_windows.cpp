#include "rpc_engine/terminal/tiv_windows.hpp"

#include <array>

#include "rpc_engine/terminal/marked_fields.hpp"
#include "rpc_engine/terminal/text_lines.hpp"
#include "rpc_engine/terminal/tmux.hpp"
#include "tivra_base/utf8.hpp"

namespace rpc_engine::terminal {

bool pane_command_is_bare_shell(std::string_view command) {
  std::string_view t = tivra_base::utf8::trim(command);
  while (!t.empty() && t.front() == '-') t.remove_prefix(1);
  if (t.empty()) return false;
  static constexpr std::array<std::string_view, 9> kShells{"sh",   "zsh",  "ksh",  "csh",  "bash",
                                                           "dash", "fish", "tcsh", "login"};
  const std::string lower = tivra_base::utf8::ascii_lower(t);
  for (auto s : kShells)
    if (lower == s) return true;
  return false;
}

std::vector<TivWindow> parse_tiv_listing(std::string_view listing) {
  std::vector<TivWindow> out;
  const std::string text = tivra_base::utf8::lossy_decode(listing);
  for (std::string_view line : split_lines(tivra_base::utf8::trim(text))) {
    line = tivra_base::utf8::trim(line);
    if (line.empty()) continue;
    auto fields = split_tabs(line);
    if (fields.size() < 2) continue;
    auto index = parse_i64(tivra_base::utf8::trim(fields[0]));
    if (!index) continue;
    auto id = tivra_base::utf8::trim(fields[1]);
    if (id.empty() || id.front() != '@') continue;
    if (fields.size() < 3 || tivra_base::utf8::trim(fields[2]) != "1") continue;
    if (fields.size() >= 4 && tivra_base::utf8::trim(fields[3]) == "1") continue;
    out.push_back(TivWindow{*index, std::string(id)});
  }
  return out;
}

std::string pane_commands_format(std::string_view mark) { return marked_format({"#{pane_current_command}"}, mark); }

TivLiveness liveness_of_pane_commands(std::string_view pane_commands, std::string_view mark) {
  const std::string text = tivra_base::utf8::lossy_decode(pane_commands);
  const auto records = marked_records(text, mark, 1);
  if (!records) return TivLiveness::NoAnswer;
  bool any = false;
  for (const auto& record : *records) {
    const std::string_view command = tivra_base::utf8::trim(record[0]);
    if (command.empty()) continue;
    if (!pane_command_is_bare_shell(command)) return TivLiveness::Live;
    any = true;
  }
  return any ? TivLiveness::BareShell : TivLiveness::NoAnswer;
}

boost::asio::awaitable<std::optional<std::vector<TivWindow>>> enumerate_tiv_windows(std::string session_name) {
  std::vector<std::string> args{"list-windows", "-t", session_target(session_name), "-F", kTivListFormat};
  auto ran = co_await run_tmux(std::move(args));
  if (!ran || !ran->success()) co_return std::nullopt;
  co_return parse_tiv_listing(ran->out);
}

boost::asio::awaitable<TivLiveness> tiv_window_liveness(std::string target) {
  // A program's name may hold line feeds: each pane's is read whole.
  const std::string mark = fresh_field_mark();
  std::vector<std::string> args{"list-panes", "-t", std::move(target), "-F", pane_commands_format(mark)};
  auto ran = co_await run_tmux(std::move(args));
  if (!ran || !ran->success()) co_return TivLiveness::NoAnswer;
  co_return liveness_of_pane_commands(ran->out, mark);
}

}  // namespace rpc_engine::terminal
