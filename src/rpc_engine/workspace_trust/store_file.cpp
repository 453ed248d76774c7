// Reading and writing the workspace-trust file.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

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

bool write_all(int fd, std::string_view bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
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
  if (path->has_parent_path() && !tivra_base::create_dirs(path->parent_path())) return false;
  std::string bytes = tivra_base::dump_compact(store);
  auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(
                   std::chrono::system_clock::now().time_since_epoch())
                   .count();
  fs::path tmp = path->string() + ".tmp." + std::to_string(::getpid()) + "." + std::to_string(nanos);
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  bool ok = write_all(fd, bytes) && ::fsync(fd) == 0;
  ::close(fd);
  if (!ok || ::rename(tmp.c_str(), path->c_str()) != 0) {
    ::unlink(tmp.c_str());
    return false;
  }
  return true;
}

}  // namespace rpc_engine::workspace_trust
