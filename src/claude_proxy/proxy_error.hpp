#pragma once
// The error of one run of the agent's program.
#include <string>

namespace claude_proxy {

struct ProxyError {
  enum class Kind { Spawn, Io };
  Kind kind = Kind::Io;
  std::string text;

  static ProxyError spawn(std::string t) { return {Kind::Spawn, std::move(t)}; }
  static ProxyError io(std::string t) { return {Kind::Io, std::move(t)}; }
  // "failed to spawn claude: …" or "subprocess i/o: …".
  std::string message() const {
    return (kind == Kind::Spawn ? "failed to spawn claude: " : "subprocess i/o: ") + text;
  }
};

}  // namespace claude_proxy
