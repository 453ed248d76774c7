#include "rpc_engine/tab_title/transcript_follow.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <map>
#include <memory>
#include <mutex>

#include "rpc_engine/metrics/json_scan.hpp"
#include "rpc_engine/metrics/stamps.hpp"
#include "tivra_base/files.hpp"
#include "tivra_base/utf8.hpp"

namespace rpc_engine::tab_title {
namespace fs = std::filesystem;
namespace u8 = tivra_base::utf8;
namespace scan = metrics::json_scan;

namespace {

constexpr std::size_t kFollowChunk = 1024 * 1024;
constexpr std::size_t kPromptKeptBytes = 400;
// Transcripts followed at once; the least recently asked one goes first.
constexpr std::size_t kFollowedMax = 512;
constexpr std::uint64_t kCheckedBytes = 64;

std::string without_image_markers(std::string_view text) {
  std::string out;
  std::size_t i = 0;
  while (i < text.size()) {
    if (text.substr(i).starts_with("[Image")) {
      auto close = text.find(']', i);
      if (close != std::string_view::npos) {
        i = close + 1;
        continue;
      }
    }
    out.push_back(text[i]);
    ++i;
  }
  return out;
}

bool is_program_text(std::string_view p) {
  for (std::string_view prefix : {"<", "[T4", "Caveat:", "Tool Call Safety Classification", "VERDICT:", "BLOCKER:",
                                  "SHOULD-FIX:", "CHANGES REQUESTED:", "tier=full reason=", "tier=mini reason=",
                                  "permissionDecision", "[Reviewed by ",
                                  "This session is being continued from a previous conversation"})
    if (p.starts_with(prefix)) return true;
  return false;
}

// The tags the agent wraps the user lines it writes itself in: a slash
// command and its arguments, a local command's output, a shell command run
// with "!" and its output, a note for its memory, its reminders and
// notices. Any other text on a user line was typed or pasted by the user,
// markup and stack traces that begin with "<" included.
bool is_agent_markup(std::string_view trimmed) {
  for (std::string_view tag : {"<command-", "<local-command-", "<bash-", "<user-memory-input>", "<system-reminder>",
                               "<task-notification>", "<user-prompt-submit-hook>", "<ide_"})
    if (trimmed.starts_with(tag)) return true;
  return false;
}

// The agent writes this line when the user stops a turn (Esc), also while
// a tool request was waiting.
bool is_interruption_text(std::string_view trimmed) { return trimmed.starts_with("[Request interrupted by user"); }

bool raw_true(const std::optional<std::string_view>& raw) { return raw && *raw == "true"; }

std::string raw_text(const std::optional<std::string_view>& raw) {
  if (!raw) return {};
  return scan::as_string(*raw).value_or(std::string());
}

// What one line means for the facts.
struct LineMeaning {
  enum class Kind { None, Assistant, ToolResult, Typed, Interruption, Compaction, SlashCommand, LocalOutput };
  Kind kind = Kind::None;
  bool sidechain = false;
  std::string id;
  std::optional<double> at;
  bool titled_prompt = false;
  // Assistant lines.
  bool requests_tool = false;
  std::string stop_reason;
  std::string message_id;  // one answer may be written as several lines
  bool has_usage = false;
  std::int64_t usage_tokens = 0;
  std::optional<std::string> usage_model;
};

void read_usage(std::string_view usage_raw, const std::optional<std::string_view>& model_raw, LineMeaning& m) {
  static constexpr std::array<std::string_view, 3> kUsageKeys = {"input_tokens", "cache_creation_input_tokens",
                                                                 "cache_read_input_tokens"};
  std::array<std::optional<std::string_view>, 3> counts;
  if (!scan::scan_object(usage_raw, kUsageKeys, counts)) return;
  std::int64_t sum = 0;
  for (const auto& c : counts) {
    if (!c) continue;
    auto v = scan::as_u64(*c);
    if (!v || *v > static_cast<std::uint64_t>(INT64_MAX)) continue;
    // Counts from the file: their sum stops at the largest count rather
    // than overflow.
    const auto count = static_cast<std::int64_t>(*v);
    sum = count > INT64_MAX - sum ? INT64_MAX : sum + count;
  }
  m.has_usage = true;
  m.usage_tokens = sum;
  if (model_raw) m.usage_model = scan::as_string(*model_raw);
}

// The text the user typed: a string content or the first text element;
// none for a line that carries a tool result.
std::optional<std::string> typed_text(const std::optional<std::string_view>& content) {
  if (!content) return std::string();
  if (auto s = scan::as_string(*content)) return s;
  std::string text;
  bool tool_result = false;
  bool found_text = false;
  static constexpr std::array<std::string_view, 2> kElementKeys = {"type", "text"};
  const bool array = scan::for_each_element(*content, [&](std::string_view el) {
    std::array<std::optional<std::string_view>, 2> f;
    if (!scan::scan_object(el, kElementKeys, f)) return true;
    const std::string type = raw_text(f[0]);
    if (type == "tool_result") tool_result = true;
    if (type == "text" && !found_text) {
      found_text = true;
      text = raw_text(f[1]);
    }
    return true;
  });
  if (array && tool_result) return std::nullopt;
  return text;
}

bool content_requests_tool(const std::optional<std::string_view>& content) {
  if (!content) return false;
  bool requests = false;
  static constexpr std::array<std::string_view, 1> kTypeKey = {"type"};
  (void)scan::for_each_element(*content, [&](std::string_view el) {
    std::array<std::optional<std::string_view>, 1> f;
    if (scan::scan_object(el, kTypeKey, f) && raw_text(f[0]) == "tool_use") requests = true;
    return !requests;
  });
  return requests;
}

LineMeaning meaning_of(std::string_view raw_line) {
  LineMeaning m;
  // A line that is not UTF-8 is a damaged record (a write cut short by a
  // full disk): it means nothing, and the lines around it still do.
  if (!u8::is_valid(raw_line)) return m;
  const std::string_view line = u8::trim(raw_line);
  if (line.empty()) return m;
  static constexpr std::array<std::string_view, 9> kTop = {
      "type",      "isSidechain",      "isMeta",         "message", "uuid", "promptId", "timestamp",
      "isCompactSummary", "isVisibleInTranscriptOnly"};
  static constexpr std::array<std::string_view, 5> kMessage = {"content", "stop_reason", "usage", "model", "id"};
  std::array<std::optional<std::string_view>, 9> top;
  std::array<std::optional<std::string_view>, 5> msg;
  if (!scan::scan_object(line, kTop, top, scan::Nested{3, kMessage, msg})) return m;
  const std::string type = raw_text(top[0]);
  m.sidechain = raw_true(top[1]);
  const bool message_object = top[3] && scan::is_object(*top[3]);
  if (!message_object)
    for (auto& o : msg) o.reset();
  m.id = raw_text(top[4]);
  if (m.id.empty()) m.id = raw_text(top[5]);
  if (top[6])
    if (auto stamp = scan::as_string(*top[6])) m.at = transcript_time(*stamp);

  if (type == "assistant") {
    m.kind = LineMeaning::Kind::Assistant;
    if (msg[2] && scan::is_object(*msg[2])) read_usage(*msg[2], msg[3], m);
    m.requests_tool = content_requests_tool(msg[0]);
    m.stop_reason = raw_text(msg[1]);
    m.message_id = raw_text(msg[4]);
    return m;
  }
  if (type != "user" || m.sidechain || raw_true(top[2])) return m;
  const auto text = typed_text(msg[0]);
  if (!text) {
    m.kind = LineMeaning::Kind::ToolResult;
    return m;
  }
  m.titled_prompt = titled_prompt_text(*text).has_value();
  const std::string_view trimmed = u8::trim(*text);
  if (is_interruption_text(trimmed)) {
    m.kind = LineMeaning::Kind::Interruption;
  } else if (raw_true(top[7]) || raw_true(top[8]) ||
             trimmed.starts_with("This session is being continued from a previous conversation")) {
    // The summary the agent writes when it compacts the conversation (by
    // /compact or on its own in the middle of a turn): nobody typed it.
    m.kind = LineMeaning::Kind::Compaction;
  } else if (is_agent_markup(trimmed)) {
    if (trimmed.find("<command-name>") != std::string_view::npos) m.kind = LineMeaning::Kind::SlashCommand;
    else if (trimmed.starts_with("<local-command-")) m.kind = LineMeaning::Kind::LocalOutput;
  } else if (!trimmed.empty() && !m.id.empty()) {
    m.kind = LineMeaning::Kind::Typed;
  }
  return m;
}

// Where the first look may start reading forward: nothing before the
// latest typed prompt (that the titles also count) and the latest usage
// record changes the facts.
bool is_start_of_prompt(const LineMeaning& m) { return m.kind == LineMeaning::Kind::Typed && m.titled_prompt; }
bool is_usage_record(const LineMeaning& m) { return m.kind == LineMeaning::Kind::Assistant && m.has_usage; }

struct FollowState {
  TranscriptFacts facts;
  // A slash command opens a turn once the agent answers it; a local
  // command (its output written as a user line) opens none.
  std::optional<TranscriptTurn> command;
  // The answer whose stop reason ended the turn: a later answer of the
  // same turn (the agent goes on after a Stop hook kept it working) opens
  // it again.
  std::string ended_by;
};

void note_line_time(TranscriptTurn& turn, const std::optional<double>& at) {
  if (at && (!turn.last_at || *at > *turn.last_at)) turn.last_at = at;
}

void take_line(std::string_view line, FollowState& s) {
  LineMeaning m = meaning_of(line);
  TranscriptTurn& turn = s.facts.turn;
  if (m.titled_prompt) s.facts.has_prompt = true;
  switch (m.kind) {
    case LineMeaning::Kind::None:
      return;
    case LineMeaning::Kind::ToolResult:
      if (!turn.id.empty()) note_line_time(turn, m.at);
      return;
    case LineMeaning::Kind::Assistant: {
      if (m.has_usage) {
        s.facts.usage.found = true;
        s.facts.usage.tokens = m.usage_tokens;
        if (m.usage_model) s.facts.usage.model = std::move(*m.usage_model);
      }
      if (m.sidechain) return;
      if (s.command) {
        turn = std::move(*s.command);
        s.command.reset();
        s.ended_by.clear();
      }
      if (turn.id.empty()) return;
      note_line_time(turn, m.at);
      const std::string& stop = m.stop_reason;
      if (m.requests_tool || stop == "tool_use") {
        turn.ended = false;
      } else if (stop == "end_turn" || stop == "stop_sequence" || stop == "max_tokens" || stop == "refusal") {
        turn.ended = true;
        s.ended_by = m.message_id;
      } else if (turn.ended && !m.message_id.empty() && m.message_id != s.ended_by) {
        turn.ended = false;
      }
      return;
    }
    case LineMeaning::Kind::Interruption:
      if (!turn.id.empty()) turn.ended = true;
      s.command.reset();
      return;
    case LineMeaning::Kind::Compaction:
    case LineMeaning::Kind::LocalOutput:
      s.command.reset();
      return;
    case LineMeaning::Kind::SlashCommand:
      if (!m.id.empty()) s.command = TranscriptTurn{m.id, m.at, false, m.at};
      return;
    case LineMeaning::Kind::Typed:
      turn = TranscriptTurn{m.id, m.at, false, m.at};
      s.command.reset();
      s.ended_by.clear();
      return;
  }
}

std::optional<std::string> read_at(int fd, std::uint64_t offset, std::size_t length) {
  std::string buf(length, '\0');
  std::size_t got = 0;
  while (got < length) {
    const ssize_t n = ::pread(fd, buf.data() + got, length - got, static_cast<off_t>(offset + got));
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  buf.resize(got);
  return buf;
}

// Reads back from the end, line by line, to the latest typed prompt and
// the latest usage record; the earlier of the two (the file's start when
// either is missing) is where forward reading begins.
std::optional<std::uint64_t> first_line_to_read(int fd, std::uint64_t size) {
  std::uint64_t pos = size;
  std::string carry;  // the bytes from pos on of a line that began before pos
  std::optional<std::uint64_t> prompt_at;
  std::optional<std::uint64_t> usage_at;
  auto judge = [&](std::string_view line, std::uint64_t at) {
    if (prompt_at && usage_at) return;
    const LineMeaning m = meaning_of(line);
    if (!prompt_at && is_start_of_prompt(m)) prompt_at = at;
    if (!usage_at && is_usage_record(m)) usage_at = at;
  };
  while (pos > 0 && !(prompt_at && usage_at)) {
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(kFollowChunk, pos));
    auto chunk = read_at(fd, pos - n, n);
    if (!chunk || chunk->size() != n) return std::nullopt;
    pos -= n;
    std::string buf = std::move(*chunk);
    buf += carry;
    carry.clear();
    // The pieces between line feeds, from the last back; the first may
    // have begun before pos, and the last may be a line still being
    // written (it does not read as JSON until it is whole).
    for (std::size_t end = buf.size(); !(prompt_at && usage_at);) {
      const std::size_t nl = end == 0 ? std::string::npos : buf.rfind('\n', end - 1);
      if (nl == std::string::npos) {
        if (pos == 0) judge(std::string_view(buf).substr(0, end), 0);
        else carry = buf.substr(0, end);
        break;
      }
      judge(std::string_view(buf).substr(nl + 1, end - nl - 1), pos + nl + 1);
      end = nl;
    }
  }
  if (prompt_at && usage_at) return std::min(*prompt_at, *usage_at);
  return 0;
}

// Reads forward from `offset` to the file's end and returns the offset
// after the last whole line: a line still being written is read again
// once it is whole.
std::optional<std::uint64_t> read_forward(int fd, std::uint64_t offset, std::uint64_t size, FollowState& s) {
  std::string carry;
  std::uint64_t pos = offset;
  while (pos < size) {
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(kFollowChunk, size - pos));
    auto chunk = read_at(fd, pos, n);
    if (!chunk) return std::nullopt;
    if (chunk->empty()) break;
    pos += chunk->size();
    std::string buf = std::move(carry);
    buf += *chunk;
    std::size_t line_start = 0;
    for (std::size_t nl = buf.find('\n'); nl != std::string::npos; nl = buf.find('\n', line_start)) {
      take_line(std::string_view(buf).substr(line_start, nl - line_start), s);
      line_start = nl + 1;
    }
    carry = buf.substr(line_start);
  }
  return pos - carry.size();
}

struct Followed {
  std::mutex mu;
  bool known = false;
  dev_t dev = 0;
  ino_t ino = 0;
  std::uint64_t offset = 0;  // always at the start of a line
  // The bytes just before offset, as read: a file written anew in place
  // (not by the agent, which only appends) no longer holds them there.
  std::string before_offset;
  FollowState state;
  std::uint64_t last_asked = 0;
};

struct FollowedFiles {
  std::mutex mu;
  std::map<std::string, std::shared_ptr<Followed>> by_path;
  std::uint64_t asks = 0;
};

// Never destroyed: the watcher's thread may still look while the process ends.
FollowedFiles& followed_files() {
  static auto* files = new FollowedFiles;
  return *files;
}

std::shared_ptr<Followed> followed_for(const std::string& path) {
  auto& files = followed_files();
  std::lock_guard lock(files.mu);
  auto& slot = files.by_path[path];
  if (!slot) slot = std::make_shared<Followed>();
  slot->last_asked = ++files.asks;
  if (files.by_path.size() > kFollowedMax) {
    auto oldest = std::min_element(files.by_path.begin(), files.by_path.end(), [](const auto& a, const auto& b) {
      return a.second->last_asked < b.second->last_asked;
    });
    files.by_path.erase(oldest);
  }
  return files.by_path[path];
}

}  // namespace

