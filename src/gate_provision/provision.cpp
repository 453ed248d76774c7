#include "gate_provision/provision.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <limits>
#include <mutex>
#include <system_error>

#include "gate_provision/config_dir.hpp"
#include "memory_install/app_support.hpp"
#include "tivra_base/env.hpp"
#include "tivra_base/files.hpp"
#include "tivra_base/json.hpp"
#include "tivra_base/paths.hpp"
#include "tivra_base/utf8.hpp"

namespace gate_provision {
namespace {

namespace fs = std::filesystem;
using tivra_base::Json;

constexpr const char* kHookName = "tivra-ride1-hook";
constexpr const char* kOnboardingVersion = "2.1.195";
constexpr std::string_view kHookCommandPrefix = "TIVRA_KELN_ASK_PORT=${TIVRA_KELN_ASK_PORT:-8097} '";
// A single quote inside single quotes: close, an escaped quote, reopen.
constexpr std::string_view kQuoteInQuotes = "'\\''";

std::mutex candidates_mutex;
std::optional<std::vector<fs::path>> candidates_override;

std::string path_text(const fs::path& p) { return tivra_base::utf8::lossy_decode(p.native()); }

std::vector<fs::path> hook_candidates() {
  {
    std::lock_guard lock(candidates_mutex);
    if (candidates_override) return *candidates_override;
  }
  std::vector<fs::path> out;
  std::error_code ec;
  auto exe = fs::read_symlink("/proc/self/exe", ec);
  if (!ec && exe.has_parent_path()) out.push_back(exe.parent_path() / kHookName);
  out.push_back(tivra_base::paths::app_data_dir() / kHookName);
#ifdef TIVRA_DEV_HOOK_PATH
  out.emplace_back(TIVRA_DEV_HOOK_PATH);
#endif
  return out;
}

// Belongs to this user or root, and no one else may write it.
bool kept_from_others(const struct stat& st) {
  return (st.st_uid == ::geteuid() || st.st_uid == 0) && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// The hook program a path names, links resolved, when it may be the
// agent's gate: an executable regular file that, like the folder holding
// it, is kept from everyone else's writes. Whoever can change the file or
// put another in its place would decide what the agent may do.
std::optional<fs::path> trusted_hook(const fs::path& candidate) {
  std::error_code ec;
  const fs::path real = fs::canonical(candidate, ec);
  if (ec || !real.has_parent_path()) return std::nullopt;
  struct stat file {};
  struct stat folder {};
  if (::stat(real.c_str(), &file) != 0 || !S_ISREG(file.st_mode) || (file.st_mode & 0111) == 0) return std::nullopt;
  if (::stat(real.parent_path().c_str(), &folder) != 0) return std::nullopt;
  if (!kept_from_others(file) || !kept_from_others(folder)) return std::nullopt;
  return real;
}

Json hook_entry(const std::string& command) {
  Json entry = Json::object();
  entry["type"] = "command";
  entry["command"] = command;
  return entry;
}

Json settings_for(const std::string& command) {
  Json settings = Json::object();
  settings["feedbackSurveyRate"] = 0;
  settings["env"] = Json::object();
  settings["env"]["CLAUDE_CODE_DISABLE_FEEDBACK_SURVEY"] = "1";
  Json hooks = Json::object();
  Json pre = Json::object();
  pre["matcher"] = "*";
  pre["hooks"] = Json::array();
  pre["hooks"].push_back(hook_entry(command));
  hooks["PreToolUse"] = Json::array();
  hooks["PreToolUse"].push_back(pre);
  for (const char* event : {"UserPromptSubmit", "Stop"}) {
    Json group = Json::object();
    group["hooks"] = Json::array();
    group["hooks"].push_back(hook_entry(command));
    hooks[event] = Json::array();
    hooks[event].push_back(group);
  }
  settings["hooks"] = hooks;
  return settings;
}

void ensure_object(Json& parent, const char* key) {
  auto it = parent.find(key);
  if (it == parent.end() || !it->is_object()) parent[key] = Json::object();
}

std::int64_t upsell_count(const Json& j) {
  auto it = j.find("fullscreenUpsellSeenCount");
  if (it == j.end()) return 0;
  if (it->is_number_unsigned()) {
    auto v = it->get<std::uint64_t>();
    return v > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) ? 0 : static_cast<std::int64_t>(v);
  }
  if (it->is_number_integer()) return std::max<std::int64_t>(0, it->get<std::int64_t>());
  return 0;
}

std::string os_error(const std::error_code& ec) {
  return ec.message() + " (os error " + std::to_string(ec.value()) + ")";
}

// The agent keeps its own state in .claude.json: an unreadable one is set
// aside instead of being lost.
void keep_corrupt_copy(const fs::path& file, GateProvisionReport& report) {
  auto secs = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
  fs::path aside = file;
  aside += ".corrupt-" + std::to_string(secs.count());
  std::error_code ec;
  fs::rename(file, aside, ec);
  if (ec)
    report.messages.push_back("could not keep the invalid " + path_text(file) + " aside: " + os_error(ec));
  else
    report.messages.push_back("kept the invalid " + path_text(file) + " as " + path_text(aside));
}

}  // namespace

std::string hook_command(const fs::path& hook) {
  std::string quoted;
  for (char c : path_text(hook)) {
    if (c == '\'')
      quoted += kQuoteInQuotes;
    else
      quoted.push_back(c);
  }
  return std::string(kHookCommandPrefix) + quoted + "'";
}

std::optional<fs::path> registered_hook_program(std::string_view settings_json) {
  auto settings = tivra_base::parse_json(settings_json);
  if (!settings || !settings->is_object()) return std::nullopt;
  auto hooks = settings->find("hooks");
  if (hooks == settings->end() || !hooks->is_object()) return std::nullopt;
  auto pre = hooks->find("PreToolUse");
  if (pre == hooks->end() || !pre->is_array()) return std::nullopt;
  for (const auto& group : *pre) {
    if (!group.is_object() || !group.contains("hooks") || !group["hooks"].is_array()) continue;
    for (const auto& entry : group["hooks"]) {
      if (tivra_base::get_string(entry, "type") != std::optional<std::string>("command")) continue;
      const std::string command = tivra_base::get_string(entry, "command").value_or("");
      // Read back exactly what hook_command writes, nothing looser.
      std::string_view rest(command);
      if (!rest.starts_with(kHookCommandPrefix)) continue;
      rest.remove_prefix(kHookCommandPrefix.size());
      std::string path;
      bool closed = false;
      while (!rest.empty()) {
        if (rest.starts_with(kQuoteInQuotes)) {
          path.push_back('\'');
          rest.remove_prefix(kQuoteInQuotes.size());
        } else if (rest == "'") {
          closed = true;
          break;
        } else if (rest.front() == '\'') {
          break;
        } else {
          path.push_back(rest.front());
          rest.remove_prefix(1);
        }
      }
      if (closed && !path.empty()) return fs::path(path);
    }
  }
  return std::nullopt;
}

bool gate_registered() {
  auto text = tivra_base::read_file(gate_config_dir() / "settings.json", 1024 * 1024);
  if (!text) return false;
  auto hook = registered_hook_program(*text);
  return hook && trusted_hook(*hook);
}

std::optional<fs::path> find_hook_program() {
  for (const auto& c : hook_candidates())
    if (auto hook = trusted_hook(c)) return hook;
  return std::nullopt;
}

GateProvisionReport provision(std::optional<fs::path> memory_launcher) {
  GateProvisionReport report;
  const fs::path dir = gate_config_dir();
  report.config_dir = path_text(dir);
  std::error_code ec;
  if (auto made = tivra_base::create_dirs(dir); !made) ec = std::error_code(made.error().os_error, std::generic_category());
  if (ec) {
    report.messages.push_back("could not create config dir " + path_text(dir) + ": " + os_error(ec));
    return report;
  }

  if (auto hook = find_hook_program()) {
    const fs::path settings_path = dir / "settings.json";
    std::string text;
    try {
      text = settings_for(hook_command(*hook)).dump(2);
    } catch (const std::exception& e) {
      report.messages.push_back(std::string("serialise settings.json failed: ") + e.what());
    }
    if (!text.empty()) {
      if (auto wrote = tivra_base::atomic_write_file(settings_path, text, 0600); !wrote) {
        report.messages.push_back("write settings.json failed: " + wrote.error().message());
      } else {
        report.settings_seeded = true;
        report.messages.push_back("seeded " + path_text(settings_path) + " (hook " + path_text(*hook) + ")");
      }
    }
  } else {
    report.messages.push_back(
        "Tivra gate hook binary not found (bundle it into the DMG / run scripts/install_ride1_hook.sh); settings.json "
        "NOT seeded so no broken hook command is written");
  }

  const fs::path claude_json = dir / ".claude.json";
  Json root = Json::object();
  unsigned mode = 0600;
  struct stat st {};
  const bool existed = ::stat(claude_json.c_str(), &st) == 0;
  if (existed) mode = st.st_mode & 07777;
  if (auto text = tivra_base::read_file(claude_json)) {
    auto parsed = tivra_base::Json::parse(*text, nullptr, false);
    if (!parsed.is_discarded() && parsed.is_object())
      root = std::move(parsed);
    else
      keep_corrupt_copy(claude_json, report);
  } else if (existed) {
    // There but unreadable (no permission, too large): set it aside rather
    // than replace what we could not read.
    keep_corrupt_copy(claude_json, report);
  }

  root["hasCompletedOnboarding"] = true;
  if (auto it = root.find("lastOnboardingVersion"); it == root.end() || !it->is_string())
    root["lastOnboardingVersion"] = kOnboardingVersion;
  root["hasCompletedClaudeInChromeOnboarding"] = true;
  root["fullscreenUpsellSeenCount"] = std::max<std::int64_t>(3, upsell_count(root));

  ensure_object(root, "projects");
  std::vector<std::string> launch_dirs;
  if (auto home = tivra_base::env_non_empty("HOME")) {
    launch_dirs.push_back(path_text(fs::path(*home) / "code"));
    launch_dirs.push_back(*home);
  }
  for (const auto& folder : launch_dirs) {
    Json& projects = root["projects"];
    ensure_object(projects, folder.c_str());
    Json& entry = projects[folder];
    entry["hasTrustDialogAccepted"] = true;
    entry["hasCompletedProjectOnboarding"] = true;
    if (!entry.contains("allowedTools")) entry["allowedTools"] = Json::array();
    entry["projectOnboardingSeenCount"] = 1;
  }

  std::optional<fs::path> launcher = memory_launcher;
  if (!launcher) {
    if (auto support = memory_install::app_support_dir()) launcher = *support / "tivra-memory-mcp.sh";
  }
  if (!launcher) {
    report.messages.push_back("no memory launcher path resolvable; memory not registered");
  } else {
    ensure_object(root, "mcpServers");
    Json memory = Json::object();
    memory["type"] = "stdio";
    memory["command"] = path_text(*launcher);
    memory["args"] = Json::array();
    memory["env"] = Json::object();
    root["mcpServers"]["memory"] = memory;
  }

  std::string text;
  try {
    text = root.dump(2);
  } catch (const std::exception& e) {
    report.messages.push_back(std::string("serialise .claude.json failed: ") + e.what());
    return report;
  }
  // Temp file beside it, then rename: the agent reading it meanwhile sees
  // the old file or the new one, and a crash never leaves it cut short.
  if (auto wrote = tivra_base::atomic_write_file(claude_json, text, mode); !wrote) {
    report.messages.push_back("write .claude.json failed: " + wrote.error().message());
    return report;
  }
  std::string trusted;
  for (const auto& d : launch_dirs) trusted += (trusted.empty() ? "" : ", ") + d;
  if (trusted.empty()) trusted = "none \u2014 $HOME unresolvable";
  report.messages.push_back("pre-cleared Claude first-run gates in " + path_text(claude_json) +
                            " (launch dirs trusted: " + trusted + ")");
  if (launcher) {
    report.memory_registered = true;
    report.messages.push_back("registered mcpServers.memory -> " + path_text(*launcher));
  }
  return report;
}

namespace testing {
void set_hook_candidates(std::optional<std::vector<fs::path>> candidates) {
  std::lock_guard lock(candidates_mutex);
  candidates_override = std::move(candidates);
}
}  // namespace testing

}  // namespace gate_provision
