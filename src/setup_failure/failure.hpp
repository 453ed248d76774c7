#pragma once
// Why a setup step failed, as the code that failed knows it, carried
// beside the text for people. The setup status reads the cause, not the
// words of the text, to tell a network failure (worth a rerun once the
// computer is back online) from one that only the user can clear.
#include <string>
#include <utility>

namespace setup_failure {

enum class Cause {
  Unclassified,  // the producer does not say; only the text is known
  Network,       // offline, or the host could not be reached
  Local,         // anything else: a refused archive, a failed unpack, an HTTP error status, a disk error
  NeedsUser,     // only the user can clear it (a system package to install); the text says how
};

struct Failure {
  Cause cause = Cause::Unclassified;
  std::string text;

  const std::string& message() const { return text; }
  static Failure network(std::string t) { return {Cause::Network, std::move(t)}; }
  static Failure local(std::string t) { return {Cause::Local, std::move(t)}; }
  static Failure needs_user(std::string t) { return {Cause::NeedsUser, std::move(t)}; }
};

}  // namespace setup_failure
