#include "tivra_base/log.hpp"
#include "tivra_base/log_text.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <string>

#include "tivra_base/log_cap.hpp"
#include "tivra_base/secret_text.hpp"

#include "tivra_base/utf8.hpp"

namespace tivra_base {
namespace {

unsigned char byte_at(std::string_view s, std::size_t i) { return static_cast<unsigned char>(s[i]); }

// The length in bytes of the character at `i` when it must be escaped: a
// C0 control or DEL (1), a C1 control in UTF-8 (2), U+2028 or U+2029 (3);
// 0 for any other byte.
std::size_t breaker_length(std::string_view s, std::size_t i) {
  const unsigned char b = byte_at(s, i);
  if (b < 0x20 || b == 0x7f) return 1;
  if (b == 0xc2 && i + 1 < s.size() && byte_at(s, i + 1) >= 0x80 && byte_at(s, i + 1) <= 0x9f) return 2;
  if (b == 0xe2 && i + 2 < s.size() && byte_at(s, i + 1) == 0x80 && (byte_at(s, i + 2) == 0xa8 || byte_at(s, i + 2) == 0xa9))
    return 3;
  return 0;
}

std::size_t first_breaker(std::string_view line) {
  for (std::size_t i = 0; i < line.size(); ++i)
    if (breaker_length(line, i) != 0) return i;
  return line.size();
}

void append_escaped(std::string& out, std::string_view line) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::size_t i = 0;
  while (i < line.size()) {
    const std::size_t n = breaker_length(line, i);
    const unsigned char b = byte_at(line, i);
    if (n == 0) {
      out.push_back(line[i]);
    } else if (n == 1) {
      switch (b) {
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
          out += "\\x";
          out.push_back(kHex[b >> 4]);
          out.push_back(kHex[b & 0xf]);
      }
    } else if (n == 2) {  // U+0080 to U+009F: the second byte is the code point
      const unsigned char cp = byte_at(line, i + 1);
      out += "\\u00";
      out.push_back(kHex[cp >> 4]);
      out.push_back(kHex[cp & 0xf]);
    } else {
      out += byte_at(line, i + 2) == 0xa8 ? "\\u2028" : "\\u2029";
    }
    i += n == 0 ? 1 : n;
  }
}

void write_whole_line(std::string_view whole) {
  std::size_t done = 0;
  while (done < whole.size()) {
    ssize_t n = ::write(2, whole.data() + done, whole.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    done += static_cast<std::size_t>(n);
  }
}

// The program's own log, once cap_output_log has named it. Never freed:
// lines may be written while the process ends.
struct CappedOutput {
  std::atomic<bool> on{false};
  std::mutex mutex;
  std::filesystem::path path;
  std::uintmax_t max_bytes = kLogCapBytes;
  RepeatFolder folder;
  std::uintmax_t written_since_check = 0;
};

CappedOutput& capped_output() {
  static auto* output = new CappedOutput;
  return *output;
}

// How much is written between two looks at the file's size.
constexpr std::uintmax_t kCapCheckBytes = 64 * 1024;

// Standard error is still the file at `path` and it is full: it becomes
// the previous file and both streams move to a new one.
void start_next_output_log(const CappedOutput& c) {
  struct stat open_file {};
  struct stat named {};
  if (::fstat(2, &open_file) != 0 || ::stat(c.path.c_str(), &named) != 0) return;
  if (open_file.st_dev != named.st_dev || open_file.st_ino != named.st_ino) return;
  if (static_cast<std::uintmax_t>(open_file.st_size) < c.max_bytes) return;
  if (!rotate_log_if_full(c.path, c.max_bytes)) return;
  const int fd = ::open(c.path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return;  // the streams stay on the previous file
  ::dup2(fd, STDOUT_FILENO);
  ::dup2(fd, STDERR_FILENO);
  ::close(fd);
}

}  // namespace

void cap_output_log(const std::filesystem::path& path, std::uintmax_t max_bytes) {
  auto& c = capped_output();
  std::lock_guard lock(c.mutex);
  c.path = path;
  c.max_bytes = max_bytes;
  c.on.store(true, std::memory_order_release);
}

std::string escape_log_text(std::string_view line) {
  std::string out;
  out.reserve(line.size());
  append_escaped(out, line);
  return out;
}

std::string clip_log_text(std::string_view text, std::size_t max_chars) {
  const std::string_view head = utf8::take_chars(text, max_chars);
  if (head.size() == text.size()) return std::string(text);
  return std::string(head) + "\u2026[+" + std::to_string(text.size() - head.size()) + " bytes]";
}

std::string excerpt_text(std::string_view text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) return std::string(text);
  const std::string_view head = utf8::take_bytes(text, max_bytes - max_bytes / 2);
  std::string_view tail = text.substr(text.size() - max_bytes / 2);
  while (!tail.empty() && (static_cast<unsigned char>(tail.front()) & 0xC0) == 0x80) tail.remove_prefix(1);
  return std::string(head) + "\u2026[" + std::to_string(text.size() - head.size() - tail.size()) +
         " bytes left out]\u2026" + std::string(tail);
}

namespace {

// One line as the log holds it, without its line feed: scrubbed, and what
// could break it escaped.
void append_log_text(std::string& whole, std::string_view raw_line) {
  // Lines quote replies and errors from outside, which may echo a
  // credential: none reaches the log.
  const std::string scrubbed = scrub_secrets(raw_line);
  const std::string_view line = scrubbed;
  const std::size_t clean = first_breaker(line);
  whole.append(line.substr(0, clean));
  if (clean < line.size()) append_escaped(whole, line.substr(clean));
}

void note_written(CappedOutput& c, std::size_t bytes) {
  c.written_since_check += bytes;
  if (c.written_since_check >= kCapCheckBytes) {
    c.written_since_check = 0;
    start_next_output_log(c);
  }
}

}  // namespace

void log_block(std::string_view lines) {
  std::string whole;
  whole.reserve(lines.size() + 1);
  while (!lines.empty()) {
    const std::size_t end = lines.find('\n');
    append_log_text(whole, lines.substr(0, end));
    whole.push_back('\n');
    lines = end == std::string_view::npos ? std::string_view() : lines.substr(end + 1);
  }
  if (whole.empty()) return;
  auto& c = capped_output();
  if (!c.on.load(std::memory_order_acquire)) {
    write_whole_line(whole);
    return;
  }
  std::lock_guard lock(c.mutex);
  write_whole_line(whole);
  note_written(c, whole.size());
}

void log_line(std::string_view raw_line) {
  std::string whole;
  whole.reserve(raw_line.size() + 1);
  append_log_text(whole, raw_line);
  auto& c = capped_output();
  if (!c.on.load(std::memory_order_acquire)) {
    whole.push_back('\n');
    write_whole_line(whole);
    return;
  }
  std::lock_guard lock(c.mutex);
  std::size_t written = 0;
  for (std::string& out : c.folder.take(whole, RepeatFolder::Clock::now())) {
    out.push_back('\n');
    write_whole_line(out);
    written += out.size();
  }
  note_written(c, written);
}

}  // namespace tivra_base
