#include "power/power.hpp"

#include <charconv>
#include <mutex>
#include <vector>

#include "platform/keep_awake.hpp"
#include "platform/sleep_settings.hpp"
#include "tivra_base/files.hpp"
#include "tivra_base/json.hpp"
#include "tivra_base/log.hpp"
#include "tivra_base/long_child.hpp"
#include "tivra_base/paths.hpp"
#include "tivra_base/utf8.hpp"
#include "tivra_base/computer_word.hpp"

namespace power {
namespace {

// At most one keep-awake child, shared by every caller.
std::mutex& caffeinate_mutex() {
  static std::mutex m;
  return m;
}
tivra_base::LongChild& caffeinate_child() {
  static tivra_base::LongChild child;
  return child;
}

std::function<std::expected<std::vector<std::string>, std::string>()>& command_source() {
  static std::function<std::expected<std::vector<std::string>, std::string>()> source;
  return source;
}

const char* TURN_ON = "\"Keep my " TIVRA_COMPUTER " awake for Tivra\"";

}  // namespace

std::optional<std::filesystem::path> setting_path() {
  auto home = tivra_base::paths::home();
  if (!home) return std::nullopt;
  return tivra_base::paths::app_support_dir() / "power.json";
}

bool load_setting() {
  auto path = setting_path();
  if (!path) return false;
  auto text = tivra_base::read_file(*path, 64 * 1024);
  if (!text) return false;
  auto json = tivra_base::parse_json(*text);
  if (!json || !json->is_object()) return false;
  return tivra_base::get_bool(*json, "keep_awake").value_or(false);
}

PowerSetting set_keep_awake(bool enabled) {
  if (auto path = setting_path()) {
    (void)tivra_base::create_dirs(path->parent_path());
    tivra_base::Json record = tivra_base::Json::object();
    record["keep_awake"] = enabled;
    if (auto w = tivra_base::atomic_write_file(*path, tivra_base::dump_pretty(record, 2)); !w)
      tivra_base::logf("[tivra] power: failed to write {}: {}", path->string(), w.error().text);
  } else {
    tivra_base::log_line("[tivra] power: no HOME, cannot persist keep-awake setting");
  }
  if (enabled)
    start_assertion();
  else
    stop_assertion();
  return PowerSetting{enabled};
}

void start_assertion() {
  std::lock_guard lock(caffeinate_mutex());
  auto& child = caffeinate_child();
  if (child.running()) return;
  auto command = command_source() ? command_source()() : platform::keep_awake_command();
  if (!command) {
    tivra_base::logf("[tivra] power: failed to spawn caffeinate: {}", command.error());
    return;
  }
  // The lifeline ends the holder with this process, however it ends.
  auto started = tivra_base::spawn_long_child(*command, tivra_base::ChildInput::Lifeline);
  if (!started) {
    tivra_base::logf("[tivra] power: failed to spawn caffeinate: {}", started.error().text);
    return;
  }
  child = std::move(*started);
  tivra_base::logf("[tivra] power: keep-awake ON (caffeinate pid={})", child.pid());
}

void stop_assertion() {
  std::lock_guard lock(caffeinate_mutex());
  auto& child = caffeinate_child();
  if (!child.held()) return;
  long pid = child.pid();
  child.kill_and_wait();
  tivra_base::logf("[tivra] power: keep-awake OFF (caffeinate pid={} released)", pid);
}

void end_orphaned_holders() {
  for (long pid : platform::end_orphaned_keep_awake_holders())
    tivra_base::logf("[tivra] power: ended a keep-awake holder an earlier run left behind (pid={})", pid);
}

std::optional<long> held_child_pid() {
  std::lock_guard lock(caffeinate_mutex());
  auto& child = caffeinate_child();
  if (!child.held()) return std::nullopt;
  return child.pid();
}

void set_keep_awake_command(std::function<std::expected<std::vector<std::string>, std::string>()> command) {
  std::lock_guard lock(caffeinate_mutex());
  command_source() = std::move(command);
}

SleepRecommendation recommendation_from_pmset(std::string_view output) {
  enum Section { Other, Power, Battery } section = Other;
  std::optional<long long> power_timer, battery_timer;
  std::string text = tivra_base::utf8::lossy_decode(output);
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    std::string line = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
    start = end == std::string::npos ? text.size() + 1 : end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::string trimmed(tivra_base::utf8::trim(line));
    bool indented = !line.empty() && (line[0] == ' ' || line[0] == '\t');
    if (!line.empty() && !indented && !trimmed.empty() && trimmed.back() == ':') {
      section = trimmed.starts_with("AC Power:") ? Power : trimmed.starts_with("Battery Power:") ? Battery : Other;
      continue;
    }
    std::vector<std::string> words;
    std::size_t i = 0;
    while (i < trimmed.size()) {
      while (i < trimmed.size() && (trimmed[i] == ' ' || trimmed[i] == '\t')) ++i;
      std::size_t j = i;
      while (j < trimmed.size() && trimmed[j] != ' ' && trimmed[j] != '\t') ++j;
      if (j > i) words.push_back(trimmed.substr(i, j - i));
      i = j;
    }
    if (words.size() < 2 || words[0] != "sleep" || section == Other) continue;
    long long minutes = 0;
    const std::string& word = words[1];
    auto [stop, ec] = std::from_chars(word.data(), word.data() + word.size(), minutes);
    if (ec != std::errc() || stop != word.data() + word.size()) continue;
    (section == Power ? power_timer : battery_timer) = minutes;
  }
  std::vector<std::string> phrases;
  auto phrase = [](long long n, const char* where) {
    return fmt::format("after {} minute{} on {}", n, n == 1 ? "" : "s", where);
  };
  if (power_timer && *power_timer > 0) phrases.push_back(phrase(*power_timer, "power"));
  if (battery_timer && *battery_timer > 0) phrases.push_back(phrase(*battery_timer, "battery"));
  if (!phrases.empty()) {
    std::string joined = phrases[0];
    for (std::size_t k = 1; k < phrases.size(); ++k) joined += " and " + phrases[k];
    return {false, fmt::format("Your " TIVRA_COMPUTER " is set to sleep {}. Tivra can't reach a sleeping " TIVRA_COMPUTER ". Turn on {} above, or "
                               "adjust System Settings \u2192 Energy / Battery.",
                               joined, TURN_ON)};
  }
  if (power_timer || battery_timer) return {true, "Your " TIVRA_COMPUTER " is set to never sleep, so your phone can always reach it."};
  return {true, fmt::format("Couldn't determine your " TIVRA_COMPUTER "'s sleep timer. If your phone can't reach your " TIVRA_COMPUTER ", turn on {}.",
                            TURN_ON)};
}

