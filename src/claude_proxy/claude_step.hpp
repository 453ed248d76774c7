#pragma once
// What first-run setup does with the agent's program: install it, adopt
// the one found, or update one older than 1.0 where it is.
#include <optional>
#include <string>
#include <utility>

namespace claude_proxy {

struct ClaudeStep {
  enum class Kind { Install, Adopt, UpdateInPlace };
  Kind kind = Kind::Install;
  std::string path;  // empty for Install

  static ClaudeStep install() { return {Kind::Install, {}}; }
  static ClaudeStep adopt(std::string p) { return {Kind::Adopt, std::move(p)}; }
  static ClaudeStep update_in_place(std::string p) { return {Kind::UpdateInPlace, std::move(p)}; }
  bool operator==(const ClaudeStep&) const = default;
};

// `found` is the program's path and its version text (empty when unknown).
// Only a readable version below 1.0 asks for an update.
ClaudeStep decide_claude_step(std::optional<std::pair<std::string, std::string>> found);

}  // namespace claude_proxy
