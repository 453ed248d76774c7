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
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tivra_ask_store/connections.hpp"
#include "tivra_ask_store/record.hpp"
#include "tivra_ask_store/store.hpp"

namespace tivra_ask_store {

// The texts are views into the FeedHeads that holds them.
struct FeedHead {
  std::int64_t row = 0;  // for FeedSnapshot::record
  std::string_view ask_id;
  std::string_view state;
  std::string_view created_ts;
  std::optional<std::string_view> answered_ts;
};

// The rows read_for_feed lists for a limit, newest first, up to the first
// that could not be read as a whole record. read_for_feed with this limit,
// or any smaller one L, succeeds exactly when no such row is among the
// first min(L, listed): when rows.size() >= min(L, listed).
struct FeedHeads {
  std::vector<char> text;  // a vector's buffer stays put when it is moved
  std::vector<FeedHead> rows;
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

  // read_for_feed's rows for `limit`, in its order (see FeedHeads).
  StoreResult<FeedHeads> newest(std::int64_t limit);
  // The whole record of one row that newest gave.
  StoreResult<AskRecord> record(std::int64_t row);

 private:
  explicit FeedSnapshot(ConnectionLease lease) : lease_(std::move(lease)) {}
  std::optional<ConnectionLease> lease_;
  bool reading_ = false;
};

}  // namespace tivra_ask_store