bool holder_running() {
  std::lock_guard lock(caffeinate_mutex());
  auto& child = caffeinate_child();
  return child.held() && child.running();
}

SleepRecommendation sleep_recommendation() {
  // The switch alone holds nothing: only a running holder keeps the
  // computer awake (it may have failed to start, or been ended).
  if (load_setting()) {
    if (holder_running())
      return {true,
              "Keep my " TIVRA_COMPUTER " awake for Tivra is ON \u2014 your " TIVRA_COMPUTER " won't sleep while Tivra is running, so your phone can "
              "always reach it."};
    return {false, fmt::format("Keep my " TIVRA_COMPUTER " awake for Tivra is ON, but nothing is holding your " TIVRA_COMPUTER
                               " awake right now, so it can still sleep. Turn {} off and on again, or adjust System "
                               "Settings \u2192 Energy / Battery.",
                               TURN_ON)};
  }
  auto out = platform::read_sleep_settings();
  if (!out)
    return {true, fmt::format("This system's sleep timer can't be read here. If your phone can't reach this computer, "
                              "turn on {}.",
                              TURN_ON)};
  if (!out->started)
    return {true, fmt::format("Couldn't read your " TIVRA_COMPUTER "'s sleep settings ({}). If your phone can't reach your " TIVRA_COMPUTER ", turn "
                              "on {}.",
                              out->error, TURN_ON)};
  if (!out->success)
    return {true, fmt::format("Couldn't read your " TIVRA_COMPUTER "'s sleep settings (pmset exited {}). If your phone can't reach "
                              "your " TIVRA_COMPUTER ", check System Settings \u2192 Energy / Battery and turn on {}.",
                              out->status_text, TURN_ON)};
  return recommendation_from_pmset(out->out);
}

}  // namespace power
