#pragma once
// Which folder the desktop's own runs of the agent work in, so the agent
// finds the user's CLAUDE.md there. Decided once per process.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace bridge {

struct Bridge {
  std::string reason;                         // how the folder was chosen, or why there is none
  std::optional<std::filesystem::path> root;  // none: disabled

  // Reads TIVRA_BRIDGE_DISABLE, TIVRA_BRIDGE_ROOT and HOME; never fails.
  static Bridge detect();
};

// `text` alone, or rejection + "; " + text.
std::string prefix_with_rejection(const std::optional<std::string>& rejection, std::string_view text);

// "[tivra] memory bridge: disabled (…)" or "[tivra] memory bridge: cwd=… (…)".
std::string startup_line(const Bridge& b);

// The process-wide result, detected on first use and kept.
class LazyBridge {
 public:
  const Bridge& get() const;
  const Bridge* operator->() const { return &get(); }
  const Bridge& operator*() const { return get(); }
};

inline constexpr LazyBridge DETECTED{};

}  // namespace bridge
