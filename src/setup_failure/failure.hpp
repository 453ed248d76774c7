#pragma once
// Why a setup step failed, as the code that failed knows it, carried
// beside the text for people. The setup status reads the cause, not the
// words of the text, to tell a network failure (worth a rerun once the
// computer is back online) from one that only the user can clear.
#include <string>
#include <string_view>
#include <utility>

#include "tivra_base/child_groups.hpp"

namespace setup_failure {

enum class Cause {
  Unclassified,  // the producer does not say; only the text is known
  Network,       // offline, or the host could not be reached
  Local,         // anything else: a refused archive, a failed unpack, an HTTP error status, a disk error
  NeedsUser,     // only the user can clear it (a system package to install); the text says how
  Quitting,      // the program is quitting: the step was cut short, and nothing is known of what it checks
};

// What a step cut short by the program quitting says instead of a failure
// of its own.
inline constexpr std::string_view QUITTING_TEXT = "stopped: Tivra is quitting";

// Whether the program has begun to quit. From then on every child is
// refused or ended, so a tool that is there reads as missing and a run
// that would work reads as failed: no step's outcome can be trusted.
inline bool quitting() { return tivra_base::child_groups_stopping(); }

struct Failure {
  Cause cause = Cause::Unclassified;
  std::string text;

  const std::string& message() const { return text; }
  static Failure network(std::string t) { return {Cause::Network, std::move(t)}; }
  static Failure local(std::string t) { return {Cause::Local, std::move(t)}; }
  static Failure needs_user(std::string t) { return {Cause::NeedsUser, std::move(t)}; }
  static Failure cut_by_quit() { return {Cause::Quitting, std::string(QUITTING_TEXT)}; }
};

}  // namespace setup_failure
