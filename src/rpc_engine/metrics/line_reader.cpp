#include "rpc_engine/metrics/line_reader.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>

#include "tivra_base/files.hpp"
#include "tivra_base/utf8.hpp"

namespace rpc_engine::metrics {
namespace {

constexpr std::size_t kBlock = 1 << 20;

}  // namespace

bool valid_utf8(std::string_view bytes) {
  const char* p = bytes.data();
  const char* end = p + bytes.size();
  while (end - p >= 32) {
    std::uint64_t w[4];
    std::memcpy(w, p, 32);
    if ((w[0] | w[1] | w[2] | w[3]) & 0x8080808080808080ull) break;
    p += 32;
  }
  while (end - p >= 8) {
    std::uint64_t w;
    std::memcpy(&w, p, 8);
    if (w & 0x8080808080808080ull) break;
    p += 8;
  }
  for (; p < end; ++p)
    if (static_cast<unsigned char>(*p) >= 0x80) return tivra_base::utf8::is_valid(std::string_view(p, end - p));
  return true;
}

std::string_view trim_line(std::string_view line) {
  auto ascii_space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!line.empty() && ascii_space(line.front())) line.remove_prefix(1);
  while (!line.empty() && ascii_space(line.back())) line.remove_suffix(1);
  if (!line.empty() && (static_cast<unsigned char>(line.front()) >= 0x80 || static_cast<unsigned char>(line.back()) >= 0x80))
    return tivra_base::utf8::trim(line);
  return line;
}

LineRead for_each_line(const std::filesystem::path& path, const std::function<void(std::string_view)>& on_line) {
  auto file = tivra_base::RegularFile::open(path);
  if (!file) return LineRead::Unreadable;
  // What was appended after the open is left for the next reading.
  std::uint64_t left = file->size();
  // One buffer per thread, kept between files: a report reading thousands
  // of transcripts does not allocate and clear a block for each.
  thread_local std::string buf;
  if (buf.size() < kBlock) buf.resize(kBlock);
  if (buf.size() > 4 * kBlock) {
    buf.resize(kBlock);
    buf.shrink_to_fit();
  }
  std::size_t kept = 0;  // bytes of an unfinished line at the front of buf
  auto emit = [&](std::string_view line) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (valid_utf8(line)) on_line(line);
  };
  for (;;) {
    if (kept == buf.size()) buf.resize(buf.size() * 2);  // a line longer than the buffer
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(buf.size() - kept, left));
    if (want == 0) break;
    const ssize_t n = ::read(file->fd(), buf.data() + kept, want);
    if (n < 0) {
      if (errno == EINTR) continue;
      return LineRead::Unreadable;
    }
    if (n == 0) break;
    left -= static_cast<std::uint64_t>(n);
    const std::size_t filled = kept + static_cast<std::size_t>(n);
    std::size_t start = 0;
    for (;;) {
      const void* nl = std::memchr(buf.data() + start, '\n', filled - start);
      if (!nl) break;
      const std::size_t at = static_cast<const char*>(nl) - buf.data();
      // A "\r" right before the "\n" belongs to the break; emit strips it.
      emit(std::string_view(buf.data() + start, at - start));
      start = at + 1;
    }
    kept = filled - start;
    if (kept > 0 && start > 0) std::memmove(buf.data(), buf.data() + start, kept);
  }
  if (kept > 0) {
    // The last line has no line feed: a lone "\r" at its end is kept as text.
    std::string_view last(buf.data(), kept);
    if (valid_utf8(last)) on_line(last);
  }
  return LineRead::Done;
}

}  // namespace rpc_engine::metrics
