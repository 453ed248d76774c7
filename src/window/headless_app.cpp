#include "window/headless_app.hpp"

namespace window {

int HeadlessApp::wait_for_exit() {
  std::unique_lock lock(mutex_);
  exit_asked_.wait(lock, [this] { return exit_status_.has_value(); });
  return *exit_status_;
}

std::expected<void, std::string> HeadlessApp::emit(std::string_view, const Json&) { return {}; }

std::expected<void, std::string> HeadlessApp::set_menu(const MenuBar&) {
  return std::unexpected(std::string("there is no window to hold a menu"));
}

void HeadlessApp::on_menu_event(MenuHandler) {}

void HeadlessApp::exit(int status) {
  {
    std::lock_guard lock(mutex_);
    if (!exit_status_) exit_status_ = status;
  }
  exit_asked_.notify_all();
}

void HeadlessApp::focus_main() {}

void HeadlessApp::spawn(std::function<void()> task) { runtime_.spawn(std::move(task)); }

void HeadlessApp::spawn_blocking(std::function<void()> task) { runtime_.spawn_blocking(std::move(task)); }

}  // namespace window
