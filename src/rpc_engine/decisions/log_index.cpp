#include "rpc_engine/decisions/log_index.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <system_error>
#include <limits>
#include <memory>
#include <thread>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <fmt/format.h>

#include "rpc_engine/metrics/json_scan.hpp"
#include "rpc_engine/metrics/line_reader.hpp"
#include "rpc_engine/metrics/stamps.hpp"
#include "tivra_base/files.hpp"
#include "tivra_base/numbers.hpp"
#include "tivra_base/utf8.hpp"

namespace rpc_engine::decisions::log_index {
namespace {

namespace scan = metrics::json_scan;

// Lines are independent, so a big log is cut into a few stretches scanned
// side by side; a small one is not worth a thread.
constexpr std::size_t kScanThreads = 4;
constexpr std::size_t kBytesPerThread = 1 << 20;

// Runs job(k) for k in [0, parts): the others on their own threads, the
// first (and any a thread could not be had for) on this one.
template <class Job>
void side_by_side(std::size_t parts, const Job& job) {
  std::vector<std::thread> threads;
  threads.reserve(parts);
  std::size_t spawned = 1;
  for (; spawned < parts; ++spawned) {
    try {
      threads.emplace_back(job, spawned);
    } catch (const std::system_error&) {
      break;  // no thread to spare: this one does the rest
    }
  }
  job(0);
  for (std::size_t k = spawned; k < parts; ++k) job(k);
  for (auto& t : threads) t.join();
}

// The common log line: one flat object of plain strings, numbers and
// literals, with no escape and no control byte anywhere. For such a line a
// string ends at the next quote, so the walk below can jump from quote to
// quote through a mask made in one pass, instead of checking every string
// byte by byte. It answers only when it is sure the line is valid JSON; any
// other shape (nesting, escapes, tabs, a grammar slip) goes to the general
// scanner, which gives the verdict.
class FlatLine {
 public:
  // False when the line is not of the flat kind (or not valid).
  bool scan(std::string_view line, std::array<std::optional<std::string_view>, 3>& raw) {
    p_ = line.data();
    end_ = p_ + line.size();
    if (!mark_quotes(line)) return false;
    const char* c = p_;
    if (c == end_ || *c != '{') return false;
    ++c;
    skip_spaces(c);
    if (c < end_ && *c == '}') return after_object(c + 1);
    for (;;) {
      if (c >= end_ || *c != '"') return false;
      const char* key_end = next_quote(c + 1);
      if (!key_end) return false;
      const std::string_view key(c + 1, static_cast<std::size_t>(key_end - c - 1));
      c = key_end + 1;
      skip_spaces(c);
      if (c >= end_ || *c != ':') return false;
      ++c;
      skip_spaces(c);
      const char* value = c;
      if (!skip_scalar(c)) return false;
      const int slot = key == "ts" ? 0 : key == "verdict" ? 1 : key == "id" ? 2 : -1;
      if (slot >= 0) raw[static_cast<std::size_t>(slot)] = std::string_view(value, static_cast<std::size_t>(c - value));
      skip_spaces(c);
      if (c >= end_) return false;
      if (*c == ',') {
        ++c;
        skip_spaces(c);
        continue;
      }
      if (*c == '}') return after_object(c + 1);
      return false;
    }
  }

 private:
  // One pass over the line: a bit for every quote; false when the line
  // holds a backslash or a control byte.
  bool mark_quotes(std::string_view line) {
    const std::size_t words = (line.size() + 63) / 64;
    if (quotes_.size() < words) quotes_.resize(words);
    const unsigned char* u = reinterpret_cast<const unsigned char*>(line.data());
    for (std::size_t w = 0; w < words; ++w) {
      const std::size_t base = w * 64;
      const std::size_t n = std::min<std::size_t>(64, line.size() - base);
      std::uint64_t q = 0;
      bool bad = false;
#if defined(__SSE2__)
      if (n == 64) {
        const __m128i quote = _mm_set1_epi8('"');
        const __m128i slash = _mm_set1_epi8('\\');
        const __m128i ctl = _mm_set1_epi8(0x1f);
        for (int k = 0; k < 4; ++k) {
          const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(u + base + 16 * k));
          const std::uint64_t qm = static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, quote)));
          const int special =
              _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, slash), _mm_cmpeq_epi8(_mm_max_epu8(v, ctl), ctl)));
          q |= qm << (16 * k);
          bad = bad || special != 0;
        }
        if (bad) return false;
        quotes_[w] = q;
        continue;
      }
