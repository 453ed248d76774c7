#include "tivra_llm_spawn/launcher.hpp"

#include <mutex>

#include "tivra_base/process.hpp"
#include "tivra_base/utf8.hpp"

namespace tivra_llm_spawn {

std::vector<std::string> ToolPolicy::allowed_tools() const {
  if (kind_ == Kind::LocalReadOnly) return {"Read", "Grep", "Glob", "LS"};
  return {};
}

std::vector<std::string> ToolPolicy::arguments() const {
  if (kind_ == Kind::AsConfigured) return {};
  std::string list;
  for (const auto& name : allowed_tools()) {
    if (!list.empty()) list += ',';
    list += name;
  }
  // --tools sets what the run has at all (an empty list: nothing), and
  // dontAsk refuses what would need approval instead of asking, whatever
  // default mode the settings name. Allow rules still apply to the tools a
  // run has, so only the local readers can be widened by one; they need
  // none inside the working folder. Only the user's own settings are
  // loaded (the sign-in lives there): a folder's settings could name hooks
  // and helper commands, which a print-mode run, asking no trust, would run
  // as the user.
  return {"--tools", list, "--strict-mcp-config", "--permission-mode", "dontAsk", "--setting-sources", "user"};
}

namespace {

std::mutex g_withheld_mu;
std::vector<std::string>& withheld() {
  static auto* names = new std::vector<std::string>();
  return *names;
}

}  // namespace

std::vector<std::string> strip_env_names() {
  std::vector<std::string> names{"ANTHROPIC_API_KEY", "CLAUDE_CODE_ENTRYPOINT", "CLAUDECODE", "CLAUDE_CODE_SESSION",
                                 "TMUX", "TMUX_PANE"};
  std::lock_guard guard(g_withheld_mu);
  names.insert(names.end(), withheld().begin(), withheld().end());
  return names;
}

void set_withheld_names(std::vector<std::string> names) {
  std::lock_guard guard(g_withheld_mu);
  withheld() = std::move(names);
}

tivra_base::ProcessSpec print_run(const std::filesystem::path& claude, std::vector<std::string> args,
                                  std::string_view prompt, const ToolPolicy& tools) {
  tivra_base::ProcessSpec proc;
  auto tool_args = tools.arguments();
  proc.argv.reserve(args.size() + tool_args.size() + 1);
  proc.argv.push_back(claude.string());
  for (auto& a : args) proc.argv.push_back(std::move(a));
  for (auto& a : tool_args) proc.argv.push_back(std::move(a));
  proc.stdin_bytes = std::string(prompt);
  proc.env_remove = strip_env_names();
  return proc;
}

std::expected<std::string, SpawnError> run_one(const std::filesystem::path& claude, std::string_view prompt,
                                               const std::filesystem::path& cwd, std::chrono::milliseconds timeout,
                                               std::string_view model, const ToolPolicy& tools) {
  tivra_base::ProcessSpec proc = print_run(claude, {"--print", "--model", std::string(model)}, prompt, tools);
  proc.cwd = cwd;
  proc.deadline = timeout;
  proc.stdout_cap = kMaxOutputBytes;
  // The agent's error output is not used; it is drained so it can never
  // block the child, and only a little is kept.
  proc.stderr_cap = 4096;
  // A grandchild that keeps the output pipe open after the child exited is
  // given this long before the run ends with what was read.
  proc.drain_after_exit = std::chrono::seconds(2);

  auto ran = tivra_base::run_process(proc);
  if (!ran) return std::unexpected(SpawnError{"spawn failed: " + ran.error().message()});
  const auto& r = *ran;
  if (r.timed_out) {
    auto secs = std::chrono::duration_cast<std::chrono::seconds>(timeout).count();
    return std::unexpected(SpawnError{"timeout after " + std::to_string(secs) + "s"});
  }
  if (!r.success()) return std::unexpected(SpawnError{"non-zero exit: " + r.status_text()});
  if (r.out_truncated)
    return std::unexpected(SpawnError{"output over " + std::to_string(kMaxOutputBytes) + " bytes"});
  if (!tivra_base::utf8::is_valid(r.out) || tivra_base::utf8::trim(r.out).empty())
    return std::unexpected(SpawnError{"empty output"});
  return r.out;
}

std::expected<std::string, SpawnError> spawn_rotating(const std::filesystem::path& claude, std::string_view prompt,
                                                      const std::filesystem::path& cwd,
                                                      std::chrono::milliseconds timeout,
                                                      const std::vector<std::string>& models, const ToolPolicy& tools) {
  if (models.empty()) return std::unexpected(SpawnError{"no models configured for rotation"});
  std::string failures;
  for (const auto& model : models) {
    auto out = run_one(claude, prompt, cwd, timeout, model, tools);
    if (out) return out;
    if (!failures.empty()) failures += "; ";
    failures += model + ": " + out.error().text;
  }
  return std::unexpected(SpawnError{"all models failed [" + failures + "]"});
}

}  // namespace tivra_llm_spawn
