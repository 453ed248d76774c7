#include "tivra_llm_spawn/own_run.hpp"

namespace tivra_llm_spawn {

OwnRun::OwnRun(std::string_view role, const std::filesystem::path& claude, std::vector<std::string> args,
               std::string_view prompt, const ToolPolicy& tools)
    : folder_(role), process_(print_run(claude, std::move(args), prompt, tools)) {
  process_.cwd = folder_.path();
}

OwnRun::OwnRun(std::string_view role, const std::filesystem::path& claude, std::vector<std::string> args)
    : folder_(role) {
  process_.argv.reserve(args.size() + 1);
  process_.argv.push_back(claude.string());
  for (auto& a : args) process_.argv.push_back(std::move(a));
  process_.env_remove = strip_env_names();
  process_.cwd = folder_.path();
}

std::expected<tivra_base::ProcessResult, tivra_base::ProcessError> OwnRun::run() const {
  if (!folder_.ok()) return std::unexpected(tivra_base::ProcessError{std::string(kNoOwnFolderText)});
  return tivra_base::run_process(process_);
}

}  // namespace tivra_llm_spawn
