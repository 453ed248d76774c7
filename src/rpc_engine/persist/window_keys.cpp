#include "rpc_engine/persist/window_keys.hpp"

#include "rpc_engine/terminal/text_lines.hpp"
#include "rpc_engine/terminal/tmux.hpp"
#include "tivra_base/tmux_server.hpp"
#include "tivra_base/utf8.hpp"

namespace rpc_engine::persist {

WindowKeysByIndex parse_window_keys(std::string_view listing) {
  WindowKeysByIndex out;
  const std::string text = tivra_base::utf8::lossy_decode(listing);
  for (std::string_view line : terminal::split_lines(text)) {
    auto fields = terminal::split_tabs(line);
    if (fields.size() != 3) continue;
    auto index = terminal::parse_i64(tivra_base::utf8::trim(fields[0]));
    tab_title::WindowKey key{std::string(tivra_base::utf8::trim(fields[1])),
                             tivra_base::tmux_server::tag_of(fields[2])};
    if (!index || !key.id.starts_with("@") || !key.usable()) continue;
    out.emplace(*index, std::move(key));
  }
  return out;
}

boost::asio::awaitable<WindowKeysByIndex> window_keys_of_session(std::string session_name) {
  std::vector<std::string> args{"list-windows", "-t", terminal::session_target(session_name), "-F",
                                "#{window_index}\t#{window_id}\t" + std::string(tivra_base::tmux_server::kTagFormat)};
  auto ran = co_await terminal::run_tmux(std::move(args));
  if (!ran || !ran->success()) co_return WindowKeysByIndex{};
  co_return parse_window_keys(ran->out);
}

}  // namespace rpc_engine::persist