#endif
#if defined(__SSE2__)
      // The last, short word: sixteen bytes at a time, the final piece
      // read as the sixteen bytes ending the line (when the line is that
      // long) with the bits of bytes already seen shifted out.
      if (line.size() >= 16) {
        const __m128i quote = _mm_set1_epi8('"');
        const __m128i slash = _mm_set1_epi8('\\');
        const __m128i ctl = _mm_set1_epi8(0x1f);
        for (std::size_t i = 0; i < n; i += 16) {
          const std::size_t take = std::min<std::size_t>(16, n - i);
          const unsigned char* at = u + base + i + take - 16;  // may start before this word
          const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
          const unsigned qm = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, quote))) >> (16 - take);
          const unsigned special = static_cast<unsigned>(_mm_movemask_epi8(
                                       _mm_or_si128(_mm_cmpeq_epi8(v, slash), _mm_cmpeq_epi8(_mm_max_epu8(v, ctl), ctl)))) >>
                                   (16 - take);
          if (special) return false;
          q |= static_cast<std::uint64_t>(qm) << i;
        }
        quotes_[w] = q;
        continue;
      }
#endif
      for (std::size_t i = 0; i < n; ++i) {
        const unsigned char ch = u[base + i];
        if (ch == '\\' || ch < 0x20) return false;
        if (ch == '"') q |= std::uint64_t{1} << i;
      }
      quotes_[w] = q;
    }
    return true;
  }

  // The next quote at or after `from`, or null.
  const char* next_quote(const char* from) const {
    std::size_t at = static_cast<std::size_t>(from - p_);
    const std::size_t size = static_cast<std::size_t>(end_ - p_);
    if (at >= size) return nullptr;
    std::size_t w = at / 64;
    std::uint64_t bits = quotes_[w] & (~std::uint64_t{0} << (at % 64));
    const std::size_t words = (size + 63) / 64;
    while (bits == 0) {
      if (++w >= words) return nullptr;
      bits = quotes_[w];
    }
    return p_ + w * 64 + static_cast<std::size_t>(__builtin_ctzll(bits));
  }

  // Only spaces can occur: a tab or line break would have sent the line to
  // the general scanner.
  void skip_spaces(const char*& c) const {
    while (c < end_ && *c == ' ') ++c;
  }

  bool after_object(const char* c) const {
    skip_spaces(c);
    return c == end_;
  }

  bool skip_digits(const char*& c) const {
    const char* start = c;
    while (c < end_ && *c >= '0' && *c <= '9') ++c;
    return c > start;
  }

  bool skip_literal(const char*& c, std::string_view word) const {
    if (static_cast<std::size_t>(end_ - c) < word.size() || std::memcmp(c, word.data(), word.size()) != 0)
      return false;
    c += word.size();
    return true;
  }

  // A string, number or literal; false for anything else (a nested object
  // or array is left to the general scanner).
  bool skip_scalar(const char*& c) const {
    if (c >= end_) return false;
    switch (*c) {
      case '"': {
        const char* close = next_quote(c + 1);
        if (!close) return false;
        c = close + 1;
        return true;
      }
      case 't':
        return skip_literal(c, "true");
      case 'f':
        return skip_literal(c, "false");
      case 'n':
        return skip_literal(c, "null");
      default:
        break;
    }
    if (*c == '-') ++c;
    if (c >= end_) return false;
    if (*c == '0') {
      ++c;
    } else if (*c >= '1' && *c <= '9') {
      skip_digits(c);
    } else {
      return false;
    }
    if (c < end_ && *c == '.') {
      ++c;
      if (!skip_digits(c)) return false;
    }
    if (c < end_ && (*c == 'e' || *c == 'E')) {
      ++c;
      if (c < end_ && (*c == '+' || *c == '-')) ++c;
      if (!skip_digits(c)) return false;
    }
    return true;
  }

  const char* p_ = nullptr;
  const char* end_ = nullptr;
  std::vector<std::uint64_t> quotes_;
};

