#include "tivra_ask_store/feed_snapshot.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <string>
#include <utility>

namespace tivra_ask_store {

namespace fs = std::filesystem;
using sqlite::StepResult;

namespace {


// A bound on how many rows the lists are sized for before the scan.
constexpr std::int64_t kMaxExpectedRows = 1 << 20;

// What row_to_record accepts in each column of kColumns, in order: the
// storage classes it reads (required texts and integers present, optional
// ones NULL or of their class, the REAL column an integer too).
constexpr unsigned bit(int type) { return 1u << type; }
constexpr unsigned kText = bit(SQLITE_TEXT), kInt = bit(SQLITE_INTEGER), kNull = bit(SQLITE_NULL);
constexpr unsigned kWholeRow[] = {
    kText,          kText,         kText,         kText,         kInt,
    kText,          kText,         kText,         kText,         kInt | kNull,
    kText | kNull,  kText | kNull, kText | kNull, kInt,          kInt,
    kInt,           kInt,          bit(SQLITE_FLOAT) | kInt | kNull, kText | kNull,
};
// Positions in the scan (rowid first, then kColumns).
constexpr int kAskId = 1, kState = 7, kCreated = 8, kAnswered = 12;

// Every row in table order; the feed's order is made here rather than by
// SQLite, whose top-N sort of thousands of whole rows costs far more than
// the scan. Only storage classes are looked at for most columns, which
// reads no value.
std::string scan_sql() { return "SELECT rowid, " + std::string(kColumns) + " FROM asks ORDER BY rowid"; }

std::string record_sql() { return "SELECT " + std::string(kColumns) + " FROM asks WHERE rowid = ?1"; }

// The sort key COALESCE(answered_ts, created_ts) as SQLite holds it: its
// storage class and value (a text or blob as bytes in the scan's buffer).
struct Key {
  union {
    std::int64_t i;
    double r;
  };
  std::uint32_t at = 0, length = 0;
  std::uint8_t type = SQLITE_NULL;
  bool readable = false;  // the row, not the key: kept here to keep rows small
};

// SQLite's integer against real comparison, exact for every value.
int compare_int_real(std::int64_t i, double r) {
  if (r < -9223372036854775808.0) return 1;
  if (r >= 9223372036854775808.0) return -1;
  const auto ri = static_cast<std::int64_t>(r);
  if (i != ri) return i < ri ? -1 : 1;
  const double f = static_cast<double>(i);
  return f < r ? -1 : f > r ? 1 : 0;
}

// SQLite's order of two values: NULL, then numbers by value, then texts
// (BINARY: bytes, then length), then blobs the same way.
int compare(const Key& a, const Key& b, const std::vector<char>& bytes) {
  auto rank = [](int t) { return t == SQLITE_NULL ? 0 : t == SQLITE_INTEGER || t == SQLITE_FLOAT ? 1 : t == SQLITE_TEXT ? 2 : 3; };
  const int ra = rank(a.type), rb = rank(b.type);
  if (ra != rb) return ra < rb ? -1 : 1;
  if (ra == 0) return 0;
  if (ra == 1) {
    if (a.type == SQLITE_INTEGER && b.type == SQLITE_INTEGER) return a.i < b.i ? -1 : a.i > b.i ? 1 : 0;
    if (a.type == SQLITE_FLOAT && b.type == SQLITE_FLOAT) return a.r < b.r ? -1 : a.r > b.r ? 1 : 0;
    if (a.type == SQLITE_INTEGER) return compare_int_real(a.i, b.r);
    return -compare_int_real(b.i, a.r);
  }
  const int c = std::memcmp(bytes.data() + a.at, bytes.data() + b.at, std::min(a.length, b.length));
  if (c != 0) return c < 0 ? -1 : 1;
  return a.length < b.length ? -1 : a.length > b.length ? 1 : 0;
}

}  // namespace

StoreResult<FeedSnapshot> FeedSnapshot::open(const fs::path& path) {
  auto lease = lease_connection(path);
  if (!lease) return std::unexpected(lease.error());
  FeedSnapshot snap(std::move(*lease));
  sqlite::Connection& db = snap.lease_->get();
  // The scan passes every page once: a small page cache serves it as well
  // as a large one, and far less memory is taken up (and given back) for
  // it. The connection's own setting comes back when the read ends.
  if (auto now = db.prepare("PRAGMA cache_size")) {
    if (auto step = now->step(); step && *step == StepResult::Row) {
      if (auto pages = now->get_int("cache_size")) snap.cache_size_ = *pages;
    }
  }
  if (snap.cache_size_) (void)db.exec_batch("PRAGMA cache_size = -256");
  if (auto begun = db.exec_batch("BEGIN"); !begun) return std::unexpected(StoreError::sqlite(begun.error()));
  snap.reading_ = true;
  // Rows get increasing rowids, so the highest tells about how many there
  // are: lists sized for them up front are filled, never moved.
  if (auto top = db.prepare("SELECT max(rowid) AS top FROM asks")) {
    if (auto step = top->step(); step && *step == StepResult::Row) {
      if (auto n = top->get_optional_int("top"); n && *n && **n > 0)
        snap.expected_rows_ = static_cast<std::size_t>(std::min<std::int64_t>(**n, kMaxExpectedRows));
    }
  }
  return snap;
}

FeedSnapshot::FeedSnapshot(FeedSnapshot&& other) noexcept
    : lease_(std::move(other.lease_)),
      rowids_(std::move(other.rowids_)),
      expected_rows_(other.expected_rows_),
      cache_size_(std::exchange(other.cache_size_, std::nullopt)),
      reading_(std::exchange(other.reading_, false)) {
  other.lease_.reset();
}

FeedSnapshot::~FeedSnapshot() {
  if (!lease_) return;
  // Nothing was written: ending the read either way releases the snapshot.
  if (reading_) (void)lease_->get().exec_batch("ROLLBACK");
  if (cache_size_) (void)lease_->get().exec_batch("PRAGMA cache_size = " + std::to_string(*cache_size_));
}

StoreResult<FeedOrder> FeedSnapshot::newest(std::int64_t limit,
                                             const std::function<void(std::uint32_t, const FeedRow&)>& row_seen) {
  auto stmt = lease_->get().prepare_cached(scan_sql());
  if (!stmt) return std::unexpected(StoreError::sqlite(stmt.error()));
  sqlite3_stmt* s = stmt->raw();
  auto text = [s](int col) {
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(s, col));
    return std::string_view(p ? p : "", p ? static_cast<std::size_t>(sqlite3_column_bytes(s, col)) : 0);
  };
  std::vector<Key> keys;   // by place
  std::vector<char> bytes;  // the keys' texts and blobs, end to end
  rowids_.clear();
  keys.reserve(expected_rows_);
  rowids_.reserve(expected_rows_);
  bytes.reserve(expected_rows_ * 32);  // an ISO stamp is 25 bytes
  while (true) {
    auto step = stmt->step();
    if (!step) return std::unexpected(StoreError::sqlite(step.error()));
    if (*step == StepResult::Done) break;
    const auto place = static_cast<std::uint32_t>(keys.size());
    const int col = sqlite3_column_type(s, kAnswered) != SQLITE_NULL ? kAnswered : kCreated;
    Key k;
    k.i = 0;
    k.type = static_cast<std::uint8_t>(sqlite3_column_type(s, col));
    k.readable = true;
    for (int c = 0; c < static_cast<int>(std::size(kWholeRow)); ++c)
      if (!(kWholeRow[c] & bit(sqlite3_column_type(s, c + 1)))) k.readable = false;
    if (k.type == SQLITE_INTEGER) {
      k.i = sqlite3_column_int64(s, col);
    } else if (k.type == SQLITE_FLOAT) {
      k.r = sqlite3_column_double(s, col);
    } else if (k.type != SQLITE_NULL) {
      const void* p = k.type == SQLITE_TEXT ? static_cast<const void*>(sqlite3_column_text(s, col))
                                            : sqlite3_column_blob(s, col);
      const int n = sqlite3_column_bytes(s, col);
      k.at = static_cast<std::uint32_t>(bytes.size());
      if (p && n > 0) {
        bytes.insert(bytes.end(), static_cast<const char*>(p), static_cast<const char*>(p) + n);
        k.length = static_cast<std::uint32_t>(n);
      }
    }
    rowids_.push_back(sqlite3_column_int64(s, 0));
    keys.push_back(k);
    // Only a row that reads whole is worth telling: the order ends before any other.
    if (k.readable) {
      FeedRow row{text(kAskId), text(kState), text(kCreated), std::nullopt};
      if (sqlite3_column_type(s, kAnswered) != SQLITE_NULL) row.answered_ts = text(kAnswered);
      row_seen(place, row);
    }
  }
  stmt->reset();

