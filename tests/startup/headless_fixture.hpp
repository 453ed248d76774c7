#pragma once
// A home for the desktop program started without a display: a private
// folder with a home, a working folder, a runtime and a temporary folder,
// a loopback stand-in for the relay's health and the update feed, a tmux
// socket of its own, and the environment that points the program at all
// of them.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include "desktop_process.hpp"
#include "fake_http/server.hpp"
#include "tivra_base/process.hpp"
#include "tivra_test/temp_dir.hpp"

namespace startup_test {

class HeadlessFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!tivra_base::find_program("tmux")) GTEST_SKIP() << "tmux is not installed";
    temp_dir_.emplace("headless");
    root_ = temp_dir_->path();
    home_ = root_ / "home";
    work_ = root_ / "work";
    for (const auto& d : {home_, work_, root_ / "xdg", root_ / "tmp"}) std::filesystem::create_directories(d);
    std::filesystem::permissions(root_ / "xdg", std::filesystem::perms::owner_all);
    health_.script("GET", "/health", {fake_http::Response{200, "ok", "text/plain"}});
  }
  void TearDown() override {
    if (root_.empty()) return;
    tivra_base::ProcessSpec proc;
    proc.argv = {"tmux", "-S", (root_ / "tmux.sock").string(), "kill-server"};
    proc.deadline = std::chrono::seconds(4);
    (void)tivra_base::run_process(proc);
    temp_dir_.reset();
  }

  // The program's environment, its search path led by `path_front` (folders
  // joined by ':', or empty).
  EnvChanges headless_env(const std::string& path_front) const {
    return {{"HOME", home_.string()},
            {"DISPLAY", std::nullopt},
            {"WAYLAND_DISPLAY", std::nullopt},
            {"PATH", (path_front.empty() ? std::string() : path_front + ":") + "/usr/local/bin:/usr/bin:/bin"},
            {"TIVRA_UPDATE_FEED_URL", health_.base_url() + "/updates.json"},
            {"XDG_RUNTIME_DIR", (root_ / "xdg").string()},
            {"TMPDIR", (root_ / "tmp").string()},
            {"XDG_CONFIG_HOME", (home_ / ".config").string()},
            {"TIVRA_RELAY_URL", "ws://127.0.0.1:9/ws"},
            {"TIVRA_RELAY_HEALTH_URL", health_.base_url() + "/health"},
            {"TIVRA_KELN_ASK_PORT", std::to_string(free_port())},
            {"TIVRA_PERSIST_LOG", (root_ / "persist.log").string()},
            {"TIVRA_TMUX_SOCKET", (root_ / "tmux.sock").string()},
            {"FAKE_CLAUDE_LOG", claude_log().string()},
            {"ANTHROPIC_API_KEY", std::nullopt}};
  }
  std::filesystem::path claude_log() const { return root_ / "claude-runs.jsonl"; }
  std::filesystem::path trace() const { return home_ / "Library/Logs/tivra-trace.log"; }

  fake_http::Server health_;
  std::optional<tivra_test::TempDir> temp_dir_;
  std::filesystem::path root_, home_, work_;
};

}  // namespace startup_test
