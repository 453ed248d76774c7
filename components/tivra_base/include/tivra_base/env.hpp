#pragma once
// Reading the process environment. Values that are not valid UTF-8 read as
// unset, like a variable that "does not read as text".
#include <chrono>
#include <optional>
#include <string>

namespace tivra_base {

std::optional<std::string> env_get(const char* name);
// Set and not empty.
std::optional<std::string> env_non_empty(const char* name);
bool env_is_set(const char* name);
// TIVRA_GATE_TEST_PATHS is exactly "1": the settings meant for tests alone
// (test paths, test-only addresses, timings and switches) are honoured.
bool test_paths_enabled();
// A test-only time setting in milliseconds: a positive whole number, read
// only when test_paths_enabled(); otherwise (or unreadable) nothing.
std::optional<std::chrono::milliseconds> test_setting_ms(const char* name);

}  // namespace tivra_base
