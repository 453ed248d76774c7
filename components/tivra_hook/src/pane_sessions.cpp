#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <string_view>
#include <system_error>
#include <vector>

#include "tivra_base/env.hpp"
#include "tivra_base/files.hpp"
#include "tivra_base/utf8.hpp"
#include "tivra_hook/decision_log.hpp"
#include "tivra_hook/tabs.hpp"
#include "tivra_llm_spawn/work_dir.hpp"

namespace tivra_ride1_hook {

namespace {

using tivra_base::Json;

constexpr std::int64_t kMaxAge = 604'800;
constexpr std::size_t kMaxEntries = 200;
// An unchanged entry is left alone until it is this old, then its time is
// renewed: a window in use never ages out, and most calls write nothing.
constexpr std::int64_t kRenewAfter = 3'600;

std::int64_t entry_ts(const Json& entry) {
  if (!entry.is_object()) return 0;
  auto it = entry.find("ts");
  if (it == entry.end() || !it->is_number_integer()) return 0;
  if (it->is_number_unsigned()) {
    auto u = it->get<std::uint64_t>();
    return u > static_cast<std::uint64_t>(INT64_MAX) ? INT64_MAX : static_cast<std::int64_t>(u);
  }
  return it->get<std::int64_t>();
}

// now - ts, saturating.
std::int64_t age_of(std::int64_t now, std::int64_t ts) {
  if (ts < 0 && now > INT64_MAX + ts) return INT64_MAX;
  if (ts > 0 && now < INT64_MIN + ts) return INT64_MIN;
  return now - ts;
}

Json entry_of(const PaneSession& entry, std::int64_t ts) {
  Json out = Json::object();
  out["transcript_path"] = entry.transcript_path;
  out["session_id"] = entry.session_id;
  if (!entry.server.empty()) out["server"] = entry.server;
  out["ts"] = ts;
  return out;
}

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// A temp file named after this process, renamed over the map: a reader
// always sees a whole file. Nothing is fsynced: the map is a hint the next
// call of any tab rewrites, and a crash that loses the newest entry costs
// nothing a later call does not mend.
void replace_map(const std::filesystem::path& path, std::string_view body) {
  const std::filesystem::path tmp =
      path.parent_path() / (".tivra-pane-sessions." + std::to_string(::getpid()) + ".tmp");
  const int flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
  int fd = ::open(tmp.c_str(), flags, 0600);
  if (fd < 0 && errno == EEXIST) {
    // Left behind by an earlier process that had this id.
    ::unlink(tmp.c_str());
    fd = ::open(tmp.c_str(), flags, 0600);
  }
  if (fd < 0) return;
  const bool written = write_all(fd, body);
  const bool closed = ::close(fd) == 0;
  if (!written || !closed || ::rename(tmp.c_str(), path.c_str()) != 0) ::unlink(tmp.c_str());
}

}  // namespace

bool pane_map_is_current(const Json& map, const std::string& window_id, const PaneSession& entry, std::int64_t now) {
  if (!map.is_object() || map.size() > kMaxEntries) return false;
  auto own = map.find(window_id);
  if (own == map.end() || !own->is_object()) return false;
  // Everything but the time as the update would write it.
  if (*own != entry_of(entry, entry_ts(*own))) return false;
  const std::int64_t own_age = age_of(now, entry_ts(*own));
  if (own_age < 0 || own_age >= kRenewAfter) return false;
  // An entry the update would age out makes it a change too.
  for (const auto& other : map)
    if (age_of(now, entry_ts(other)) >= kMaxAge + 1) return false;
  return true;
}

std::optional<std::filesystem::path> pane_sessions_path() {
  if (auto dir = tivra_base::env_non_empty("CLAUDE_CONFIG_DIR")) return std::filesystem::path(*dir) / "tivra-pane-sessions.json";
  if (auto home = tivra_base::env_get("HOME")) return std::filesystem::path(*home) / ".claude" / "tivra-pane-sessions.json";
  return std::nullopt;
}

Json update_pane_map(Json map, const std::string& window_id, const PaneSession& entry, std::int64_t now) {
  if (!map.is_object()) map = Json::object();
  map[window_id] = entry_of(entry, now);

  Json kept = Json::object();
  for (auto it = map.begin(); it != map.end(); ++it)
    if (age_of(now, entry_ts(it.value())) < kMaxAge + 1) kept[it.key()] = it.value();
  if (kept.size() <= kMaxEntries) return kept;

  std::vector<std::pair<std::string, std::int64_t>> order;
  for (auto it = kept.begin(); it != kept.end(); ++it) order.emplace_back(it.key(), entry_ts(it.value()));
  std::stable_sort(order.begin(), order.end(), [](const auto& a, const auto& b) { return a.second < b.second; });
  for (std::size_t i = 0; i + kMaxEntries < order.size(); ++i) kept.erase(order[i].first);
  return kept;
}

void record_pane_session(const Json& event) {
  using tivra_base::utf8::trim;
  auto transcript = tivra_base::get_string(event, "transcript_path");
  if (!transcript || trim(*transcript).empty()) return;
  const std::string transcript_path(trim(*transcript));
  const std::string session_id(trim(tivra_base::get_string(event, "session_id").value_or("")));

  const std::string project = std::filesystem::path(transcript_path).parent_path().filename().string();
  const std::string project_name = tivra_base::utf8::is_valid(project) ? project : std::string();
  if (tivra_llm_spawn::is_scratch_project_folder(project_name)) return;

  const WindowIdentity window = resolve_window();
  if (window.window_id.empty() || !window.window_id.starts_with("@") || window.window_id == "@detached") return;

  const auto path = pane_sessions_path();
  if (!path) return;
  Json map = Json::object();
  if (auto text = tivra_base::read_file(*path, 16 * 1024 * 1024)) {
    if (auto parsed = tivra_base::parse_json(*text); parsed && parsed->is_object()) map = std::move(*parsed);
  }
  const std::int64_t now = decision_log::now_unix();
  const PaneSession entry{transcript_path, session_id, window.server};
  if (pane_map_is_current(map, window.window_id, entry, now)) return;
  map = update_pane_map(std::move(map), window.window_id, entry, now);
  const std::string body = tivra_base::dump_compact(map);

  if (!tivra_base::create_dirs(path->parent_path())) return;
  replace_map(*path, body);
}

}  // namespace tivra_ride1_hook
