#include "claude_login/claude_env.hpp"

#include "gate_provision/config_dir.hpp"
#include "tivra_llm_spawn/launcher.hpp"

namespace claude_login {
namespace {

template <class Command>
std::filesystem::path apply(Command& command) {
  for (auto& name : tivra_llm_spawn::strip_env_names()) command.env_remove.push_back(std::move(name));
  std::filesystem::path dir = gate_provision::gate_config_dir();
  command.env_set.emplace_back("CLAUDE_CONFIG_DIR", dir.string());
  return dir;
}

}  // namespace

std::filesystem::path apply_claude_env(tivra_base::ProcessSpec& proc) { return apply(proc); }
std::filesystem::path apply_claude_env(LoginCommand& command) { return apply(command); }

}  // namespace claude_login
