#include "rpc_engine/persist/tabs_file.hpp"

#include <atomic>
#include <cerrno>
#include <system_error>

#include <fmt/format.h>

#include "rpc_engine/persist/disk_log.hpp"
#include "supervision/uninstalled.hpp"
#include "tivra_base/env.hpp"
#include "tivra_base/files.hpp"
#include "tivra_base/json.hpp"

namespace rpc_engine::persist {
namespace {

using tivra_base::Json;

std::atomic<bool> g_keep_previous{false};

std::string type_name(const Json& v) {
  if (v.is_null()) return "null";
  if (v.is_boolean()) return "boolean";
  if (v.is_number()) return "number";
  if (v.is_string()) return "string";
  if (v.is_array()) return "sequence";
  return "map";
}

std::expected<PersistedWindow, std::string> window_from_json(const Json& v) {
  if (!v.is_object()) return std::unexpected("invalid type: " + type_name(v) + ", expected struct PersistedWindow");
  PersistedWindow w;
  if (!v.contains("index")) return std::unexpected("missing field `index`");
  if (!v["index"].is_number_integer()) return std::unexpected("invalid type for `index`: expected i64");
  w.index = v["index"].get<std::int64_t>();
  if (!v.contains("name")) return std::unexpected("missing field `name`");
  if (!v["name"].is_string()) return std::unexpected("invalid type for `name`: expected a string");
  w.name = v["name"].get<std::string>();
  if (v.contains("raw")) {
    if (!v["raw"].is_boolean()) return std::unexpected("invalid type for `raw`: expected a boolean");
    w.raw = v["raw"].get<bool>();
  }
  if (v.contains("claude_session_id") && !v["claude_session_id"].is_null()) {
    if (!v["claude_session_id"].is_string())
      return std::unexpected("invalid type for `claude_session_id`: expected a string");
    w.claude_session_id = v["claude_session_id"].get<std::string>();
  }
  for (auto [key, field] : {std::pair{"cwd", &w.cwd}, std::pair{"saved_ts", &w.saved_ts}}) {
    if (!v.contains(key)) continue;
    if (!v[key].is_string()) return std::unexpected(fmt::format("invalid type for `{}`: expected a string", key));
    *field = v[key].get<std::string>();
  }
  if (v.contains("waits_for_user")) {
    if (!v["waits_for_user"].is_boolean())
      return std::unexpected("invalid type for `waits_for_user`: expected a boolean");
    w.waits_for_user = v["waits_for_user"].get<bool>();
  }
  return w;
}

}  // namespace

std::optional<std::filesystem::path> tabs_file() {
  if (auto p = tivra_base::env_non_empty("TIVRA_TABS_FILE")) return std::filesystem::path(*p);
  if (auto home = tivra_base::env_non_empty("HOME")) return std::filesystem::path(*home) / ".claude/tivra-tabs.json";
  return std::nullopt;
}

std::string tabs_to_json(const PersistedTabs& tabs) {
  Json root = Json::object();
  root["session"] = tabs.session;
  root["format"] = kTabsFileFormat;
  Json windows = Json::array();
  for (const auto& w : tabs.windows) {
    Json o = Json::object();
    o["index"] = w.index;
    o["name"] = w.name;
    o["raw"] = w.raw;
    o["claude_session_id"] = w.claude_session_id ? Json(*w.claude_session_id) : Json(nullptr);
    o["cwd"] = w.cwd;
    o["saved_ts"] = w.saved_ts;
    if (w.waits_for_user) o["waits_for_user"] = true;
    windows.push_back(std::move(o));
  }
  root["windows"] = std::move(windows);
  return tivra_base::dump_pretty(root, 2);
}

std::expected<PersistedTabs, std::string> tabs_from_json(std::string_view text) {
  auto parsed = tivra_base::parse_json(text);
  if (!parsed) return std::unexpected(parsed.error().message());
  const Json& v = *parsed;
  if (!v.is_object()) return std::unexpected("invalid type: " + type_name(v) + ", expected struct PersistedTabs");
  PersistedTabs tabs;
  if (!v.contains("session")) return std::unexpected("missing field `session`");
  if (!v["session"].is_string()) return std::unexpected("invalid type for `session`: expected a string");
  tabs.session = v["session"].get<std::string>();
  // Only what a file says counts: one without the mark is an earlier
  // version's, whatever it holds.
  if (!v.contains("format")) {
    tabs.from_earlier_version = true;
  } else {
    if (!v["format"].is_number_integer()) return std::unexpected("invalid type for `format`: expected i64");
    tabs.from_earlier_version = v["format"].get<std::int64_t>() < kTabsFileFormat;
  }
  if (!v.contains("windows")) return std::unexpected("missing field `windows`");
  if (!v["windows"].is_array()) return std::unexpected("invalid type for `windows`: expected a sequence");
  for (const auto& item : v["windows"]) {
    auto w = window_from_json(item);
    if (!w) return std::unexpected(w.error());
    tabs.windows.push_back(std::move(*w));
  }
  return tabs;
}

void keep_previous_tabs_on_next_write() { g_keep_previous.store(true); }

namespace {

std::expected<void, TabsIoError> write_tabs_while_installed(const std::filesystem::path& path,
                                                            const PersistedTabs& tabs) {
  if (path.has_parent_path()) {
    if (auto made = tivra_base::create_dirs(path.parent_path()); !made)
      return std::unexpected(
          TabsIoError{std::error_code(made.error().os_error, std::generic_category()).message()});
  }
  if (g_keep_previous.exchange(false)) {
    // The file a partial restore came from still names the windows that
    // did not come back: keep it beside the new one.
    if (auto previous = tivra_base::read_file(path)) {
      auto prev_path = path;
      prev_path += ".prev";
      if (auto kept = tivra_base::atomic_write_file(prev_path, *previous, 0600); !kept)
        disk_log("WARN", fmt::format("could not keep the previous tabs file as {}: {}", prev_path.string(),
                                     kept.error().message()));
    }
  }
  if (auto written = tivra_base::atomic_write_file(path, tabs_to_json(tabs), 0600); !written)
    return std::unexpected(TabsIoError{written.error().message()});
  return {};
}

}  // namespace

std::expected<void, TabsIoError> write_tabs(const std::filesystem::path& path, const PersistedTabs& tabs) {
  // Checked where the file is written, against the uninstall's mark: a
  // snapshot that began before an uninstall either writes before the
  // uninstall removes the file or not at all, never after.
  std::expected<void, TabsIoError> written;
  (void)supervision::unless_uninstalled([&] { written = write_tabs_while_installed(path, tabs); });
  return written;
}

std::optional<PersistedTabs> read_tabs(const std::filesystem::path& path) {
  std::error_code ec;
  if (!std::filesystem::exists(std::filesystem::symlink_status(path, ec))) return std::nullopt;
  auto text = tivra_base::read_file(path);
  if (!text) {
    disk_log("ERROR", fmt::format("persistence file {} is present but UNREADABLE: {} — not restoring (crash-corrupted "
                                  "state is visible, not silent)",
                                  path.string(), text.error().message()));
    return std::nullopt;
  }
  auto tabs = tabs_from_json(*text);
  if (!tabs) {
    disk_log("ERROR", fmt::format("persistence file {} failed to parse (corrupt): {} — not restoring", path.string(),
                                  tabs.error()));
    return std::nullopt;
  }
  return std::move(*tabs);
}

}  // namespace rpc_engine::persist
