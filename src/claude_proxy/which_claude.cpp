#include "claude_proxy/which_claude.hpp"

#include "tivra_base/process.hpp"

namespace claude_proxy {

std::optional<std::filesystem::path> which_claude() { return tivra_base::find_program("claude"); }

}  // namespace claude_proxy