// One usable line as a stretch's scan finds it. Its raw id is copied to
// the stretch's id buffer while the line is at hand: reading the ids of the
// newest lines again from the file afterwards would go through most of the
// log a second time, on one thread, when the newest lines are spread out.
struct Entry {
  double ts = 0;
  std::uint32_t at = 0;      // of the trimmed line, from the stretch's start
  std::uint32_t length = 0;  // of the trimmed line
  std::uint32_t id_at = 0;   // of the raw id in the stretch's id buffer
  std::uint16_t id_length = 0;
  std::uint8_t verdict = 0;
  std::uint8_t id = 0;  // one of the kinds below
};
static_assert(sizeof(Entry) == 24);
constexpr std::uint8_t kNoId = 0, kIdNoted = 1, kIdInLine = 2;  // the last: too long to note, scanned again

struct Stretch {
  std::uint64_t from = 0;
  std::vector<Entry> entries;  // after the scan: its newest, newest first
  std::vector<char> ids;       // the raw ids its entries note
  std::size_t usable = 0;
  // Just past the last line break read, and the entry of the file's last
  // line when it has none (still being written, perhaps), kept apart so a
  // memo holds only complete lines. That line is the stretch's where it
  // starts, which need not be the last stretch.
  std::uint64_t complete_end = 0;
  std::optional<Entry> unfinished;
  bool unreadable = false;
};

// Newest first; equal times in file order.
bool newer(const Entry& a, const Entry& b) {
  if (a.ts != b.ts) return a.ts > b.ts;
  return a.at < b.at;
}

constexpr std::size_t kChunk = 64 << 10;
// How many of the bytes a memo ends with must still be in the file.
constexpr std::size_t kMemoTail = 4 << 10;

