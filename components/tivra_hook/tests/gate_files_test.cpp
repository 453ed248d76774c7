// The files the hook and the card server keep their state in are the files
// the classifier hands to the owner alone: if one is renamed or moved, the
// classifier must follow.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <optional>
#include <string>

#include "tivra_ask_store/store.hpp"
#include "tivra_base/paths.hpp"
#include "tivra_classifier/gate_state.hpp"
#include "tivra_hook/break_glass.hpp"
#include "tivra_hook/fail_open.hpp"
#include "tivra_hook/tabs.hpp"
#include "tivra_modes/modes.hpp"
#include "tivra_test/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;

class GateFilesOfTheHook : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"HOME", "TIVRA_RIDE1_CONFIG_DIR", "CLAUDE_CONFIG_DIR", "TIVRA_GATE_TEST_PATHS",
                             "TIVRA_KELN_ASK_DB"}) {
      const char* v = std::getenv(name);
      saved_.emplace_back(name, v ? std::optional<std::string>(v) : std::nullopt);
      ::unsetenv(name);
    }
    temp_dir_.emplace("gatefiles", "/var/tmp");
    home_ = temp_dir_->path();
    ::setenv("HOME", home_.c_str(), 1);
  }
  void TearDown() override {
    temp_dir_.reset();
    for (const auto& [name, value] : saved_) {
      if (value) ::setenv(name, value->c_str(), 1);
      else ::unsetenv(name);
    }
  }
  static bool gate(const fs::path& p) { return tivra_classifier::gate_state::is_gate_file(p.string(), ""); }

  std::optional<tivra_test::TempDir> temp_dir_;
  fs::path home_;

 private:
  std::vector<std::pair<const char*, std::optional<std::string>>> saved_;
};

TEST_F(GateFilesOfTheHook, EveryStateFileIsTheOwners) {
  namespace modes = rpc_engine::modes;
  const fs::path store = tivra_ask_store::db_path();
  std::vector<fs::path> files{modes::APPROVAL_MODE.path(),
                              modes::REVIEWER_MODE.path(),
                              modes::KILL_SWITCH_MODE.path(),
                              modes::kill_switch_auto_trip_path(),
                              store,
                              fs::path(store.string() + "-wal"),
                              fs::path(store.string() + "-shm"),
                              *tivra_ride1_hook::owner_override_path(),
                              *tivra_ride1_hook::fail_streak_path(),
                              *tivra_ride1_hook::pane_sessions_path(),
                              *tivra_ride1_hook::turn_marks_path(),
                              fs::path(tivra_ride1_hook::turn_marks_path()->string() + ".1"),
                              tivra_base::paths::ride1_config_dir() / "settings.json"};
  // In the program's own tabs the agent runs with the gated folder as its
  // configuration folder, and the pane-session map follows it there.
  ::setenv("CLAUDE_CONFIG_DIR", tivra_base::paths::ride1_config_dir().c_str(), 1);
  files.push_back(*tivra_ride1_hook::pane_sessions_path());
  files.push_back(*tivra_ride1_hook::turn_marks_path());
  for (const auto& f : files) EXPECT_TRUE(gate(f)) << f;
  EXPECT_FALSE(gate(home_ / ".claude" / "CLAUDE.md"));
  EXPECT_FALSE(gate(home_ / "code" / "app" / "tivra_decisions.jsonl"));
}

}  // namespace
