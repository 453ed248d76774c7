#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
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
  out["ts"] = ts;
  return out;
}

// The turn marks earlier versions kept in the entry: the journal holds them
// now, and an entry is not rewritten only to drop them.
constexpr const char* kLegacyMarks[] = {"prompted_at_ms", "stopped_at_ms"};

// "%5", the pane tmux names in TMUX_PANE.
bool is_pane_id(std::string_view id) {
  if (id.size() < 2 || id[0] != '%') return false;
  return std::all_of(id.begin() + 1, id.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The server's process id from TMUX ("<socket>,<pid>,<session>").
std::optional<std::int64_t> tmux_pid_of(std::string_view tmux) {
  const auto last = tmux.rfind(',');
  if (last == std::string_view::npos || last == 0) return std::nullopt;
  const auto before = tmux.rfind(',', last - 1);
  if (before == std::string_view::npos) return std::nullopt;
  const std::string_view digits = tmux.substr(before + 1, last - before - 1);
  std::int64_t pid = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), pid);
  if (ec != std::errc{} || end != digits.data() + digits.size() || pid < 1) return std::nullopt;
  return pid;
}

std::int64_t now_unix_ms() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  return ms < 0 ? 0 : static_cast<std::int64_t>(ms);
}

// Hooks of every tab rewrite the one map: an entry written by one must not
// be lost to another's write made from an older reading, so a change is
// read, made and written under a lock beside the map. A lock that stays
// taken (a hook stuck holding it) is waited for a short while only, and
// then nothing is written: the agent never waits on the map, and a write
// made without the lock could drop another tab's entry. The window's next
// event writes its entry again, and its turn marks never wait on the map.
class PaneMapLock {
 public:
  PaneMapLock(const std::filesystem::path& folder, int tries) {
    const std::filesystem::path lock = folder / ".tivra-pane-sessions.lock";
    fd_ = ::open(lock.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd_ < 0) return;
    for (int tried = 0; tried < tries; ++tried) {
      if (tried > 0) ::usleep(10'000);
      if (::flock(fd_, LOCK_EX | LOCK_NB) == 0) return;
      if (errno != EWOULDBLOCK && errno != EINTR) break;
    }
    ::close(fd_);
    fd_ = -1;
  }
  ~PaneMapLock() {
    if (fd_ >= 0) ::close(fd_);  // closing lets the lock go
  }
  PaneMapLock(const PaneMapLock&) = delete;
  PaneMapLock& operator=(const PaneMapLock&) = delete;
  bool held() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// Opens the journal for appending; -1 when it cannot be.
int open_journal(const std::filesystem::path& journal) {
  return ::open(journal.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
}

// A journal past its cap is set aside as "<journal>.1" (the one set aside
// before goes) by one hook at a time, and only while it is still the file
// that grew: two hooks that both saw it full never set aside the fresh one.
// A hook that finds the lock taken leaves it to the next.
void set_aside_if_full(const std::filesystem::path& journal, int fd) {
  struct stat open_file {};
  if (::fstat(fd, &open_file) != 0 || static_cast<std::uintmax_t>(open_file.st_size) < kTurnMarksCap) return;
  const PaneMapLock lock(journal.parent_path(), 1);
  if (!lock.held()) return;
  struct stat named {};
  if (::lstat(journal.c_str(), &named) != 0 || named.st_dev != open_file.st_dev || named.st_ino != open_file.st_ino)
    return;
  (void)::rename(journal.c_str(), (journal.string() + ".1").c_str());
}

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
  Json kept = *own;
  for (const char* mark : kLegacyMarks) kept.erase(mark);
  if (kept != entry_of(entry, entry_ts(*own))) return false;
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

std::optional<std::filesystem::path> turn_marks_path() {
  auto map = pane_sessions_path();
  if (!map) return std::nullopt;
  return map->parent_path() / "tivra-pane-marks.jsonl";
}

MarkPlace mark_place_from_environment(std::optional<WindowIdentity> window) {
  MarkPlace place;
  place.window = std::move(window);
  const auto pane = tivra_base::env_non_empty("TMUX_PANE");
  const auto tmux = tivra_base::env_get("TMUX");
  if (pane && is_pane_id(*pane) && tmux) {
    place.tmux_pid = tmux_pid_of(*tmux);
    if (place.tmux_pid) place.pane_id = *pane;
  }
  return place;
}

std::optional<Json> turn_mark_line(std::string_view event_name, const PaneSession& session, const MarkPlace& place,
                                   std::int64_t now_ms) {
  const char* event = event_name == "UserPromptSubmit" ? "prompt" : event_name == "Stop" ? "stop" : nullptr;
  if (!event) return std::nullopt;
  const bool window = place.window && !place.window->server.empty() && place.window->window_id.starts_with('@');
  const bool pane = !place.pane_id.empty() && place.tmux_pid;
  if (!window && !pane) return std::nullopt;
  Json line = Json::object();
  line["event"] = event;
  line["at_ms"] = now_ms;
  line["transcript_path"] = session.transcript_path;
  line["session_id"] = session.session_id;
  if (window) {
    line["server"] = place.window->server;
    line["window_id"] = place.window->window_id;
  }
  if (pane) {
    line["tmux_pid"] = *place.tmux_pid;
    line["pane_id"] = place.pane_id;
  }
  return line;
}

void append_turn_mark(const std::filesystem::path& journal, const Json& line) {
  int fd = open_journal(journal);
  if (fd < 0) return;
  set_aside_if_full(journal, fd);
  struct stat open_file {};
  struct stat named {};
  if (::fstat(fd, &open_file) == 0 &&
      (::lstat(journal.c_str(), &named) != 0 || named.st_ino != open_file.st_ino || named.st_dev != open_file.st_dev)) {
    // Set aside just now: the line goes to the fresh journal.
    ::close(fd);
    fd = open_journal(journal);
    if (fd < 0) return;
  }
  // One write of a whole line: lines appended by hooks of other tabs at
  // the same moment never interleave with it.
  (void)write_all(fd, tivra_base::dump_compact(line) + "\n");
  ::close(fd);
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

  const auto path = pane_sessions_path();
  if (!path) return;
  const WindowIdentity window = resolve_window();
  const bool window_known = window.window_id.starts_with("@") && window.window_id != "@detached";
  const PaneSession base{transcript_path, session_id, window.server};
  const std::string event_name = hook_event_name(event).value_or("");
  // The turn's mark first: it is what tells the phone a turn began or
  // ended, and it needs neither the map nor its lock.
  const MarkPlace place = mark_place_from_environment(window_known ? std::optional(window) : std::nullopt);
  if (auto line = turn_mark_line(event_name, base, place, now_unix_ms())) {
    if (!tivra_base::create_dirs(path->parent_path())) return;
    append_turn_mark(*turn_marks_path(), *line);
  }
  if (!window_known) return;

  const std::int64_t now = decision_log::now_unix();
  // Most calls change nothing and take no lock.
  Json map = read_pane_map(*path);
  if (pane_map_is_current(map, window.window_id, base, now)) return;

  if (!tivra_base::create_dirs(path->parent_path())) return;
  const PaneMapLock lock(path->parent_path(), 100);
  if (!lock.held()) return;
  map = read_pane_map(*path);
  if (pane_map_is_current(map, window.window_id, base, now)) return;
  map = update_pane_map(std::move(map), window.window_id, base, now);
  replace_map(*path, tivra_base::dump_compact(map));
}

}  // namespace tivra_ride1_hook