// Every line that starts in the file at [from, to): split at "\n" (a "\r"
// before it belongs to the break), checked for UTF-8, trimmed, and scanned.
// The file goes through one small buffer that stays in the cache while its
// lines are scanned; only each usable line's place, time, verdict and raw
// id are kept. A line that starts in the stretch is read to its end even
// past `to`; the line `from` falls inside belongs to the stretch before.
// Nothing at or past `file_end` (the size when the file was opened) is
// read: a line still being written there counts as the file's last.
void scan_stretch(int fd, std::uint64_t from, std::uint64_t to, std::uint64_t file_end, std::uint64_t expected,
                  Stretch& out) {
  FlatLine flat;
  out.from = from;
  // Room for as many lines as the stretch could hold, so the list never
  // moves while growing; pages never written are never touched.
  out.entries.reserve(static_cast<std::size_t>(expected / 32) + 16);
  out.ids.reserve(static_cast<std::size_t>(expected / 8) + 64);
  std::size_t cap = kChunk;
  std::unique_ptr<char[]> buf(new char[cap]);
  std::uint64_t base = from > 0 ? from - 1 : 0;  // file offset of buf[0]
  std::size_t filled = 0;
  bool skipping = from > 0;  // still in the line that started before `from`
  bool eof = false;
  auto take_line = [&](std::size_t start, std::size_t end, bool broken) {
    std::string_view line(buf.get() + start, end - start);
    if (broken && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    // A line that is not UTF-8 (cut short by a full disk, say) is no
    // decision; the lines around it still are.
    if (!metrics::valid_utf8(line)) return true;
    line = metrics::trim_line(line);
    if (line.empty()) return true;
    std::array<std::optional<std::string_view>, 3> raw;
    std::optional<LogHead> head = flat.scan(line, raw) ? head_from_raw(raw[0], raw[1], raw[2]) : scan_head(line);
    if (!head) return true;
    const std::uint64_t at = base + static_cast<std::uint64_t>(line.data() - buf.get()) - from;
    if (at > std::numeric_limits<std::uint32_t>::max() || line.size() > std::numeric_limits<std::uint32_t>::max()) {
      out.unreadable = true;  // beyond what an entry can note; stretches are cut far smaller
      return false;
    }
    Entry e;
    e.at = static_cast<std::uint32_t>(at);
    e.length = static_cast<std::uint32_t>(line.size());
    e.ts = head->ts;
    e.verdict = head->verdict;
    if (head->id_raw) {
      const std::string_view id = *head->id_raw;
      if (id.size() <= std::numeric_limits<std::uint16_t>::max() &&
          out.ids.size() + id.size() <= std::numeric_limits<std::uint32_t>::max()) {
        e.id = kIdNoted;
        e.id_at = static_cast<std::uint32_t>(out.ids.size());
        e.id_length = static_cast<std::uint16_t>(id.size());
        out.ids.insert(out.ids.end(), id.begin(), id.end());
      } else {
        e.id = kIdInLine;
      }
    }
    out.entries.push_back(e);
    return true;
  };
  while (!eof) {
    if (filled == cap) {  // a line longer than the buffer
      std::unique_ptr<char[]> bigger(new char[cap * 2]);
      std::memcpy(bigger.get(), buf.get(), filled);
      buf = std::move(bigger);
      cap *= 2;
    }
    const std::uint64_t at = base + filled;
    const std::size_t want = at >= file_end ? 0 : static_cast<std::size_t>(std::min<std::uint64_t>(cap - filled, file_end - at));
    const ssize_t n = want == 0 ? 0 : ::pread(fd, buf.get() + filled, want, static_cast<off_t>(at));
    if (n < 0) {
      if (errno == EINTR) continue;
      out.unreadable = true;
      return;
    }
    if (n == 0) eof = true;
    filled += static_cast<std::size_t>(n);
    std::size_t start = 0;
    for (;;) {
      const void* nl = std::memchr(buf.get() + start, '\n', filled - start);
      if (!nl) break;
      const std::size_t end = static_cast<std::size_t>(static_cast<const char*>(nl) - buf.get());
      if (skipping) {
        skipping = false;
      } else {
        if (base + start >= to) return;
        if (!take_line(start, end, true)) return;
      }
      start = end + 1;
      out.complete_end = base + start;
    }
    if (skipping) {  // the line from before goes on: drop what was read of it
      base += filled;
      filled = 0;
      continue;
    }
    if (base + start >= to) return;
    if (eof) {
      // The last line has no line feed: a lone "\r" at its end is kept as text.
      const std::size_t before = out.entries.size();
      if (start < filled && take_line(start, filled, false) && out.entries.size() > before) {
        out.unfinished = out.entries.back();
        out.entries.pop_back();
      }
      return;
    }
    filled -= start;
    if (filled > 0 && start > 0) std::memmove(buf.get(), buf.get() + start, filled);
    base += start;
  }
}

}  // namespace

std::optional<std::uint8_t> outcome_code(std::string_view outcome) {
  for (std::uint8_t i = 0; i < std::size(kVerdicts); ++i)
    if (kVerdicts[i].outcome == outcome) return i;
  return std::nullopt;
}

