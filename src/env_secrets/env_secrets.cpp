#include "env_secrets/env_secrets.hpp"

#include "tivra_llm_spawn/launcher.hpp"

namespace env_secrets {

std::vector<std::string> withheld_from_agents() {
  std::vector<std::string> names(SECRETS.begin(), SECRETS.end());
  names.insert(names.end(), TEST_ONLY.begin(), TEST_ONLY.end());
  return names;
}

std::vector<std::string> withheld_from_tabs() {
  std::vector<std::string> names = withheld_from_agents();
  for (auto& name : tivra_llm_spawn::strip_env_names()) names.push_back(std::move(name));
  return names;
}

}  // namespace env_secrets
