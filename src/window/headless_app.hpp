#pragma once
// The application handle of a start without a display: the setup hook's
// work and the phone's requests run as usual; there is no page to send
// events to, no menu and no window to bring forward.
#include <condition_variable>
#include <mutex>
#include <optional>

#include "window/app_handle.hpp"
#include "window/task_runtime.hpp"

namespace window {

class HeadlessApp final : public AppHandle {
 public:
  HeadlessApp() = default;
  HeadlessApp(const HeadlessApp&) = delete;
  HeadlessApp& operator=(const HeadlessApp&) = delete;

  // Blocks until exit() is asked for and returns its status.
  int wait_for_exit();

  // AppHandle. Events have no page to go to and are dropped; there is no
  // menu to install.
  std::expected<void, std::string> emit(std::string_view event, const Json& payload) override;
  std::expected<void, std::string> set_menu(const MenuBar& bar) override;
  void on_menu_event(MenuHandler handler) override;
  void exit(int status) override;
  void focus_main() override;
  void spawn(std::function<void()> task) override;
  void spawn_blocking(std::function<void()> task) override;

 private:
  std::mutex mutex_;
  std::condition_variable exit_asked_;
  std::optional<int> exit_status_;
  TaskRuntime runtime_{4, 4};
};

}  // namespace window