std::optional<LogHead> head_from_raw(const std::optional<std::string_view>& ts_raw,
                                     const std::optional<std::string_view>& verdict_raw,
                                     const std::optional<std::string_view>& id_raw) {
  if (!ts_raw) return std::nullopt;
  LogHead head;
  std::int64_t whole = 0;
  const std::string_view t = *ts_raw;
  if (auto [next, ec] = std::from_chars(t.data(), t.data() + t.size(), whole);
      ec == std::errc() && next == t.data() + t.size()) {
    head.ts = static_cast<double>(whole);  // the hook's plain integer seconds
  } else if (auto n = scan::as_number(t)) {
    head.ts = *n;
  } else if (auto s = scan::as_string(t)) {
    auto parsed = time_from_text(*s);
    if (!parsed) return std::nullopt;
    head.ts = *parsed;
  } else {
    return std::nullopt;
  }
  if (!verdict_raw) return std::nullopt;
  const std::string_view v = *verdict_raw;
  std::optional<std::string> decoded;
  std::string_view name;
  if (v.size() >= 2 && v.front() == '"' && v.find('\\') == std::string_view::npos) {
    name = v.substr(1, v.size() - 2);
  } else if ((decoded = scan::as_string(v))) {
    name = *decoded;
  } else {
    return std::nullopt;
  }
  bool known = false;
  for (std::uint8_t i = 0; i < std::size(kVerdicts); ++i)
    if (kVerdicts[i].verdict == name) head.verdict = i, known = true;
  if (!known) return std::nullopt;
  head.id_raw = id_raw;
  return head;
}

std::optional<LogHead> scan_head(std::string_view line) {
  static constexpr std::array<std::string_view, 3> kKeys = {"ts", "verdict", "id"};
  std::array<std::optional<std::string_view>, 3> raw;
  if (!scan::scan_object(line, kKeys, raw)) return std::nullopt;
  return head_from_raw(raw[0], raw[1], raw[2]);
}

std::optional<std::string_view> plain_id(const LogHead& head) {
  if (!head.id_raw) return std::nullopt;
  const std::string_view v = *head.id_raw;
  if (v.size() > 2 && v.front() == '"' && v.find('\\') == std::string_view::npos) return v.substr(1, v.size() - 2);
  return std::nullopt;
}

std::string id_of(const LogHead& head) {
  std::optional<std::string> id = head.id_raw ? scan::as_string(*head.id_raw) : std::nullopt;
  if (id && !id->empty()) return std::move(*id);
  return fmt::format("log:{:.6f}:{}", head.ts, kVerdicts[head.verdict].verdict);
}

std::optional<double> time_from_text(std::string_view raw) {
  std::string_view t = tivra_base::utf8::trim(raw);
  if (t.empty()) return std::nullopt;
  if (auto v = tivra_base::parse_decimal_real(t)) return v;
  if (auto iso = metrics::parse_iso8601_to_unix(t)) return static_cast<double>(*iso);
  return std::nullopt;
}

