// Reading and writing the workspace-trust file.
#include "rpc_engine/workspace_trust/workspace_trust.hpp"
#include "tivra_base/env.hpp"
#include "tivra_base/files.hpp"

namespace rpc_engine::workspace_trust {

namespace fs = std::filesystem;

namespace {

Json default_store() {
  Json store = Json::object();
  store["version"] = 1;
  store["entries"] = Json::object();
  return store;
}

}  // namespace

std::optional<fs::path> store_path() {
  if (auto v = tivra_base::env_non_empty("TIVRA_TRUST_STORE_PATH")) return fs::path(*v);
  if (auto home = tivra_base::env_get("HOME")) return fs::path(*home) / ".claude" / "tivra_workspace_trust.json";
  return std::nullopt;
}

Json load() {
  auto path = store_path();
  if (!path) return default_store();
  auto text = tivra_base::read_file(*path, 16 * 1024 * 1024);
  if (!text) return default_store();
  auto parsed = tivra_base::parse_json(*text);
  if (!parsed || !parsed->is_object()) return default_store();
  Json store = std::move(*parsed);
  if (!store.contains("entries") || !store["entries"].is_object()) store["entries"] = Json::object();
  return store;
}

bool atomic_write(const Json& store) {
  auto path = store_path();
  if (!path) return false;
  if (path->has_parent_path()) {
    if (!tivra_base::create_dirs(path->parent_path())) return false;
  }
  return tivra_base::atomic_write_file(*path, tivra_base::dump_compact(store), 0600).has_value();
}

}  // namespace rpc_engine::workspace_trust
