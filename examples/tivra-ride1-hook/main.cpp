// The agent starts this program before each tool use, when the user submits
// a prompt and when a turn stops. It reads the one event from standard
// input, writes at most one answer line and always exits with status 0.
#include <unistd.h>

#include <string>

#include "tivra_hook/road.hpp"

int main() {
  tivra_ride1_hook::install_resolvers();
  const tivra_ride1_hook::HookAnswer answer = tivra_ride1_hook::run_hook(tivra_ride1_hook::read_stdin);
  if (answer.kind != tivra_ride1_hook::HookAnswer::Kind::None) {
    const std::string line = answer.line() + "\n";
    std::size_t done = 0;
    while (done < line.size()) {
      ssize_t n = ::write(STDOUT_FILENO, line.data() + done, line.size() - done);
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
  }
  return 0;
}
