#pragma once
// The webview command table: the 28 command names the page (and outside
// callers) may invoke, their arguments, the thread each runs on and the
// JSON each answers with.
#include <array>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "window/app_handle.hpp"
#include "window/services.hpp"

namespace window {

// What the caller receives: a JSON value, or the failure text unchanged.
using CallResult = std::expected<Json, std::string>;
using Reply = std::function<void(CallResult)>;

inline constexpr std::size_t COMMAND_COUNT = 28;

// The command names in table order.
const std::array<std::string_view, COMMAND_COUNT>& command_names();
// Whether `name` runs inline on the main thread (false: on the task runtime).
bool is_sync_command(std::string_view name);

// The shell's error for an argument that is missing or of the wrong JSON type.
std::string argument_error(std::string_view command, std::string_view argument, std::string_view why);
// The shell's error for a name that is not a command.
std::string unknown_command_error(std::string_view name);

class CommandHandler {
 public:
  // `app` must outlive every task the handler starts (the shell joins its
  // task runtime before it goes away).
  CommandHandler(std::shared_ptr<const WindowServices> services, AppHandle& app);

  // For one of the 28 names: runs the command (sync ones answer before this
  // returns, async ones later from the task runtime) and returns true. For
  // any other name, or a listed name in another letter case: returns false
  // and does nothing.
  bool handle(std::string_view name, const Json& args, Reply reply) const;

 private:
  std::shared_ptr<const WindowServices> services_;
  AppHandle& app_;
};

}  // namespace window
