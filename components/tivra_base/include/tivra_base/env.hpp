#pragma once
// Reading the process environment. Values that are not valid UTF-8 read as
// unset, like a variable that "does not read as text".
#include <optional>
#include <string>

namespace tivra_base {

std::optional<std::string> env_get(const char* name);
// Set and not empty.
std::optional<std::string> env_non_empty(const char* name);
bool env_is_set(const char* name);

}  // namespace tivra_base
