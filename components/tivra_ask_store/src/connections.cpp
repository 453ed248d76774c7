#include "tivra_ask_store/connections.hpp"

#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <mutex>
#include <vector>

#include "tivra_ask_store/store.hpp"

namespace tivra_ask_store {

namespace {

// The registered paths of this process. `generation` moves whenever a path
// stops being registered, so threads drop what they kept for it.
struct Registry {
  std::mutex mutex;
  std::map<std::string, int> paths;
  std::uint64_t generation = 0;
  std::atomic<int> registered{0};
};

Registry& registry() {
  static Registry* r = new Registry;  // outlives every thread's kept connections
  return *r;
}

// One thread's connection to one registered file, with the identity of the
// file it opened: a file removed and created anew gets a new connection.
struct Kept {
  Kept(std::string k, sqlite::Connection c) : key(std::move(k)), conn(std::move(c)) {}
  std::string key;
  sqlite::Connection conn;
  dev_t dev = 0;
  ino_t ino = 0;
  std::uint64_t generation = 0;
  pid_t pid = 0;
  bool lent = false;
};

struct KeptList {
  std::vector<std::unique_ptr<Kept>> items;
  ~KeptList() {
    // A child made by fork must not close (or use) its parent's handles.
    for (auto& k : items)
      if (k->pid != ::getpid()) k->conn.abandon();
  }
};

thread_local KeptList t_kept;

std::optional<std::pair<dev_t, ino_t>> file_identity(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return std::make_pair(st.st_dev, st.st_ino);
}

}  // namespace

std::expected<std::shared_ptr<KeepOpen>, StoreError> KeepOpen::for_path(const std::filesystem::path& path) {
  auto anchor = connect(path);
  if (!anchor) return std::unexpected(anchor.error());
  std::string key = path.string();
  auto& reg = registry();
  {
    std::lock_guard lock(reg.mutex);
    ++reg.paths[key];
  }
  reg.registered.fetch_add(1);
  return std::shared_ptr<KeepOpen>(new KeepOpen(std::move(key), std::move(*anchor)));
}

KeepOpen::KeepOpen(std::string key, sqlite::Connection anchor) : key_(std::move(key)), anchor_(std::move(anchor)) {}

KeepOpen::~KeepOpen() {
  auto& reg = registry();
  {
    std::lock_guard lock(reg.mutex);
    auto it = reg.paths.find(key_);
    if (it != reg.paths.end() && --it->second == 0) {
      reg.paths.erase(it);
      ++reg.generation;
    }
  }
  reg.registered.fetch_sub(1);
}

ConnectionLease::ConnectionLease(ConnectionLease&& other) noexcept
    : owned_(std::move(other.owned_)),
      borrowed_(std::exchange(other.borrowed_, nullptr)),
      lent_(std::exchange(other.lent_, nullptr)) {
  other.owned_.reset();
}

ConnectionLease::~ConnectionLease() {
  if (!lent_) return;
  // A kept connection goes back with no transaction left open.
  if (sqlite3_get_autocommit(borrowed_->raw()) == 0) (void)borrowed_->exec_batch("ROLLBACK");
  *lent_ = false;
}

std::expected<ConnectionLease, StoreError> lease_connection(const std::filesystem::path& path) {
  auto fresh = [](const std::filesystem::path& p) -> std::expected<ConnectionLease, StoreError> {
    auto db = connect(p);
    if (!db) return std::unexpected(db.error());
    return ConnectionLease(std::move(*db));
  };
  auto& reg = registry();
  if (reg.registered.load() == 0) return fresh(path);
  const std::string key = path.string();
  std::uint64_t generation = 0;
  {
    std::lock_guard lock(reg.mutex);
    if (!reg.paths.contains(key)) return fresh(path);
    generation = reg.generation;
  }

  auto& items = t_kept.items;
  const pid_t pid = ::getpid();
  const auto identity = file_identity(key);
  Kept* kept = nullptr;
  for (auto it = items.begin(); it != items.end();) {
    Kept& k = **it;
    const bool foreign = k.pid != pid;
    const bool stale = k.generation != generation || (k.key == key && (!identity || identity->first != k.dev ||
                                                                        identity->second != k.ino));
    if (foreign || (stale && !k.lent)) {
      if (foreign) k.conn.abandon();
      it = items.erase(it);
      continue;
    }
    if (k.key == key && !stale) kept = &k;
    ++it;
  }
  if (kept && kept->lent) return fresh(path);  // nested use on this thread
  if (!kept) {
    auto db = connect(path);
    if (!db) return std::unexpected(db.error());
    auto opened = file_identity(key);
    if (!opened) return ConnectionLease(std::move(*db));
    auto k = std::make_unique<Kept>(key, std::move(*db));
    k->dev = opened->first;
    k->ino = opened->second;
    k->generation = generation;
    k->pid = pid;
    kept = k.get();
    items.push_back(std::move(k));
  }
  kept->lent = true;
  return ConnectionLease(&kept->conn, &kept->lent);
}

}  // namespace tivra_ask_store
