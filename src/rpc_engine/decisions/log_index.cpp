#include "rpc_engine/decisions/log_index.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "rpc_engine/metrics/json_scan.hpp"
#include "rpc_engine/metrics/line_reader.hpp"
#include "rpc_engine/metrics/stamps.hpp"
#include "tivra_base/utf8.hpp"

namespace rpc_engine::decisions::log_index {
namespace {

namespace scan = metrics::json_scan;

// Lines are independent, so a big log is cut into a few stretches scanned
// side by side; a small one is not worth a thread.
constexpr std::size_t kScanThreads = 4;
constexpr std::size_t kBytesPerThread = 1 << 20;

struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// The whole file in one block; false when it cannot be read.
bool read_all(const std::filesystem::path& path, Index& out) {
  Fd f;
  f.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (f.fd < 0) return false;
  struct stat st {};
  if (::fstat(f.fd, &st) != 0) return false;
  std::size_t cap = st.st_size > 0 ? static_cast<std::size_t>(st.st_size) + 1 : 4096;
  out.bytes.reset(new char[cap]);
  out.size = 0;
  for (;;) {
    if (out.size == cap) {  // the file grew while being read
      std::unique_ptr<char[]> bigger(new char[cap * 2]);
      std::memcpy(bigger.get(), out.bytes.get(), out.size);
      out.bytes = std::move(bigger);
      cap *= 2;
    }
    const ssize_t n = ::read(f.fd, out.bytes.get() + out.size, cap - out.size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) return true;
    out.size += static_cast<std::size_t>(n);
  }
}

struct Stretch {
  std::vector<Entry> entries;
  bool not_utf8 = false;
};

// Every line that starts in [from, to): split at "\n" (a "\r" before it
// belongs to the break), checked for UTF-8, trimmed, and scanned.
void scan_stretch(const char* data, std::size_t size, std::size_t from, std::size_t to, Stretch& out) {
  std::size_t start = from;
  if (from > 0) {
    const void* nl = std::memchr(data + from - 1, '\n', size - (from - 1));
    if (!nl) return;
    start = static_cast<std::size_t>(static_cast<const char*>(nl) - data) + 1;
  }
  while (start < to && start < size) {
    const void* nl = std::memchr(data + start, '\n', size - start);
    const std::size_t end = nl ? static_cast<std::size_t>(static_cast<const char*>(nl) - data) : size;
    std::string_view line(data + start, end - start);
    if (nl && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!metrics::valid_utf8(line)) {
      out.not_utf8 = true;
      return;
    }
    line = metrics::trim_line(line);
    if (!line.empty())
      if (auto head = scan_head(line)) out.entries.push_back(Entry{line, *head});
    start = end + 1;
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
  std::string s(t);
  char* end = nullptr;
  errno = 0;
  const double v = std::strtod(s.c_str(), &end);
  const bool hexish = s.find_first_of("xX") != std::string::npos;
  const bool word = s.find_first_of("iInN") != std::string::npos;  // inf / nan are not times
  if (end == s.c_str() + s.size() && !hexish && !word) return v;
  if (auto iso = metrics::parse_iso8601_to_unix(t)) return static_cast<double>(*iso);
  return std::nullopt;
}

std::optional<Index> read_index(const std::filesystem::path& path) {
  Index index;
  if (!read_all(path, index)) return std::nullopt;
  const char* data = index.bytes.get();
  const std::size_t size = index.size;
  const std::size_t parts = std::clamp<std::size_t>(size / kBytesPerThread, 1, kScanThreads);
  std::vector<Stretch> stretches(parts);
  auto bound = [&](std::size_t k) { return k == parts ? size : size / parts * k; };
  std::vector<std::thread> threads;
  threads.reserve(parts - 1);
  std::size_t spawned = 1;  // stretch 0 is this thread's
  for (; spawned < parts; ++spawned) {
    try {
      threads.emplace_back(scan_stretch, data, size, bound(spawned), bound(spawned + 1), std::ref(stretches[spawned]));
    } catch (const std::system_error&) {
      break;  // no thread to spare: this one scans the rest
    }
  }
  scan_stretch(data, size, 0, bound(1), stretches[0]);
  for (std::size_t k = spawned; k < parts; ++k) scan_stretch(data, size, bound(k), bound(k + 1), stretches[k]);
  for (auto& t : threads) t.join();
  std::size_t total = 0;
  for (const auto& s : stretches) {
    if (s.not_utf8) return std::nullopt;
    total += s.entries.size();
  }
  index.entries.reserve(total);
  for (auto& s : stretches) index.entries.insert(index.entries.end(), s.entries.begin(), s.entries.end());
  return index;
}

std::vector<std::uint32_t> newest(const Index& index, std::size_t limit) {
  const auto& e = index.entries;
  std::vector<std::uint32_t> order(e.size());
  for (std::uint32_t i = 0; i < order.size(); ++i) order[i] = i;
  // Time, newest first, then file order: a total order, so an unstable
  // selection and sort give what a stable sort by time alone would.
  auto before = [&](std::uint32_t a, std::uint32_t b) {
    if (e[a].head.ts != e[b].head.ts) return e[a].head.ts > e[b].head.ts;
    return a < b;
  };
  if (order.size() > limit) {
    std::nth_element(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(limit), order.end(), before);
    order.resize(limit);
  }
  std::sort(order.begin(), order.end(), before);
  return order;
}

}  // namespace rpc_engine::decisions::log_index
