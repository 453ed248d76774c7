#pragma once
// The Linux window shell: GTK 3 with WebKitGTK. One window "main" with the
// application menu above the web view, the packed page served from memory
// under its own URI scheme, a bridge that carries the page's commands to
// the command table and its replies and the program's events back, and a
// URL opener.
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "window/app_handle.hpp"
#include "window/commands.hpp"
#include "window/lifecycle.hpp"
#include "window/services.hpp"
#include "window/task_runtime.hpp"

namespace window::gtk {

struct WindowAppOptions {
  std::shared_ptr<const WindowServices> services;
  SetupServices setup;
  ExitServices exit;
  // Main thread, once per page load, when the page reports it has rendered.
  std::function<void()> on_page_ready;
};

// Initialises GTK once; false when there is no display to open.
bool init_toolkit();

class WindowApp final : public AppHandle {
 public:
  // Builds the window and its web view (not yet shown). Needs init_toolkit().
  static std::expected<std::unique_ptr<WindowApp>, std::string> create(WindowAppOptions options);
  ~WindowApp() override;
  WindowApp(const WindowApp&) = delete;
  WindowApp& operator=(const WindowApp&) = delete;

  // Shows the window, runs the setup hook once the loop is ready, and runs
  // the event loop until the application exits; then the Exit run event.
  // Returns the exit status.
  int run();

  // AppHandle.
  std::expected<void, std::string> emit(std::string_view event, const Json& payload) override;
  std::expected<void, std::string> set_menu(const MenuBar& bar) override;
  void on_menu_event(MenuHandler handler) override;
  void exit(int status) override;
  void focus_main() override;
  void spawn(std::function<void()> task) override;
  void spawn_blocking(std::function<void()> task) override;

  // Tooling and tests, main thread only.
  void evaluate_script(const std::string& script,
                       std::function<void(std::expected<std::string, std::string>)> done);
  // The window as the display shows it (menu bar and page).
  std::expected<void, std::string> screenshot_window(const std::filesystem::path& png);
  // The whole page, however tall.
  void snapshot_page(const std::filesystem::path& png, std::function<void(std::expected<void, std::string>)> done);
  // Activates a menu item as a click would.
  void activate_menu_item(std::string_view id);
  // Sends a key press to the window, as the keyboard would.
  void send_key(unsigned keyval, unsigned modifiers);
  // Asks the window to close, as its close button does.
  void request_close();
  // Runs `f` on the main thread from any thread.
  void post(std::function<void()> f);

  struct Impl;

 private:
  explicit WindowApp(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace window::gtk
