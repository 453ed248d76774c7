#pragma once
// Per-test environment: a private HOME under the build tree and the push
// endpoint pointed at a local fake relay.
#include <cstdlib>
#include <filesystem>
#include <string>

#include <unistd.h>

#include "tivra_base/encoding.hpp"

namespace test_env {

inline std::filesystem::path fresh_home(const std::string& tag) {
  auto dir = std::filesystem::temp_directory_path() /
             ("tivra-cs-" + tag + "-" + std::to_string(::getpid()) + "-" + tivra_base::uuid4_hex().substr(0, 8));
  std::filesystem::create_directories(dir);
  ::setenv("HOME", dir.c_str(), 1);
  return dir;
}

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
