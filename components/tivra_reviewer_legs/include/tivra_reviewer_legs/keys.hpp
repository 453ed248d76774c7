#pragma once
// API keys of the outside reviewers: the environment first, then the key
// file ~/.tivra/api_keys.env (NAME=value lines). Read on every call.
#include <optional>
#include <string>
#include <string_view>

namespace tivra_reviewer_legs::keys {

std::optional<std::string> resolve(std::string_view name);
// Without one enclosing pair of matching double or single quotes.
std::string strip_quotes(std::string_view text);

}  // namespace tivra_reviewer_legs::keys
