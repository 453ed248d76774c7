#pragma once
// An application handle that records what the shell was asked to do and
// runs tasks on a real task runtime.
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "window/app_handle.hpp"
#include "window/task_runtime.hpp"

namespace window::testing {

class FakeApp : public AppHandle {
 public:
  std::expected<void, std::string> emit(std::string_view event, const Json& payload) override {
    std::lock_guard lock(mu);
    events.emplace_back(std::string(event), payload);
    if (fail_emit) return std::unexpected(std::string("no page"));
    return {};
  }
  std::expected<void, std::string> set_menu(const MenuBar& bar) override {
    std::lock_guard lock(mu);
    if (menu_error) return std::unexpected(*menu_error);
    menus.push_back(bar);
    return {};
  }
  void on_menu_event(MenuHandler handler) override { menu_handler = std::move(handler); }
  void exit(int status) override {
    std::lock_guard lock(mu);
    exits.push_back(status);
  }
  void focus_main() override {
    std::lock_guard lock(mu);
    ++focus_calls;
  }
  void spawn(std::function<void()> task) override {
    {
      std::lock_guard lock(mu);
      ++spawned;
    }
    runtime.spawn(std::move(task));
  }
  void spawn_blocking(std::function<void()> task) override { runtime.spawn_blocking(std::move(task)); }

  void wait_idle() { runtime.join(); }

  std::mutex mu;
  std::vector<std::pair<std::string, Json>> events;
  std::vector<MenuBar> menus;
  std::optional<std::string> menu_error;
  bool fail_emit = false;
  MenuHandler menu_handler;
  std::vector<int> exits;
  int focus_calls = 0;
  int spawned = 0;
  TaskRuntime runtime{2, 2};
};

}  // namespace window::testing
