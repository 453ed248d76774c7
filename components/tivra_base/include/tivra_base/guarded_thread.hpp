#pragma once
// Work that runs where nobody can catch for it (a thread of its own, a
// job on a pool whose threads end the process on an escaping exception):
// whatever it throws ends that work with one log line,
// "[tivra] <name> ended by an exception: <what>", and the process lives on.
#include <functional>
#include <string>
#include <string_view>

namespace tivra_base {

// Runs `body` here, catching and logging anything it throws.
void run_guarded(std::string_view name, const std::function<void()>& body) noexcept;

// Starts `body` on a thread of its own that nobody joins, named `name`
// (its first 15 bytes, as the system keeps them), guarded as above with
// "<name> thread" in the log line. Throws std::system_error when no thread
// can be started, as std::thread does.
void start_detached_thread(std::string name, std::function<void()> body);

// How work is put on a thread of its own: start_detached_thread, or what a
// test gives in its place (one that cannot start a thread, say).
using ThreadStarter = std::function<void(std::string name, std::function<void()> body)>;

}  // namespace tivra_base
