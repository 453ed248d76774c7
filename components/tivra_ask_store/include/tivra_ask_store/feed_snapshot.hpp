#pragma once
// The decision feed's read of the store: the same rows, in the same order,
// as read_for_feed, but taken in two steps inside one read transaction.
// First every row comes with only what ordering, merging and counting it
// needs (its id, state and times); then the full record is read, by row,
// only for the few asks that reach the feed. Sorting thousands of whole
// rows, card texts included, and parsing every card is what made the
// single full read slow.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tivra_ask_store/connections.hpp"
#include "tivra_ask_store/record.hpp"
#include "tivra_ask_store/store.hpp"

namespace tivra_ask_store {

// One row as the scan meets it; the views last only for the call.
struct FeedRow {
  std::string_view ask_id;
  std::string_view state;
  std::string_view created_ts;
  std::optional<std::string_view> answered_ts;
};

// The rows read_for_feed lists for a limit, newest first, as places in
// table order (the places the scan gave), up to the first row that could
// not be read as a whole record. read_for_feed with this limit, or any
// smaller one L, succeeds exactly when no such row is among the first
// min(L, listed): when newest.size() >= min(L, listed).
struct FeedOrder {
  std::vector<std::uint32_t> newest;
  std::size_t listed = 0;
};

class FeedSnapshot {
 public:
  // Opens a connection (as every read does) and starts a read transaction:
  // what the two steps read is one state of the store.
  static StoreResult<FeedSnapshot> open(const std::filesystem::path& path);
  FeedSnapshot(FeedSnapshot&& other) noexcept;
  FeedSnapshot& operator=(FeedSnapshot&&) = delete;
  ~FeedSnapshot();

  // Scans the table once: every row that reads whole goes to `row_seen`
  // with its place in table order; then read_for_feed's order for `limit`.
  StoreResult<FeedOrder> newest(std::int64_t limit,
                                const std::function<void(std::uint32_t, const FeedRow&)>& row_seen);
  // About how many rows the table holds (for sizing lists), 0 when unknown.
  std::size_t expected_rows() const { return expected_rows_; }
  // The whole record of a row by the place the scan gave it.
  StoreResult<AskRecord> record(std::uint32_t place);

 private:
  explicit FeedSnapshot(ConnectionLease lease) : lease_(std::move(lease)) {}
  StoreResult<AskRecord> record_by_rowid(std::int64_t rowid);
  std::optional<ConnectionLease> lease_;
  std::vector<std::int64_t> rowids_;  // by place
  std::size_t expected_rows_ = 0;
  std::optional<std::int64_t> cache_size_;  // the connection's own, while the read has a smaller one
  bool reading_ = false;
};

}  // namespace tivra_ask_store
