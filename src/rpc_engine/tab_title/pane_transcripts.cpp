#include "rpc_engine/tab_title/pane_transcripts.hpp"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <system_error>

#include "platform/process_cwd.hpp"
#include "rpc_engine/persist/transcripts.hpp"
#include "rpc_engine/terminal/config_dir.hpp"
#include "rpc_engine/tab_title/transcript_choice.hpp"
#include "rpc_engine/tab_title/transcript_follow.hpp"
#include "tivra_base/files.hpp"
#include "tivra_base/json.hpp"
#include "tivra_base/readable_lines.hpp"
#include "tivra_base/tmux_server.hpp"
#include "tivra_base/utf8.hpp"
#include "tivra_llm_spawn/work_dir.hpp"

namespace rpc_engine::tab_title {
namespace fs = std::filesystem;
namespace u8 = tivra_base::utf8;

namespace {

constexpr std::size_t kPromptWindow = 4 * 1024 * 1024;

std::optional<tivra_base::Json> read_map() {
  auto text = tivra_base::read_file(pane_session_map_path(), 16 * 1024 * 1024);
  if (!text) return std::nullopt;
  auto parsed = tivra_base::parse_json(*text);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  return std::move(*parsed);
}

// The hook writes "transcript_path"; older maps say "transcript".
std::optional<std::string> transcript_of(const tivra_base::Json& entry) {
  if (!entry.is_object()) return std::nullopt;
  for (const char* key : {"transcript_path", "transcript"}) {
    if (entry.contains(key) && entry[key].is_string()) {
      std::string t(u8::trim(entry[key].get<std::string>()));
      if (!t.empty()) return t;
    }
  }
  return std::nullopt;
}

std::vector<std::string> collect_uncached(const fs::path& path) {
  std::vector<std::string> out;
  const auto buf = tivra_base::read_file_tail(path, kPromptWindow);
  if (!buf) return out;
  tivra_base::for_each_readable_line(*buf, [&](std::string_view line) {
    auto v = tivra_base::parse_json(line);
    if (!v || !v->is_object()) return true;
    if (tivra_base::get_string(*v, "type") != std::optional<std::string>("user")) return true;
    if (tivra_base::get_bool(*v, "isSidechain") == true || tivra_base::get_bool(*v, "isMeta") == true) return true;
    std::string prompt;
    if (v->contains("message") && (*v)["message"].is_object() && (*v)["message"].contains("content")) {
      const auto& content = (*v)["message"]["content"];
      if (content.is_string()) {
        prompt = content.get<std::string>();
      } else if (content.is_array()) {
        bool tool_result = false;
        for (const auto& el : content)
          if (el.is_object() && tivra_base::get_string(el, "type") == std::optional<std::string>("tool_result"))
            tool_result = true;
        if (tool_result) return true;
        for (const auto& el : content) {
          if (el.is_object() && tivra_base::get_string(el, "type") == std::optional<std::string>("text")) {
            prompt = tivra_base::get_string(el, "text").value_or("");
            break;
          }
        }
      }
    }
    if (auto cleaned = titled_prompt_text(prompt)) out.push_back(std::move(*cleaned));
    return true;
  });
  return out;
}

struct CacheKey {
  std::string path;
  std::uint64_t size;
  std::int64_t mtime_ns;
  auto operator<=>(const CacheKey&) const = default;
};

using SharedPrompts = std::shared_ptr<const std::vector<std::string>>;

std::mutex g_cache_mu;
std::map<CacheKey, SharedPrompts>& prompt_cache() {
  static auto* cache = new std::map<CacheKey, SharedPrompts>();
  return *cache;
}

const SharedPrompts& no_prompts() {
  static const auto* none = new SharedPrompts(std::make_shared<const std::vector<std::string>>());
  return *none;
}

}  // namespace

std::vector<std::string> collect_session_user_prompts(const fs::path& path) { return *session_user_prompts(path); }

std::shared_ptr<const std::vector<std::string>> session_user_prompts(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return no_prompts();
  const CacheKey key{path.string(), static_cast<std::uint64_t>(st.st_size),
                     static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec};
  {
    std::lock_guard guard(g_cache_mu);
    if (auto it = prompt_cache().find(key); it != prompt_cache().end()) return it->second;
  }
  SharedPrompts prompts = std::make_shared<const std::vector<std::string>>(collect_uncached(path));
  std::lock_guard guard(g_cache_mu);
  auto& cache = prompt_cache();
  // One entry per path: a grown transcript replaces its older reading.
  for (auto it = cache.begin(); it != cache.end();) {
    if (it->first.path == key.path) it = cache.erase(it);
    else ++it;
  }
  if (cache.size() > 256) cache.clear();
  cache.emplace(key, prompts);
  return prompts;
}

std::optional<std::string> pane_cwd(std::int64_t pid) { return platform::process_cwd(pid); }

std::optional<fs::path> title_projects_dir() { return persist::transcripts_projects_dir(); }

bool is_real_session_jsonl(const fs::path& path) {
  if (!path.has_parent_path()) return false;
  const std::string name = path.parent_path().filename().string();
  if (name.empty() || !u8::is_valid(name) || tivra_llm_spawn::is_scratch_project_folder(name)) return false;
  // Followed by its place: a turn that scrolled far back still counts. A
  // session whose turns open with a slash command or a short reply ("hi")
  // is as real as one with a prompt fit to title a tab.
  const auto facts = follow_transcript(path);
  return facts && (facts->has_prompt || !facts->turn.id.empty());
}

fs::path pane_session_map_path() { return terminal::ride1_config_dir() / "tivra-pane-sessions.json"; }

fs::path turn_marks_path() { return terminal::ride1_config_dir() / "tivra-pane-marks.jsonl"; }

namespace {

// One line of the hook's turn-mark journal.
struct JournalMark {
  bool stop = false;
  double at = 0;  // Unix seconds
  fs::path transcript;
  std::string server;
  std::string window_id;
  std::optional<std::int64_t> tmux_pid;
  std::string pane_id;
};
using JournalMarks = std::vector<JournalMark>;

constexpr std::size_t kJournalReadMax = 4 * 1024 * 1024;

std::optional<double> ms_member(const tivra_base::Json& entry, const char* key) {
  auto it = entry.find(key);
  if (it == entry.end() || !it->is_number_integer()) return std::nullopt;
  const double ms = it->is_number_unsigned() ? static_cast<double>(it->get<std::uint64_t>())
                                             : static_cast<double>(it->get<std::int64_t>());
  return ms / 1000.0;
}

void read_journal(const fs::path& path, JournalMarks& out) {
  const auto text = tivra_base::read_file_tail(path, kJournalReadMax);
  if (!text) return;
  tivra_base::for_each_readable_line(*text, [&](std::string_view line) {
    auto v = tivra_base::parse_json(line);
    if (!v || !v->is_object()) return true;
    const auto event = tivra_base::get_string(*v, "event");
    const auto at = ms_member(*v, "at_ms");
    const auto transcript = tivra_base::get_string(*v, "transcript_path");
    if (!event || (*event != "prompt" && *event != "stop") || !at || !transcript || u8::trim(*transcript).empty())
      return true;
    JournalMark m;
    m.stop = *event == "stop";
    m.at = *at;
    m.transcript = std::string(u8::trim(*transcript));
    m.server = tivra_base::tmux_server::tag_of(tivra_base::get_string(*v, "server").value_or(""));
    if (auto id = tivra_base::get_string(*v, "window_id"); id && id->starts_with('@')) m.window_id = *id;
    if (auto pane = tivra_base::get_string(*v, "pane_id"); pane && pane->starts_with('%')) m.pane_id = *pane;
    if (auto it = v->find("tmux_pid"); it != v->end() && it->is_number_integer()) m.tmux_pid = it->get<std::int64_t>();
    out.push_back(std::move(m));
    return true;
  });
}

struct FileStamp {
  dev_t dev = 0;
  ino_t ino = 0;
  std::int64_t size = -1;
  std::int64_t mtime_ns = 0;
  bool operator==(const FileStamp&) const = default;
};

FileStamp stamp_of(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
  return {st.st_dev, st.st_ino, static_cast<std::int64_t>(st.st_size),
          static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec};
}

// The journal and the one set aside before it, read again only when one
// of them changed.
std::shared_ptr<const JournalMarks> journal_marks() {
  static std::mutex mu;
  static auto* cached = new std::shared_ptr<const JournalMarks>();
  static auto* key = new std::pair<std::string, std::pair<FileStamp, FileStamp>>();
  const fs::path current = turn_marks_path();
  const fs::path earlier = current.string() + ".1";
  const auto now = std::make_pair(current.string(), std::make_pair(stamp_of(earlier), stamp_of(current)));
  {
    std::lock_guard lock(mu);
    if (*cached && *key == now) return *cached;
  }
  // The journal is read before the one set aside, and its marks put after
  // that one's: a journal set aside between the two reads is read twice,
  // never missed.
  JournalMarks latest;
  read_journal(current, latest);
  auto marks = std::make_shared<JournalMarks>();
  read_journal(earlier, *marks);
  marks->insert(marks->end(), std::make_move_iterator(latest.begin()), std::make_move_iterator(latest.end()));
  std::lock_guard lock(mu);
  *cached = marks;
  *key = now;
  return marks;
}

// A window's record: the transcript the hook last named for it, the turn
// marks earlier versions kept beside it, and when its agent last took that
// transcript up as far as the hook wrote it (Unix seconds; the map keeps
// whole seconds, the journal milliseconds).
struct Record {
  std::string window_id;
  fs::path transcript;
  std::optional<double> prompted_at;
  std::optional<double> stopped_at;
  double taken_at = 0;
};

std::int64_t entry_seconds(const tivra_base::Json& entry) {
  auto it = entry.find("ts");
  if (it == entry.end() || !it->is_number_integer()) return 0;
  return it->is_number_unsigned() ? static_cast<std::int64_t>(std::min<std::uint64_t>(it->get<std::uint64_t>(), INT64_MAX))
                                  : it->get<std::int64_t>();
}

// The server's records: the map's entries, and the windows the journal
// names later than the map does (a turn mark is written before the map,
// and even while another process holds the map's lock). A mark in a later
// second than the entry that names another transcript is a newer session
// of the window (/clear, /resume).
std::vector<Record> records_of_server(std::string_view server) {
  std::vector<Record> out;
  if (server.empty()) return out;
  std::map<std::string, std::int64_t> written;
  if (auto map = read_map()) {
    for (const auto& [id, entry] : map->items()) {
      if (tivra_base::get_string(entry, "server") != std::optional<std::string>(std::string(server))) continue;
      auto t = transcript_of(entry);
      if (!t) continue;
      const std::int64_t ts = entry_seconds(entry);
      out.push_back({id, fs::path(*t), ms_member(entry, "prompted_at_ms"), ms_member(entry, "stopped_at_ms"),
                     static_cast<double>(ts)});
      written[id] = ts;
    }
  }
  std::map<std::string, const JournalMark*> latest;
  const auto marks = journal_marks();
  for (const auto& m : *marks) {
    if (m.server != server || m.window_id.empty()) continue;
    auto& slot = latest[m.window_id];
    if (!slot || m.at >= slot->at) slot = &m;
  }
  for (const auto& [id, mark] : latest) {
    auto own = std::find_if(out.begin(), out.end(), [&](const Record& r) { return r.window_id == id; });
    if (own == out.end()) {
      out.push_back({id, mark->transcript, std::nullopt, std::nullopt, mark->at});
    } else if (mark->at >= static_cast<double>(written[id]) + 1 && own->transcript != mark->transcript) {
      *own = Record{id, mark->transcript, std::nullopt, std::nullopt, mark->at};
    }
  }
  // The window's latest mark of its record's transcript: when its agent
  // last took it up.
  for (auto& r : out)
    for (const auto& m : *marks)
      if (m.server == server && m.window_id == r.window_id && m.transcript == r.transcript)
        r.taken_at = std::max(r.taken_at, m.at);
  return out;
}

// The latest prompt and stop of `record`'s session made in its window, or
// in `pane_id` on the server's process (a mark made while tmux could not
// name the window).
void add_journal_marks(Record& record, std::string_view server, std::string_view pane_id) {
  const auto tmux_pid = tivra_base::tmux_server::process_id(server);
  const auto marks = journal_marks();
  for (const auto& m : *marks) {
    if (m.transcript != record.transcript) continue;
    const bool in_window = m.server == server && m.window_id == record.window_id;
    const bool in_pane = !pane_id.empty() && m.pane_id == pane_id && tmux_pid && m.tmux_pid == tmux_pid;
    if (!in_window && !in_pane) continue;
    auto& mark = m.stop ? record.stopped_at : record.prompted_at;
    if (!mark || m.at > *mark) mark = m.at;
  }
}

bool names_twice(const std::vector<Record>& records) {
  std::set<fs::path> seen;
  for (const auto& r : records)
    if (!seen.insert(r.transcript.lexically_normal()).second) return true;
  return false;
}

// How much later one record must be than another to count as later: the
// map keeps whole seconds.
constexpr double kLaterBy = 1.0;

// Which window each transcript belongs to: of the records naming one
// transcript, the window whose agent last took it up. Only windows the
// server still lists take part: a window closed after its conversation was
// resumed in another tab claims nothing. Of those, the record written
// later wins; where the times cannot tell (within the map's second), the
// window whose agent pane runs an agent; else no window owns it. Without a
// listing, which windows are there cannot be told: a transcript named
// twice is nobody's.
struct Ownership {
  std::vector<Record> owners;      // each transcript once, with its owner's record
  std::set<std::string> moved_on;  // windows whose transcript another window took up since
  std::set<fs::path> contested;    // named twice, owner not told (normalised)
};

Ownership ownership_of(std::vector<Record> records, std::string_view server, const LiveWindows* live_given) {
  Ownership out;
  if (!names_twice(records)) {
    out.owners = std::move(records);
    return out;
  }
  const LiveWindows live = live_given ? *live_given : live_window_ids();
  const bool listed = live && live->server == server;
  auto key_of = [&](const Record& r) { return WindowKey{r.window_id, std::string(server)}.text(); };
  if (listed) std::erase_if(records, [&](const Record& r) { return !live->keys.contains(key_of(r)); });
  std::map<fs::path, std::vector<const Record*>> by_transcript;
  for (const auto& r : records) by_transcript[r.transcript.lexically_normal()].push_back(&r);
  for (auto& [transcript, named] : by_transcript) {
    if (named.size() == 1) {
      out.owners.push_back(*named.front());
      continue;
    }
    const Record* owner = nullptr;
    if (listed) {
      double latest = 0;
      for (const Record* r : named) latest = std::max(latest, r->taken_at);
      std::vector<const Record*> last;
      for (const Record* r : named)
        if (r->taken_at + kLaterBy > latest) last.push_back(r);
      if (last.size() == 1) {
        owner = last.front();
      } else {
        std::vector<const Record*> running;
        for (const Record* r : last)
          if (live->running_agents.contains(key_of(*r))) running.push_back(r);
        if (running.size() == 1) owner = running.front();
      }
    }
    if (!owner) {
      out.contested.insert(transcript);
      continue;
    }
    out.owners.push_back(*owner);
    for (const Record* r : named)
      if (r != owner) out.moved_on.insert(r->window_id);
  }
  return out;
}

Ownership ownership_of_server(std::string_view server, const LiveWindows* live = nullptr) {
  return ownership_of(records_of_server(server), server, live);
}

}  // namespace

ServerConversations conversations_of_server(std::string_view server, const LiveWindows* live) {
  auto ownership = ownership_of_server(server, live);
  ServerConversations out;
  for (auto& r : ownership.owners) out.owned.emplace_back(std::move(r.window_id), std::move(r.transcript));
  out.moved_on = std::move(ownership.moved_on);
  out.contested = std::move(ownership.contested);
  return out;
}

std::vector<std::pair<std::string, fs::path>> hook_transcripts_of_server(std::string_view server) {
  return conversations_of_server(server).owned;
}

std::optional<fs::path> session_jsonl_for_window(const WindowKey& window) {
  if (!window.usable()) return std::nullopt;
  for (const auto& [id, transcript] : hook_transcripts_of_server(window.server)) {
    if (id != window.id) continue;
    std::error_code ec;
    if (!fs::is_regular_file(transcript, ec)) return std::nullopt;
    return transcript;
  }
  return std::nullopt;
}

std::set<fs::path> contested_hook_transcripts(std::string_view server) { return ownership_of_server(server).contested; }

std::optional<PaneSession> pane_session(const WindowKey& window, std::int64_t pid, std::string_view pane_id) {
  if (pid < 1 || pid > INT_MAX || !window.usable()) return std::nullopt;
  if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) return std::nullopt;
  const auto owners = ownership_of_server(window.server).owners;
  auto own = std::find_if(owners.begin(), owners.end(), [&](const Record& r) { return r.window_id == window.id; });
  if (own == owners.end()) return std::nullopt;
  Record record = *own;
  std::error_code ec;
  if (!fs::is_regular_file(record.transcript, ec) || !is_real_session_jsonl(record.transcript)) return std::nullopt;
  add_journal_marks(record, window.server, pane_id);
  return PaneSession{record.transcript, record.prompted_at, record.stopped_at};
}

std::optional<fs::path> session_jsonl_for_pane(const WindowKey& window, std::int64_t pid) {
  auto session = pane_session(window, pid);
  if (!session) return std::nullopt;
  return std::move(session->transcript);
}

}  // namespace rpc_engine::tab_title
