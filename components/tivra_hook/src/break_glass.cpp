#include "tivra_hook/break_glass.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include <unicode/unistr.h>

#include "tivra_base/env.hpp"
#include "tivra_base/files.hpp"
#include "tivra_base/log.hpp"
#include "tivra_base/secret_text.hpp"
#include "tivra_base/utf8.hpp"
#include "tivra_hook/decision_log.hpp"

namespace tivra_ride1_hook {

namespace {

using tivra_base::Json;

std::optional<std::filesystem::path> claude_dir() {
  auto home = tivra_base::env_get("HOME");
  if (!home) return std::nullopt;
  return std::filesystem::path(*home) / ".claude";
}

void append_audit(const Json& line, const char* failure_prefix) {
  const std::string text = tivra_base::dump_compact(line);
  if (auto dir = claude_dir()) {
    (void)tivra_base::create_dirs(*dir);
    if (tivra_base::append_line(*dir / "tivra_owner_override_audit.log", text, 0600, false)) return;
  }
  tivra_base::log_line(std::string(failure_prefix) + text);
}

std::string full_lower(std::string_view text) {
  std::string out;
  icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())))
      .toLower()
      .toUTF8String(out);
  return out;
}

bool non_null(const Json& event, const char* key) {
  if (!event.is_object()) return false;
  auto it = event.find(key);
  return it != event.end() && !it->is_null();
}

}  // namespace

bool is_sub_agent_event(const Json& event) { return non_null(event, "agent_id") || non_null(event, "agentId"); }

std::optional<std::filesystem::path> owner_override_path() {
  auto dir = claude_dir();
  if (!dir) return std::nullopt;
  return *dir / "owner_override";
}

bool owner_break_glass_active(const Json& event) {
  auto path = owner_override_path();
  if (!path) return false;
  struct stat st{};
  if (::lstat(path->c_str(), &st) != 0 && errno == ENOENT) return false;
  const std::int64_t now = decision_log::now_unix();
  if (::stat(path->c_str(), &st) != 0 || st.st_mtim.tv_sec > now) {
    diag("owner_override present but its mtime is UNREADABLE or FUTURE-DATED \u2014 treating as NOT armed (fail "
         "closed); re-`touch ~/.claude/owner_override` to re-arm with a current mtime.");
    return false;
  }
  const std::int64_t age = now - st.st_mtim.tv_sec;
  if (age >= kBreakGlassTtlSecs + 1) {
    diag("owner_override present but STALE (" + std::to_string(age / 3600) + "h > " +
         std::to_string(kBreakGlassTtlSecs / 3600) +
         "h TTL) \u2014 treating as NOT armed; re-`touch ~/.claude/owner_override` to re-arm.");
    return false;
  }
  if (tivra_base::env_is_set("CLAUDE_AUTONOMOUS_ID")) return false;
  if (is_sub_agent_event(event)) return false;
  return true;
}

std::expected<void, std::string> arm_owner_override() {
  auto dir = claude_dir();
  if (!dir) return std::unexpected(std::string("HOME is unset"));
  if (auto made = tivra_base::create_dirs(*dir); !made) return std::unexpected("could not " + made.error().text);
  const auto path = *dir / "owner_override";
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd >= 0) {
    static constexpr char kText[] = "armed via chat phrase\n";
    [[maybe_unused]] auto n = ::write(fd, kText, sizeof(kText) - 1);
    ::close(fd);
  } else if (errno != EEXIST) {
    return std::unexpected("could not create " + path.string() + ": " + tivra_base::errno_text(errno));
  }
  if (::utimes(path.c_str(), nullptr) != 0)
    return std::unexpected("could not refresh mtime of " + path.string() + ": " + tivra_base::errno_text(errno));
  return {};
}

std::expected<bool, std::string> disarm_owner_override() {
  auto path = owner_override_path();
  if (!path) return std::unexpected(std::string("HOME is unset"));
  if (::unlink(path->c_str()) == 0) return true;
  if (errno == ENOENT) return false;
  return std::unexpected("could not remove " + path->string() + ": " + tivra_base::errno_text(errno));
}

void audit_owner_override(const std::string& event_word, const std::string& tool_name, const std::string& target,
                          const std::string& class_word) {
  Json line = Json::object();
  line["ts"] = decision_log::now_unix();
  line["event"] = event_word;
  line["tool"] = tool_name;
  line["class"] = class_word;
  line["command_preview"] = tivra_base::scrub_secrets(tivra_base::utf8::trim(target));
  append_audit(line, "[tivra-ride1-hook] owner_override audit (file write failed) ");
}

void audit_chat_arming(const std::string& event_word, const std::string& phrase) {
  Json line = Json::object();
  line["ts"] = decision_log::now_unix();
  line["event"] = event_word;
  line["phrase"] = phrase;
  append_audit(line, "[tivra-ride1-hook] owner_override chat-arming audit (file write failed) ");
}

std::optional<HookAnswer> handle_user_prompt_submit(const Json& event) {
  const std::string prompt = full_lower(tivra_base::utf8::trim(tivra_base::get_string(event, "prompt").value_or("")));
  const bool arm = prompt == "run it free" || prompt == "!hushcards";
  const bool disarm = prompt == "gates up again" || prompt == "!cardup";
  if (!arm && !disarm) return std::nullopt;
  if (is_sub_agent_event(event)) {
    diag("break-glass chat phrase seen in a SUB-AGENT context (agent_id present) \u2014 NOT arming/disarming; "
         "passing the prompt through.");
    return std::nullopt;
  }
  if (arm) {
    if (auto armed = arm_owner_override(); !armed) {
      diag("arm_owner_override failed: " + armed.error());
      return suppress_prompt_with_confirmation(
          "I couldn't arm the break-glass (writing the override file failed). Nothing changed \u2014 you're still "
          "under normal approvals. You can arm it from a terminal with: touch ~/.claude/owner_override");
    }
    audit_chat_arming("owner_override_chat_arm", prompt);
    return suppress_prompt_with_confirmation(
        "Break-glass ARMED \u2014 you're unblocked for 24h (say 'gates up again' to disarm). I won't card you on your "
        "own actions; only a true catastrophe (like a disk wipe) is still blocked.");
  }
  auto removed = disarm_owner_override();
  if (!removed) {
    diag("disarm_owner_override failed: " + removed.error());
    return suppress_prompt_with_confirmation(
        "I couldn't disarm the break-glass (removing the override file failed). You can disarm it from a terminal "
        "with: rm ~/.claude/owner_override");
  }
  audit_chat_arming("owner_override_chat_disarm", prompt);
  return suppress_prompt_with_confirmation(*removed ? "Break-glass DISARMED \u2014 normal approvals restored."
                                                    : "Already in normal mode \u2014 nothing to disarm.");
}

}  // namespace tivra_ride1_hook
