#pragma once
// A test with a throw-away HOME ("…/ann" under a fresh folder of
// /var/tmp) and none of the folder variables the gate reads inherited
// (TIVRA_RIDE1_CONFIG_DIR, CLAUDE_CONFIG_DIR); all put back afterwards.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tivra_test/temp_dir.hpp"

namespace classifier_test {

class TempHomeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"HOME", "TIVRA_RIDE1_CONFIG_DIR", "CLAUDE_CONFIG_DIR"}) {
      const char* v = std::getenv(name);
      saved_.emplace_back(name, v ? std::optional<std::string>(v) : std::nullopt);
      ::unsetenv(name);
    }
    root_.emplace("gate", "/var/tmp");
    home = root_->path() / "ann";
    ::setenv("HOME", home.c_str(), 1);
    app = home / "code" / "app";
    std::filesystem::create_directories(app);
  }
  void TearDown() override {
    root_.reset();
    for (const auto& [name, value] : saved_) {
      if (value) ::setenv(name, value->c_str(), 1);
      else ::unsetenv(name);
    }
  }

  std::filesystem::path home, app;  // app: "~/code/app"

 private:
  std::optional<tivra_test::TempDir> root_;
  std::vector<std::pair<const char*, std::optional<std::string>>> saved_;
};

}  // namespace classifier_test
