#include "tivra_base/log.hpp"

#include <unistd.h>

#include <cerrno>
#include <string>

namespace tivra_base {

void log_line(std::string_view line) {
  std::string whole;
  whole.reserve(line.size() + 1);
  whole.append(line);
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