  // ORDER BY COALESCE(answered_ts, created_ts) DESC LIMIT n, as SQLite
  // gives it: ties in table order, and of tied rows at the cut the first
  // ones in table order kept.
  std::vector<std::uint32_t> order(keys.size());
  for (std::uint32_t i = 0; i < order.size(); ++i) order[i] = i;
  auto before = [&](std::uint32_t a, std::uint32_t b) {
    const int c = compare(keys[a], keys[b], bytes);
    if (c != 0) return c > 0;
    return a < b;
  };
  const std::size_t keep = limit < 0 ? order.size() : std::min(order.size(), static_cast<std::size_t>(limit));
  if (keep < order.size()) {
    std::nth_element(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(keep), order.end(), before);
    order.resize(keep);
  }
  std::sort(order.begin(), order.end(), before);
  FeedOrder out;
  out.listed = order.size();
  const auto unreadable = std::find_if(order.begin(), order.end(), [&](std::uint32_t i) { return !keys[i].readable; });
  order.erase(unreadable, order.end());
  out.newest = std::move(order);
  return out;
}

StoreResult<AskRecord> FeedSnapshot::record(std::uint32_t place) {
  if (place >= rowids_.size()) return std::unexpected(StoreError::sqlite(sqlite::SqliteError{0, 0, "no such ask row"}));
  return record_by_rowid(rowids_[place]);
}

StoreResult<AskRecord> FeedSnapshot::record_by_rowid(std::int64_t row) {
  auto stmt = lease_->get().prepare_cached(record_sql());
  if (!stmt) return std::unexpected(StoreError::sqlite(stmt.error()));
  if (auto b = stmt->bind_int(1, row); !b) return std::unexpected(StoreError::sqlite(b.error()));
  auto step = stmt->step();
  if (!step) return std::unexpected(StoreError::sqlite(step.error()));
  if (*step == StepResult::Done) return std::unexpected(StoreError::sqlite(sqlite::SqliteError{0, 0, "ask row gone"}));
  auto rec = row_to_record(*stmt);
  stmt->reset();
  if (!rec) return std::unexpected(StoreError::sqlite(rec.error()));
  return std::move(*rec);
}

}  // namespace tivra_ask_store
