#include <unistd.h>

#include <cerrno>
#include <vector>

#include "tivra_base/files.hpp"
#include "tivra_base/paths.hpp"
#include "tivra_base/process.hpp"
#include "tivra_base/utf8.hpp"
#include "tivra_card_prose/config_dir.hpp"
#include "tivra_classifier/call_paths.hpp"
#include "tivra_hook/card_client.hpp"
#include "tivra_hook/road.hpp"
#include "tivra_hook/tabs.hpp"
#include "tivra_llm_spawn/resolver.hpp"

namespace tivra_ride1_hook {

using tivra_base::Json;

StdinRead read_stdin() {
  StdinRead read;
  std::string text;
  char buf[64 * 1024];
  while (true) {
    ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      read.error = tivra_base::errno_text(errno);
      return read;
    }
    if (n == 0) break;
    text.append(buf, static_cast<std::size_t>(n));
    if (text.size() > kMaxEventBytes) {
      read.error = "event larger than " + std::to_string(kMaxEventBytes) + " bytes";
      return read;
    }
  }
  if (!tivra_base::utf8::is_valid(text)) {
    read.error = "stream did not contain valid UTF-8";
    return read;
  }
  read.text = std::move(text);
  return read;
}

std::optional<HookAnswer> refuse_misconfigured_port() {
  if (ask_port() != 8081) return std::nullopt;
  diag("REFUSING: TIVRA_KELN_ASK_PORT=8081 is the LIVE conv-server. The Gate-1 producer must target the isolated "
       "Keln ask-server (default 8097).");
  return decide("ask", "Tivra Gate-1 producer misconfigured (port 8081); decide in terminal.");
}

std::optional<std::string> hook_event_name(const Json& event) {
  if (!event.is_object()) return std::nullopt;
  auto it = event.find("hook_event_name");
  if (it == event.end()) it = event.find("hookEventName");
  if (it == event.end() || !it->is_string()) return std::nullopt;
  std::string name(tivra_base::utf8::trim(it->get<std::string>()));
  if (name.empty()) return std::nullopt;
  return name;
}

std::optional<std::string> permission_mode(const Json& event) { return tivra_base::get_string(event, "permission_mode"); }

std::optional<std::string> call_folder(const Json& tool_input, const std::optional<std::string>& event_cwd) {
  auto non_blank = [](const std::optional<std::string>& text) -> std::optional<std::string> {
    if (!text || tivra_base::utf8::trim(*text).empty()) return std::nullopt;
    return std::string(tivra_base::utf8::trim(*text));
  };
  const auto event_folder = non_blank(event_cwd);
  auto own = non_blank(tivra_base::get_string(tool_input, "cwd"));
  if (!own) return event_folder;
  if (event_folder && !own->starts_with("/") && !own->starts_with("~")) {
    return tivra_classifier::call_paths::absolute_normal(*own, *event_folder);
  }
  return own;
}

bool trust_for_action(const std::string& tool_name, const Json& tool_input,
                      const std::optional<std::string>& event_cwd) {
  const std::optional<std::string> folder = call_folder(tool_input, event_cwd);
  std::optional<std::string> path;
  if (tool_name == "Bash") {
    path = folder;
  } else if (tool_name == "Edit" || tool_name == "Write" || tool_name == "MultiEdit" || tool_name == "NotebookEdit") {
    if (tool_input.is_object() && tool_input.contains("file_path")) path = tivra_base::get_string(tool_input, "file_path");
    else path = tivra_base::get_string(tool_input, "notebook_path");
  }
  if (!path) return false;
  const std::string p(tivra_base::utf8::trim(*path));
  if (p.empty()) return false;
  // A relative path lands where the call runs: its folder, else this
  // process's own (the agent starts the hook in its folder).
  std::string base = folder.value_or("");
  if (base.empty()) {
    std::error_code ec;
    base = tivra_base::utf8::lossy_decode(std::filesystem::current_path(ec).native());
    if (ec) return true;
  }
  const std::vector<std::string> trusted_roots{expand_tilde("~/code"), expand_tilde("~/.claude")};
  return !tivra_classifier::call_paths::all_forms_within(p, base, trusted_roots);
}

void install_resolvers() {
  tivra_llm_spawn::set_claude_resolver([]() -> std::optional<std::filesystem::path> {
    if (auto found = tivra_base::find_program("claude")) return found;
    if (auto home = tivra_base::paths::home()) {
      auto local = *home / ".local" / "bin" / "claude";
      if (::access(local.c_str(), X_OK) == 0) return local;
    }
    return std::nullopt;
  });
  tivra_card_prose::set_config_dir_resolver([] { return tivra_base::paths::ride1_config_dir(); });
}

}  // namespace tivra_ride1_hook
