#pragma once
// What the shell's callbacks and the commands may ask of the running window
// application. The GTK shell implements it; tests use a recording fake.
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tivra_base/json.hpp"

namespace window {

using tivra_base::Json;

struct MenuItem {
  std::string id;                          // empty for a separator
  std::string text;
  std::optional<std::string> accelerator;  // "CmdOrCtrl+Q"
  bool separator = false;
};

struct Submenu {
  std::string title;
  std::vector<MenuItem> items;
};

struct MenuBar {
  std::vector<Submenu> submenus;
};

using MenuHandler = std::function<void(std::string_view id)>;

class AppHandle {
 public:
  virtual ~AppHandle() = default;
  // Sends an event to the page. Callable from any thread.
  virtual std::expected<void, std::string> emit(std::string_view event, const Json& payload) = 0;
  // Installs the application menu, replacing any earlier one. Main thread.
  virtual std::expected<void, std::string> set_menu(const MenuBar& bar) = 0;
  // Routes clicks on menu items (and their accelerators) to `handler`.
  virtual void on_menu_event(MenuHandler handler) = 0;
  // Asks the event loop to end; the process then exits with `status`.
  virtual void exit(int status) = 0;
  // Shows window "main", takes it out of the minimised state and focuses
  // it, in that order. Callable from any thread (posted to the event loop).
  virtual void focus_main() = 0;
  // Starts a task on the window shell's task runtime and drops its handle.
  virtual void spawn(std::function<void()> task) = 0;
  // Runs blocking work on the runtime's blocking pool.
  virtual void spawn_blocking(std::function<void()> task) = 0;
};

}  // namespace window
