#include "tivra_base/log.hpp"
#include "tivra_base/log_text.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>

namespace tivra_base {
namespace {

bool is_control(char c) {
  const auto b = static_cast<unsigned char>(c);
  return b < 0x20 || b == 0x7f;
}

void append_escaped(std::string& out, std::string_view line) {
  static constexpr char kHex[] = "0123456789abcdef";
  for (char c : line) {
    if (!is_control(c)) {
      out.push_back(c);
      continue;
    }
    switch (c) {
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default: {
        const auto b = static_cast<unsigned char>(c);
        out += "\\x";
        out.push_back(kHex[b >> 4]);
        out.push_back(kHex[b & 0xf]);
      }
    }
  }
}

}  // namespace

std::string escape_log_text(std::string_view line) {
  std::string out;
  out.reserve(line.size());
  append_escaped(out, line);
  return out;
}

void log_line(std::string_view line) {
  std::string whole;
  whole.reserve(line.size() + 1);
  if (std::none_of(line.begin(), line.end(), is_control)) whole.append(line);
  else append_escaped(whole, line);
  whole.push_back('\n');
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

}  // namespace tivra_base
