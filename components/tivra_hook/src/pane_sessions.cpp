#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cstdio>
#include <string_view>
#include <system_error>
#include <vector>

#include "tivra_base/env.hpp"
#include "tivra_base/files.hpp"
#include "tivra_base/utf8.hpp"
#include "tivra_hook/decision_log.hpp"
#include "tivra_hook/road.hpp"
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
  if (entry.prompted_at_ms) out["prompted_at_ms"] = *entry.prompted_at_ms;
  if (entry.stopped_at_ms) out["stopped_at_ms"] = *entry.stopped_at_ms;
  out["ts"] = ts;
  return out;
}

std::optional<std::int64_t> mark_of(const Json& entry, const char* key) {
  auto it = entry.find(key);
  if (it == entry.end() || !it->is_number_integer()) return std::nullopt;
  if (!it->is_number_unsigned()) return it->get<std::int64_t>();
  const auto u = it->get<std::uint64_t>();
  if (u > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
  return static_cast<std::int64_t>(u);
}

std::int64_t now_unix_ms() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  return ms < 0 ? 0 : static_cast<std::int64_t>(ms);
}

// Hooks of every tab rewrite the one map: a prompt's or a stop's mark
// written by one must not be lost to another's write made from an older
// reading, so a change is read, made and written under a lock beside the
// map. A lock that stays taken (a hook stuck holding it) is waited for a
// short while only: the agent never waits on the map.
class PaneMapLock {
 public:
  explicit PaneMapLock(const std::filesystem::path& map_path) {
    const std::filesystem::path lock = map_path.parent_path() / ".tivra-pane-sessions.lock";
    fd_ = ::open(lock.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd_ < 0) return;
    for (int tries = 0; tries < 100; ++tries) {
      if (::flock(fd_, LOCK_EX | LOCK_NB) == 0) return;
      if (errno != EWOULDBLOCK && errno != EINTR) break;
      ::usleep(10'000);
    }
    ::close(fd_);
    fd_ = -1;
  }
  ~PaneMapLock() {
    if (fd_ >= 0) ::close(fd_);  // closing lets the lock go
  }
  PaneMapLock(const PaneMapLock&) = delete;
  PaneMapLock& operator=(const PaneMapLock&) = delete;

 private:
  int fd_ = -1;
};

Json read_pane_map(const std::filesystem::path& path) {
  if (auto text = tivra_base::read_file(path, 16 * 1024 * 1024)) {
    if (auto parsed = tivra_base::parse_json(*text); parsed && parsed->is_object()) return std::move(*parsed);
  }
  return Json::object();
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

PaneSession pane_session_for_event(const Json& map, const std::string& window_id, PaneSession entry,
                                   std::string_view event_name, std::int64_t now_ms) {
  // The marks belong to the session the entry names: a new session in the
  // window starts without them.
  if (map.is_object()) {
    auto own = map.find(window_id);
    if (own != map.end() && own->is_object() &&
        tivra_base::get_string(*own, "transcript_path") == std::optional<std::string>(entry.transcript_path)) {
      entry.prompted_at_ms = mark_of(*own, "prompted_at_ms");
      entry.stopped_at_ms = mark_of(*own, "stopped_at_ms");
    }
  }
  if (event_name == "UserPromptSubmit") entry.prompted_at_ms = now_ms;
  if (event_name == "Stop") entry.stopped_at_ms = now_ms;
  return entry;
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
  const std::string event_name = hook_event_name(event).value_or("");
  const PaneSession base{transcript_path, session_id, window.server, std::nullopt, std::nullopt};
  const std::int64_t now_ms = now_unix_ms();
  const std::int64_t now = decision_log::now_unix();
  // Most calls change nothing and take no lock.
  Json map = read_pane_map(*path);
  if (pane_map_is_current(map, window.window_id, pane_session_for_event(map, window.window_id, base, event_name, now_ms),
                          now))
    return;

  if (!tivra_base::create_dirs(path->parent_path())) return;
  const PaneMapLock lock(*path);
  map = read_pane_map(*path);
  const PaneSession entry = pane_session_for_event(map, window.window_id, base, event_name, now_ms);
  if (pane_map_is_current(map, window.window_id, entry, now)) return;
  map = update_pane_map(std::move(map), window.window_id, entry, now);
  replace_map(*path, tivra_base::dump_compact(map));
}

}  // namespace tivra_ride1_hook
