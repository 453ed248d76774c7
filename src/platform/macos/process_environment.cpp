#include "platform/process_environment.hpp"

#include <sys/sysctl.h>
#include <sys/types.h>

#include <climits>
#include <cstring>
#include <vector>

namespace platform {

std::optional<std::string> process_environment_value(std::int64_t pid, std::string_view name) {
  if (pid < 1 || pid > INT_MAX) return std::nullopt;
  // KERN_PROCARGS2 (answered for the user's own processes): the argument
  // count, the program's path, NUL padding, the arguments, then the
  // environment, each NUL-ended, up to an empty entry.
  int argmax_mib[2] = {CTL_KERN, KERN_ARGMAX};
  int argmax = 0;
  std::size_t argmax_size = sizeof argmax;
  if (::sysctl(argmax_mib, 2, &argmax, &argmax_size, nullptr, 0) != 0 || argmax <= 0) return std::nullopt;
  int mib[3] = {CTL_KERN, KERN_PROCARGS2, static_cast<int>(pid)};
  std::vector<char> buffer(static_cast<std::size_t>(argmax));
  std::size_t size = buffer.size();
  if (::sysctl(mib, 3, buffer.data(), &size, nullptr, 0) != 0 || size <= sizeof(int)) return std::nullopt;
  int argc = 0;
  std::memcpy(&argc, buffer.data(), sizeof argc);
  std::string_view rest(buffer.data() + sizeof argc, size - sizeof argc);
  auto skip_entry = [&rest] {
    const auto end = rest.find('\0');
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
  };
  skip_entry();  // the program's path
  while (!rest.empty() && rest.front() == '\0') rest.remove_prefix(1);
  for (int i = 0; i < argc && !rest.empty(); ++i) skip_entry();
  // The environment ends at its first empty entry.
  const auto end = rest.find(std::string_view("\0\0", 2));
  if (end != std::string_view::npos) rest = rest.substr(0, end + 1);
  return environment_block_value(rest, name);
}

}  // namespace platform
