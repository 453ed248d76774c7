#pragma once
// Per-test environment: a private HOME in the temporary folder and the push
// endpoint pointed at a local fake relay.
#include <cstdlib>
#include <filesystem>
#include <string>

#include "fake_claude/fake_claude.hpp"
#include "tivra_test/temp_dir.hpp"

namespace test_env {

// A fresh HOME for one test ("tivra-cs-<tag>-…"): removed, and the HOME
// before it put back, when the object goes away.
class FreshHome {
 public:
  explicit FreshHome(const std::string& tag) : dir_("cs-" + tag), home_("HOME", dir_.string()) {}
  const std::filesystem::path& path() const { return dir_.path(); }
  std::filesystem::path operator/(const std::filesystem::path& name) const { return dir_ / name; }

 private:
  tivra_test::TempDir dir_;
  fake_claude::ScopedEnv home_;
};

inline void point_push_at(const std::string& url, const char* token = "test-token") {
  ::setenv("TIVRA_GATE_TEST_PATHS", "1", 1);
  ::setenv("TIVRA_PUSH_APPROVAL_URL", url.c_str(), 1);
  if (token)
    ::setenv("TIVRA_PUSH_APPROVAL_TOKEN", token, 1);
  else
    ::unsetenv("TIVRA_PUSH_APPROVAL_TOKEN");
  ::unsetenv("TIVRA_ADMIN_TOKEN");
}

}  // namespace test_env