std::optional<std::string> titled_prompt_text(std::string_view text) {
  std::string cleaned(u8::trim(without_image_markers(text)));
  if (cleaned.size() < 3 || is_program_text(cleaned)) return std::nullopt;
  if (cleaned.size() > kPromptKeptBytes) cleaned = std::string(u8::take_bytes(cleaned, kPromptKeptBytes));
  return cleaned;
}

std::optional<double> transcript_time(std::string_view text) {
  text = u8::trim(text);
  auto number = [&](std::size_t at, std::size_t len) -> std::optional<int> {
    if (at + len > text.size()) return std::nullopt;
    int v = 0;
    auto [end, ec] = std::from_chars(text.data() + at, text.data() + at + len, v);
    if (ec != std::errc() || end != text.data() + at + len) return std::nullopt;
    return v;
  };
  // YYYY-MM-DDTHH:MM:SS
  if (text.size() < 19 || text[4] != '-' || text[7] != '-' || (text[10] != 'T' && text[10] != ' ') ||
      text[13] != ':' || text[16] != ':')
    return std::nullopt;
  const auto y = number(0, 4), mo = number(5, 2), d = number(8, 2), h = number(11, 2), mi = number(14, 2),
             s = number(17, 2);
  if (!y || !mo || !d || !h || !mi || !s || *mo < 1 || *mo > 12 || *d < 1 || *d > 31 || *h > 23 || *mi > 59 || *s > 60)
    return std::nullopt;
  double seconds = static_cast<double>(metrics::days_from_civil(*y, *mo, *d)) * 86400.0 + *h * 3600.0 + *mi * 60.0 + *s;
  std::size_t i = 19;
  if (i < text.size() && text[i] == '.') {
    double scale = 0.1;
    for (++i; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i, scale /= 10) seconds += (text[i] - '0') * scale;
  }
  const std::string_view zone = text.substr(i);
  if (zone.empty() || zone == "Z" || zone == "z") return seconds;
  if (zone.size() == 6 && (zone[0] == '+' || zone[0] == '-') && zone[3] == ':') {
    const auto zh = number(i + 1, 2), zm = number(i + 4, 2);
    if (!zh || !zm) return std::nullopt;
    const double shift = *zh * 3600.0 + *zm * 60.0;
    return zone[0] == '+' ? seconds - shift : seconds + shift;
  }
  return std::nullopt;
}

