#pragma once
// Where the store's operations get their SQLite connection.
//
// A short-lived process (the hook) opens one per operation and closes it at
// once. A long-lived one (the desktop's card server) registers the file
// with KeepOpen: while that registration lives, each thread keeps one
// connection to it (pragmas set once, statements compiled once), and the
// registration's own connection keeps the file open, so its -wal and -shm
// are not removed and recreated between requests.
#include <filesystem>
#include <memory>
#include <optional>

#include "tivra_ask_store/sqlite.hpp"
#include "tivra_ask_store/store_error.hpp"

namespace tivra_ask_store {

class KeepOpen {
 public:
  // Opens the file (as connect does) and registers it. Registrations of
  // one path nest; the last one to go ends the per-thread connections.
  static std::expected<std::shared_ptr<KeepOpen>, StoreError> for_path(const std::filesystem::path& path);
  ~KeepOpen();
  KeepOpen(const KeepOpen&) = delete;
  KeepOpen& operator=(const KeepOpen&) = delete;

 private:
  KeepOpen(std::string key, sqlite::Connection anchor);
  std::string key_;
  sqlite::Connection anchor_;
};

// A connection for one operation: the calling thread's kept one when the
// path is registered (and not already lent on this thread), else a new one
// that closes with the lease.
class ConnectionLease {
 public:
  ConnectionLease(ConnectionLease&& other) noexcept;
  ConnectionLease& operator=(ConnectionLease&&) = delete;
  ~ConnectionLease();
  sqlite::Connection& get() { return owned_ ? *owned_ : *borrowed_; }

 private:
  friend std::expected<ConnectionLease, StoreError> lease_connection(const std::filesystem::path& path);
  explicit ConnectionLease(sqlite::Connection owned) : owned_(std::move(owned)) {}
  ConnectionLease(sqlite::Connection* borrowed, bool* lent) : borrowed_(borrowed), lent_(lent) {}
  std::optional<sqlite::Connection> owned_;
  sqlite::Connection* borrowed_ = nullptr;
  bool* lent_ = nullptr;
};

std::expected<ConnectionLease, StoreError> lease_connection(const std::filesystem::path& path);

}  // namespace tivra_ask_store
