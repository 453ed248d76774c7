#include "supervision/supervision.hpp"

#include <sys/stat.h>

#include <cerrno>

#include <chrono>

#include "platform/login_item.hpp"
#include "platform/relaunch.hpp"
#include "supervision/uninstalled.hpp"
#include "tivra_base/files.hpp"
#include "tivra_base/json.hpp"
#include "tivra_base/log.hpp"
#include "tivra_base/paths.hpp"

namespace supervision {
namespace {

using tivra_base::Json;
using tivra_base::log_line;
using tivra_base::logf;

const char* KILL_SWITCH_STAYS = "[tivra] supervision: kill switch active \u2014 staying stopped (operator stop wins)";

bool exists_any(const std::filesystem::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0;
}

std::optional<std::string> apply_login_item(bool on) {
  // Uninstall removed the login item; reading the setting (whose file is
  // gone too, so it reads as on) must not put it back.
  if (on && uninstalled()) return std::string("Tivra was uninstalled \u2014 the Login Item stays removed");
  auto r = on ? platform::register_login_item() : platform::unregister_login_item();
  if (r) return std::nullopt;
  return r.error();
}

std::uint64_t now_secs() {
  auto s = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  return s < 0 ? 0 : static_cast<std::uint64_t>(s);
}

}  // namespace

std::optional<std::filesystem::path> setting_path() {
  if (!tivra_base::paths::home()) return std::nullopt;
  return tivra_base::paths::app_support_dir() / "supervision.json";
}

std::optional<std::filesystem::path> crash_history_path() {
  if (!tivra_base::paths::home()) return std::nullopt;
  return tivra_base::paths::app_support_dir() / "supervision-crashes.json";
}

SupervisionSetting load_setting() {
  auto path = setting_path();
  if (!path) return {};
  auto text = tivra_base::read_file(*path, 64 * 1024);
  if (!text) return {};
  auto json = tivra_base::parse_json(*text);
  if (!json || !json->is_object()) return {};
  auto keep = tivra_base::get_bool(*json, "keep_alive");
  if (!keep) return {};
  return SupervisionSetting{*keep, std::nullopt};
}

SupervisionSetting set_keep_alive_inner(bool enabled) {
  if (auto path = setting_path()) {
    (void)tivra_base::create_dirs(path->parent_path());
    Json record = Json::object();
    record["keep_alive"] = enabled;
    if (auto w = tivra_base::atomic_write_file(*path, tivra_base::dump_pretty(record, 2)); !w)
      logf("[tivra] supervision: failed to write {}: {}", path->string(), w.error().text);
  } else {
    log_line("[tivra] supervision: no HOME, cannot persist keep-alive setting");
  }
  std::optional<std::string> error;
  if (enabled) {
    DELIBERATE_QUIT.store(false);
    error = apply_login_item(true);
  } else {
    error = apply_login_item(false);
    DELIBERATE_QUIT.store(true);
  }
  return SupervisionSetting{enabled, error};
}

SupervisionSetting get_keep_alive_setting() {
  SupervisionSetting s = load_setting();
  s.login_item_error = apply_login_item(s.keep_alive);
  return s;
}

void apply_persisted_on_launch() {
  if (load_setting().keep_alive) {
    log_line("[tivra] supervision: keep-alive ON \u2014 ensuring Login Item is registered");
    if (auto e = apply_login_item(true)) log_line("[tivra] supervision: launch Login-Item registration blocked: " + *e);
  } else {
    log_line("[tivra] supervision: keep-alive OFF \u2014 ensuring Login Item is removed");
    if (auto e = apply_login_item(false)) log_line("[tivra] supervision: launch Login-Item removal blocked: " + *e);
  }
}

std::vector<std::uint64_t> crash_history_after(const std::vector<std::uint64_t>& history, std::uint64_t now) {
  std::vector<std::uint64_t> kept;
  for (auto t : history) {
    std::uint64_t age = t > now ? 0 : now - t;
    if (age < CRASH_WINDOW_SECS) kept.push_back(t);
  }
  kept.push_back(now);
  return kept;
}

void relaunch_on_exit_if_crashed() {
  if (uninstalled()) {
    log_line("[tivra] supervision: Tivra was uninstalled \u2014 not relaunching");
    return;
  }
  if (DELIBERATE_QUIT.load()) {
    log_line("[tivra] supervision: deliberate quit \u2014 not relaunching");
    return;
  }
  if (!load_setting().keep_alive) {
    log_line("[tivra] supervision: keep-alive OFF \u2014 not relaunching on exit");
    return;
  }
  auto home = tivra_base::paths::home();
  if (!home) {
    log_line(
        "[tivra] supervision: no HOME \u2014 cannot check kill switch; FAIL-CLOSED, treating as active (refusing "
        "relaunch so the operator stop is never bypassed)");
    log_line(KILL_SWITCH_STAYS);
    return;
  }
  for (const char* name : {"kill_switch", "kill_switch_tivra"}) {
    if (exists_any(*home / ".claude" / name)) {
      logf("[tivra] supervision: kill switch {} present \u2014 refusing relaunch", name);
      log_line(KILL_SWITCH_STAYS);
      return;
    }
  }

  std::uint64_t now = now_secs();
  auto path = crash_history_path();
  if (!path) {
    log_line(
        "[tivra] supervision: CRASH-LOOP breaker FAIL-CLOSED \u2014 no history path (no HOME); cannot count crashes, "
        "staying stopped");
    return;
  }
  std::vector<std::uint64_t> history;
  // Only a missing file is an empty history; any other read failure is
  // doubt about the count, and doubt keeps the program stopped.
  auto text = tivra_base::read_file(*path, 1024 * 1024);
  if (!text && text.error().os_error != ENOENT) {
    logf("[tivra] supervision: CRASH-LOOP breaker FAIL-CLOSED \u2014 crash history {} unreadable ({}); treating as "
         "tripped, staying stopped",
         path->string(), text.error().text);
    return;
  }
  if (text) {
    auto json = tivra_base::parse_json(*text);
    std::string corrupt;
    if (!json) {
      corrupt = json.error().text;
    } else if (!json->is_array()) {
      corrupt = "not an array";
    } else {
      for (const auto& v : *json) {
        if (!v.is_number_unsigned()) {
          corrupt = "not an unsigned integer: " + tivra_base::dump_compact(v);
          break;
        }
        history.push_back(v.get<std::uint64_t>());
      }
    }
    if (!corrupt.empty()) {
      logf("[tivra] supervision: CRASH-LOOP breaker FAIL-CLOSED \u2014 crash history {} is corrupt ({}); treating as "
           "tripped, staying stopped",
           path->string(), corrupt);
      return;
    }
  }
  auto updated = crash_history_after(history, now);
  (void)tivra_base::create_dirs(path->parent_path());
  Json arr = Json::array();
  for (auto t : updated) arr.push_back(t);
  if (auto w = tivra_base::atomic_write_file(*path, tivra_base::dump_compact(arr)); !w) {
    logf("[tivra] supervision: CRASH-LOOP breaker FAIL-CLOSED \u2014 cannot write crash history {} ({}); staying "
         "stopped",
         path->string(), w.error().text);
    return;
  }
  if (updated.size() >= CRASH_TRIP_COUNT) {
    logf("[tivra] supervision: CRASH-LOOP breaker tripped \u2014 {} crashes in 60s (>= 5); staying stopped",
         updated.size());
    return;
  }
  logf("[tivra] supervision: crash {}/5 within 60s window", updated.size());

  auto bundle = platform::app_bundle_path();
  if (!bundle) {
    log_line("[tivra] supervision: not in an .app bundle \u2014 cannot relaunch on exit");
    return;
  }
  logf("[tivra] supervision: unexpected exit with keep-alive ON \u2014 relaunching {}", bundle->string());
  if (auto r = platform::open_application(*bundle); !r)
    logf("[tivra] supervision: relaunch via open failed: {}", r.error());
}

}  // namespace supervision