std::optional<TranscriptFacts> follow_transcript(const fs::path& path) {
  auto file = tivra_base::RegularFile::open(path);
  if (!file) return std::nullopt;
  const auto followed = followed_for(path.string());
  std::lock_guard lock(followed->mu);
  Followed& f = *followed;
  const struct stat& st = file->status();
  const std::uint64_t size = file->size();
  bool same_file = f.known && f.dev == st.st_dev && f.ino == st.st_ino && size >= f.offset;
  if (same_file && !f.before_offset.empty()) {
    const auto held = read_at(file->fd(), f.offset - f.before_offset.size(), f.before_offset.size());
    same_file = held && *held == f.before_offset;
  }
  std::optional<std::uint64_t> read_to;
  if (same_file) {
    read_to = read_forward(file->fd(), f.offset, size, f.state);
  } else {
    f.state = FollowState{};
    if (auto start = first_line_to_read(file->fd(), size)) read_to = read_forward(file->fd(), *start, size, f.state);
  }
  if (!read_to) {
    // Read again from the start next time.
    f.known = false;
    f.state = FollowState{};
    return std::nullopt;
  }
  f.known = true;
  f.dev = st.st_dev;
  f.ino = st.st_ino;
  f.offset = *read_to;
  const std::uint64_t kept = std::min<std::uint64_t>(f.offset, kCheckedBytes);
  auto before = read_at(file->fd(), f.offset - kept, static_cast<std::size_t>(kept));
  f.before_offset = before ? std::move(*before) : std::string();
  return f.state.facts;
}

}  // namespace rpc_engine::tab_title
