#include "rpc_engine/health/summary.hpp"

#include <sys/stat.h>

#include <optional>
#include <string>
#include <vector>

#include "tivra_ask_store/queries.hpp"
#include "tivra_base/env.hpp"
#include "tivra_base/files.hpp"
#include "tivra_base/utf8.hpp"

namespace rpc_engine::health {
namespace {

using tivra_base::Json;
namespace fs = std::filesystem;

struct Component {
  const char* name;
  std::optional<std::string> failure;  // the detail when failing
};

std::string text(const fs::path& p) { return tivra_base::utf8::lossy_decode(p.native()); }

// A path override counts as soon as the variable is set, even empty.
fs::path override_or(const char* var, const fs::path& relative) {
  if (auto v = tivra_base::env_get(var)) return fs::path(*v);
  return home_join(relative);
}

bool path_exists(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0;
}

std::optional<std::string> message_store_failure() {
  const fs::path path = override_or("TIVRA_BRIDGE_DB_PATH", ".claude/bridge_pending.sqlite3");
  if (path_exists(path)) {
    if (tivra_base::RegularFile::open(path)) return std::nullopt;
    return "db " + text(path) + " not readable";
  }
  const fs::path parent = path.parent_path();
  struct stat st {};
  if (::stat(parent.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)))
    return std::nullopt;
  return "db parent " + text(parent) + " not writable";
}

std::optional<std::string> credentials_failure() {
  if (tivra_base::env_non_empty("ANTHROPIC_API_KEY")) return std::nullopt;
  if (path_exists(override_or("TIVRA_CLAUDE_CREDENTIALS_PATH", ".claude/.credentials.json"))) return std::nullopt;
  return std::string("no ANTHROPIC_API_KEY env and no Claude credentials file");
}

std::optional<std::string> kill_switch_failure() {
  const fs::path path = override_or("TIVRA_KILL_SWITCH_PATH", ".claude/kill_switch_tivra");
  if (!path_exists(path)) return std::nullopt;
  return "kill switch present: " + text(path);
}

}  // namespace

fs::path home_join(const fs::path& relative) {
  if (auto h = tivra_base::env_get("HOME")) return fs::path(*h) / relative;
  return fs::path(".") / relative;
}

Json summary() {
  const std::vector<Component> components = {
      {"message storage", message_store_failure()},
      {"Claude access key", credentials_failure()},
      {"emergency stop switch", kill_switch_failure()},
      {"approval card storage",
       tivra_ask_store::is_healthy() ? std::nullopt : std::optional<std::string>("ask store not answering")},
  };
  const bool fallback = path_exists(override_or("CONV_E2EE_FALLBACK_FLAG", ".claude/tivra_e2ee_fallback_active"));

  Json failing = Json::array();
  Json detail = Json::object();
  for (const auto& c : components) {
    if (!c.failure) continue;
    failing.push_back(c.name);
    Json d = Json::object();
    d["since"] = nullptr;
    d["detail"] = *c.failure;
    detail[c.name] = std::move(d);
  }
  Json j = Json::object();
  j["ok"] = true;
  j["state"] = !failing.empty() ? "alert" : fallback ? "warn" : "ok";
  j["failing"] = std::move(failing);
  j["detail"] = std::move(detail);
  j["since"] = nullptr;
  Json pipe = Json::object();
  pipe["status"] = fallback ? "fallback_active" : "ok";
  pipe["since"] = nullptr;
  j["e2ee_pipe"] = std::move(pipe);
  return j;
}

}  // namespace rpc_engine::health
