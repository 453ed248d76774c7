#include "tivra_ask_store/feed_snapshot.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <iterator>
#include <cstring>
#include <utility>

namespace tivra_ask_store {

namespace fs = std::filesystem;
using sqlite::StepResult;

namespace {

StoreError wrap(sqlite::SqliteError e) { return StoreError::sqlite(std::move(e)); }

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
  int type = SQLITE_NULL;
  std::int64_t i = 0;
  double r = 0;
  std::uint32_t at = 0, length = 0;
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
int compare(const Key& a, const Key& b, const std::string& bytes) {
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
  if (auto begun = snap.lease_->get().exec_batch("BEGIN"); !begun) return std::unexpected(wrap(begun.error()));
  snap.reading_ = true;
  return snap;
}

FeedSnapshot::FeedSnapshot(FeedSnapshot&& other) noexcept
    : lease_(std::move(other.lease_)), reading_(std::exchange(other.reading_, false)) {
  other.lease_.reset();
}

FeedSnapshot::~FeedSnapshot() {
  // Nothing was written: ending the read either way releases the snapshot.
  if (reading_ && lease_) (void)lease_->get().exec_batch("ROLLBACK");
}

StoreResult<FeedHeads> FeedSnapshot::newest(std::int64_t limit) {
  auto stmt = lease_->get().prepare_cached(scan_sql());
  if (!stmt) return std::unexpected(wrap(stmt.error()));
  sqlite3_stmt* s = stmt->raw();
  // A text as its place in `bytes`; no allocation per row.
  struct Span {
    std::uint32_t at = 0, length = 0;
    bool null = true;
  };
  struct Row {
    std::int64_t rowid;
    Key key;
    Span id, state, created, answered;
    bool readable;
  };
  std::vector<Row> rows;
  std::string bytes;  // the key and text values, end to end
  auto keep_bytes = [&](const void* p, int n) {
    Span span{static_cast<std::uint32_t>(bytes.size()), static_cast<std::uint32_t>(n > 0 ? n : 0), false};
    if (p && n > 0) bytes.append(static_cast<const char*>(p), static_cast<std::size_t>(n));
    else span.length = 0;
    return span;
  };
  auto keep_text = [&](int col) {
    if (sqlite3_column_type(s, col) == SQLITE_NULL) return Span{};
    const unsigned char* p = sqlite3_column_text(s, col);
    return keep_bytes(p, sqlite3_column_bytes(s, col));
  };
  while (true) {
    auto step = stmt->step();
    if (!step) return std::unexpected(wrap(step.error()));
    if (*step == StepResult::Done) break;
    const int col = sqlite3_column_type(s, kAnswered) != SQLITE_NULL ? kAnswered : kCreated;
    Row row{};
    row.rowid = sqlite3_column_int64(s, 0);
    row.readable = true;
    for (int c = 0; c < static_cast<int>(std::size(kWholeRow)); ++c)
      if (!(kWholeRow[c] & bit(sqlite3_column_type(s, c + 1)))) row.readable = false;
    Key& k = row.key;
    k.type = sqlite3_column_type(s, col);
    if (k.type == SQLITE_INTEGER) {
      k.i = sqlite3_column_int64(s, col);
    } else if (k.type == SQLITE_FLOAT) {
      k.r = sqlite3_column_double(s, col);
    } else if (k.type != SQLITE_NULL) {
      const void* p = k.type == SQLITE_TEXT ? static_cast<const void*>(sqlite3_column_text(s, col))
                                            : sqlite3_column_blob(s, col);
      const Span span = keep_bytes(p, sqlite3_column_bytes(s, col));
      k.at = span.at;
      k.length = span.length;
    }
    // Texts only where the row reads whole: the list ends before any other.
    if (row.readable) {
      row.id = keep_text(kAskId);
      row.state = keep_text(kState);
      row.created = keep_text(kCreated);
      row.answered = keep_text(kAnswered);
    }
    rows.push_back(row);
  }
  stmt->reset();

  // ORDER BY COALESCE(answered_ts, created_ts) DESC LIMIT n, as SQLite
  // gives it: ties in table order, and of tied rows at the cut the first
  // ones in table order kept.
  std::vector<std::uint32_t> order(rows.size());
  for (std::uint32_t i = 0; i < order.size(); ++i) order[i] = i;
  auto before = [&](std::uint32_t a, std::uint32_t b) {
    const int c = compare(rows[a].key, rows[b].key, bytes);
    if (c != 0) return c > 0;
    return a < b;
  };
  const std::size_t keep = limit < 0 ? order.size() : std::min(order.size(), static_cast<std::size_t>(limit));
  if (keep < order.size()) {
    std::nth_element(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(keep), order.end(), before);
    order.resize(keep);
  }
  std::sort(order.begin(), order.end(), before);

  FeedHeads out;
  out.text.assign(bytes.begin(), bytes.end());
  const char* base = out.text.data();
  auto view = [base](const Span& span) { return std::string_view(base + span.at, span.length); };
  out.listed = order.size();
  out.rows.reserve(order.size());
  for (auto i : order) {
    const Row& r = rows[i];
    if (!r.readable) break;
    FeedHead h;
    h.row = r.rowid;
    h.ask_id = view(r.id);
    h.state = view(r.state);
    h.created_ts = view(r.created);
    if (!r.answered.null) h.answered_ts = view(r.answered);
    out.rows.push_back(h);
  }
  return out;
}

StoreResult<AskRecord> FeedSnapshot::record(std::int64_t row) {
  auto stmt = lease_->get().prepare_cached(record_sql());
  if (!stmt) return std::unexpected(wrap(stmt.error()));
  if (auto b = stmt->bind_int(1, row); !b) return std::unexpected(wrap(b.error()));
  auto step = stmt->step();
  if (!step) return std::unexpected(wrap(step.error()));
  if (*step == StepResult::Done) return std::unexpected(wrap(sqlite::SqliteError{0, 0, "ask row gone"}));
  auto rec = row_to_record(*stmt);
  stmt->reset();
  if (!rec) return std::unexpected(wrap(rec.error()));
  return std::move(*rec);
}

}  // namespace tivra_ask_store
