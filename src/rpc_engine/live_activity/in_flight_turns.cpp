#include "rpc_engine/live_activity/in_flight_turns.hpp"

#include "rpc_engine/live_activity/registry.hpp"
#include "tivra_base/files.hpp"
#include "tivra_base/json.hpp"
#include "tivra_base/log.hpp"

namespace rpc_engine::live_activity {

std::filesystem::path in_flight_file_path() { return token_file_path().parent_path() / "live_activity_turns.json"; }

SessionTurns load_in_flight_turns(const std::filesystem::path& file) {
  SessionTurns out;
  auto text = tivra_base::read_file(file, 4u << 20);
  if (!text) return out;
  auto parsed = tivra_base::parse_json(*text);
  if (!parsed || !parsed->is_object() || !parsed->contains("turns") || !(*parsed)["turns"].is_array()) return out;
  for (const auto& t : (*parsed)["turns"]) {
    const auto transcript = tivra_base::get_string(t, "transcript");
    const auto prompt_id = tivra_base::get_string(t, "prompt_id");
    if (!transcript || transcript->empty() || !prompt_id || prompt_id->empty()) continue;
    auto number = [&](const char* key) {
      auto it = t.find(key);
      return it != t.end() && it->is_number() ? it->get<double>() : 0.0;
    };
    auto pid = t.find("pid");
    PaneTurn turn;
    turn.pid = pid != t.end() && pid->is_number_integer() ? pid->get<std::int64_t>() : 0;
    if (auto index = t.find("window_index"); index != t.end() && index->is_number_integer())
      turn.window_index = index->get<std::int64_t>();
    turn.server = tivra_base::get_string(t, "server").value_or("");
    turn.prompt_id = *prompt_id;
    turn.started_at = number("started_at");
    turn.since = number("since");
    turn.in_flight = true;
    out[std::filesystem::path(*transcript)] = std::move(turn);
  }
  return out;
}

void save_in_flight_turns(const std::filesystem::path& file, const SessionTurns& turns) {
  tivra_base::Json list = tivra_base::Json::array();
  for (const auto& [transcript, turn] : turns) {
    if (!turn.in_flight) continue;
    tivra_base::Json kept{{"transcript", transcript.string()},
                          {"prompt_id", turn.prompt_id},
                          {"started_at", turn.started_at},
                          {"since", turn.since},
                          {"pid", turn.pid}};
    if (turn.window_index) kept["window_index"] = *turn.window_index;
    if (!turn.server.empty()) kept["server"] = turn.server;
    list.push_back(std::move(kept));
  }
  (void)tivra_base::create_dirs(file.parent_path());
  if (auto written = tivra_base::atomic_write_file(file, tivra_base::dump_compact(tivra_base::Json{{"turns", list}}), 0600);
      !written)
    tivra_base::logf("[tivra-la] failed to keep the turns in flight: {}", written.error().text);
}

}  // namespace rpc_engine::live_activity