namespace {

// A stretch keeps only its own newest `limit` entries, newest first: no
// entry outside them can be among the log's newest.
void keep_newest(Stretch& s, std::size_t limit) {
  s.usable = s.entries.size();
  auto& e = s.entries;
  if (e.size() > limit) {
    std::nth_element(e.begin(), e.begin() + static_cast<std::ptrdiff_t>(limit), e.end(), newer);
    e.resize(limit);
  }
  std::sort(e.begin(), e.end(), newer);
}

// Reads [offset, offset + length) of the file into `out`; false when the
// file no longer has those bytes.
bool read_at(int fd, std::uint64_t offset, std::size_t length, char* out) {
  std::size_t got = 0;
  while (got < length) {
    const ssize_t n = ::pread(fd, out + got, length - got, static_cast<off_t>(offset + got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    got += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

bool ScanMemo::fits(const std::filesystem::path& path, int fd, std::uint64_t dev, std::uint64_t ino,
                    std::uint64_t size, std::size_t limit) const {
  if (!valid_ || path != path_ || dev != dev_ || ino != ino_ || limit != limit_ || size < end_) return false;
  std::string now(tail_.size(), '\0');
  return read_at(fd, end_ - tail_.size(), tail_.size(), now.data()) && now == tail_;
}

std::optional<Newest> read_newest(const std::filesystem::path& path, std::size_t limit, ScanMemo* memo) {
  using Item = Newest::Item;
  Newest out;
  auto file = tivra_base::RegularFile::open(path);
  if (!file) return std::nullopt;
  const struct stat st = file->status();
  const std::uint64_t size = file->size();
  out.fd_ = file->release();
  const int fd = out.fd_;
  const ScanMemo* prior = memo && memo->fits(path, fd, st.st_dev, st.st_ino, size, limit) ? memo : nullptr;

  // Bytes appended after this look are left for the next one. An entry
  // notes its line's place within its stretch in 32 bits, so a huge log is
  // cut into more stretches.
  const std::uint64_t start = prior ? prior->end_ : 0;
  const std::uint64_t span = size - start;
  const std::size_t parts =
      std::max<std::size_t>(std::clamp<std::size_t>(span / kBytesPerThread, 1, kScanThreads), span / (1ull << 30) + 1);
  std::vector<Stretch> stretches(parts);
  auto bound = [&](std::size_t k) {
    return k == parts ? std::numeric_limits<std::uint64_t>::max() : start + span / parts * k;
  };
  side_by_side(parts, [&](std::size_t k) {
    scan_stretch(fd, bound(k), bound(k + 1), size, span / parts, stretches[k]);
    if (!stretches[k].unreadable) keep_newest(stretches[k], limit);
  });
  std::size_t complete_usable = prior ? prior->usable_ : 0;
  for (const auto& s : stretches) {
    if (s.unreadable) return std::nullopt;
    complete_usable += s.usable;
  }
  std::uint64_t complete_end = start;
  const Stretch* unfinished_in = nullptr;
  for (const auto& s : stretches) {
    complete_end = std::max(complete_end, s.complete_end);
    if (s.unfinished) unfinished_in = &s;
  }
  out.usable_ = complete_usable + (unfinished_in ? 1 : 0);

  // The newest of the memo's and the stretches' newest: equal times in
  // file order, which is the memo's lines, then stretch order, then place
  // within the stretch. An item's id is still in the buffer of the stretch
  // (or memo) it came from.
  auto item_of = [](const Stretch& s, const Entry& e) {
    Item item;
    item.ts = e.ts;
    item.offset = s.from + e.at;
    item.length = e.length;
    item.verdict = e.verdict;
    item.id_kind = e.id;
    item.id_at = e.id_at;
    item.id_length = e.id_length;
    return item;
  };
  std::size_t memo_next = 0;
  const std::vector<Item>* memo_items = prior ? prior->items_.get() : nullptr;
  const std::size_t memo_size = memo_items ? memo_items->size() : 0;
  std::size_t candidates = memo_size;
  for (const auto& s : stretches) candidates += s.entries.size();
  std::vector<Item> complete;
  complete.reserve(std::min(limit, candidates));
  const std::size_t from_memo = parts;
  std::vector<std::size_t> source;  // of each item: its stretch, or from_memo
  source.reserve(complete.capacity());
  std::vector<std::size_t> next(parts, 0);
  while (complete.size() < limit) {
    std::size_t best = parts;  // a stretch, or `parts` for none yet
    double best_ts = 0;
    if (memo_next < memo_size) best_ts = (*memo_items)[memo_next].ts;
    for (std::size_t k = 0; k < parts; ++k) {
      if (next[k] >= stretches[k].entries.size()) continue;
      const double ts = stretches[k].entries[next[k]].ts;
      if ((best == parts && memo_next >= memo_size) || ts > best_ts) best = k, best_ts = ts;
    }
    if (best < parts) {
      complete.push_back(item_of(stretches[best], stretches[best].entries[next[best]++]));
      source.push_back(best);
    } else if (memo_next < memo_size) {
      complete.push_back((*memo_items)[memo_next++]);
      source.push_back(from_memo);
    } else {
      break;
    }
  }
  std::optional<Item> unfinished;
  if (unfinished_in) unfinished = item_of(*unfinished_in, *unfinished_in->unfinished);

  // One buffer of the kept items' raw ids, copied from where each was
  // noted; an id too long to note is found again in its line.
  std::vector<char> ids;
  std::size_t noted = 0;
  for (std::size_t i = 0; i < complete.size(); ++i)
    if (source[i] == from_memo || complete[i].id_kind == kIdNoted) noted += complete[i].id_length;
  ids.reserve(noted);
  auto gather_id = [&](Item& item, std::size_t from) {
    if (item.id_kind == kNoId) return true;
    std::string_view raw;
    std::string line;
    if (from == from_memo) {
      raw = std::string_view(prior->ids_->data() + item.id_at, item.id_length);
    } else if (item.id_kind == kIdNoted) {
      raw = std::string_view(stretches[from].ids.data() + item.id_at, item.id_length);
    } else {
      line.assign(item.length, '\0');
      if (!read_at(fd, item.offset, item.length, line.data())) return false;
      const std::optional<LogHead> head = scan_head(line);
      if (!head || !head->id_raw) return false;  // the file changed under the read
      raw = *head->id_raw;
    }
    item.id_at = static_cast<std::uint32_t>(ids.size());
    item.id_length = static_cast<std::uint32_t>(raw.size());
    ids.insert(ids.end(), raw.begin(), raw.end());
    return true;
  };
  for (std::size_t i = 0; i < complete.size(); ++i)
    if (!gather_id(complete[i], source[i])) return std::nullopt;
  if (unfinished && !gather_id(*unfinished, static_cast<std::size_t>(unfinished_in - stretches.data())))
    return std::nullopt;

  auto shared_items = std::make_shared<const std::vector<Item>>(std::move(complete));
  auto shared_ids = std::make_shared<const std::vector<char>>(std::move(ids));
  out.ids_ = shared_ids;
  out.items_ = shared_items;
  // The unfinished last line comes after every complete one of its time;
  // only this reading shows it.
  if (unfinished) {
    auto with_it = std::make_shared<std::vector<Item>>(*shared_items);
    const auto at =
        std::find_if(with_it->begin(), with_it->end(), [&](const Item& item) { return item.ts < unfinished->ts; });
    with_it->insert(at, *unfinished);
    if (with_it->size() > limit) with_it->pop_back();
    out.items_ = std::move(with_it);
  }

  if (memo) {
    const std::uint64_t end = complete_end;
    std::string tail(static_cast<std::size_t>(std::min<std::uint64_t>(end, kMemoTail)), '\0');
    memo->valid_ = read_at(fd, end - tail.size(), tail.size(), tail.data());
    if (memo->valid_) {
      memo->path_ = path;
      memo->dev_ = static_cast<std::uint64_t>(st.st_dev);
      memo->ino_ = static_cast<std::uint64_t>(st.st_ino);
      memo->limit_ = limit;
      memo->end_ = end;
      memo->tail_ = std::move(tail);
      memo->items_ = std::move(shared_items);
      memo->ids_ = std::move(shared_ids);
      memo->usable_ = complete_usable;
    }
  }
  return out;
}

LogHead Newest::head(std::size_t i) const {
  const Item& item = (*items_)[i];
  LogHead h;
  h.ts = item.ts;
  h.verdict = item.verdict;
  if (item.id_kind != kNoId) h.id_raw = std::string_view(ids_->data() + item.id_at, item.id_length);
  return h;
}

std::optional<std::string> Newest::line(std::size_t i) const {
  const Item& item = (*items_)[i];
  std::string text(item.length, '\0');
  if (!read_at(fd_, item.offset, item.length, text.data())) return std::nullopt;
  return text;
}

Newest::~Newest() {
  if (fd_ >= 0) ::close(fd_);
}

Newest::Newest(Newest&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      items_(std::move(other.items_)),
      ids_(std::move(other.ids_)),
      usable_(other.usable_) {}

}  // namespace rpc_engine::decisions::log_index
