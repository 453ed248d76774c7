#pragma once
// The decision log, read once into memory and indexed: for every line that
// is a usable decision, only what choosing the newest ones and merging by id
// need (time, verdict, the raw id). The full decision of a line is built
// later, and only for the few lines that reach the feed.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace rpc_engine::decisions::log_index {

// The hook's verdicts, each with the outcome and handler it shows as. The
// row order is also the outcome's code in LogHead.
struct VerdictRow {
  std::string_view verdict, outcome, handled_by;
};
inline constexpr VerdictRow kVerdicts[] = {
    {"carded", "pending", "you"},
    {"escalated", "escalated", "you"},
    {"auto_approved", "auto_handled", "tivra"},
    {"sent_for_rework", "needs_revision", "tivra"},
    {"approved_by_user", "approved", "you"},
    {"declined_by_user", "declined", "you"},
};
inline constexpr std::uint8_t kPending = 0;
// The code of an outcome text, or nothing for one outside the table.
std::optional<std::uint8_t> outcome_code(std::string_view outcome);

// A decimal real ("1700000000.5", "1e9"), else an ISO-8601 stamp; white
// space around it is ignored.
std::optional<double> time_from_text(std::string_view text);

// A log line's time, verdict and id, as the line states them.
struct LogHead {
  double ts = 0;
  std::uint8_t verdict = 0;               // row of kVerdicts
  std::optional<std::string_view> id_raw;  // the raw JSON value of "id"
};

// Time and verdict from the raw values of "ts" and "verdict"; nothing when
// either is missing or unusable.
std::optional<LogHead> head_from_raw(const std::optional<std::string_view>& ts_raw,
                                     const std::optional<std::string_view>& verdict_raw,
                                     const std::optional<std::string_view>& id_raw);
// The same from a whole (trimmed) line, which must be one JSON object.
std::optional<LogHead> scan_head(std::string_view line);

// The merge key of a line: its "id" when that is a non-empty string, else
// "log:<ts>:<verdict>".
std::string id_of(const LogHead& head);
// The id without a copy when it is a plain string without escapes.
std::optional<std::string_view> plain_id(const LogHead& head);

struct Entry {
  std::string_view line;  // trimmed, inside Index::bytes
  LogHead head;
};

struct Index {
  std::unique_ptr<char[]> bytes;
  std::size_t size = 0;
  // The usable lines in file order, kept as the stretches that were
  // scanned side by side found them (not copied into one list).
  std::vector<std::vector<Entry>> parts;
  std::vector<std::uint32_t> starts;  // position of each part's first entry

  std::size_t count() const { return parts.empty() ? 0 : starts.back() + parts.back().size(); }
  // The entry at a position in file order.
  const Entry& entry(std::uint32_t at) const {
    std::size_t k = parts.size() - 1;
    while (starts[k] > at) --k;
    return parts[k][at - starts[k]];
  }
};

// The whole file, or nothing when it cannot be read or is not UTF-8 (then
// the log has no entries at all).
std::optional<Index> read_index(const std::filesystem::path& path);

// Positions (file order) of the newest `limit` entries, newest first;
// equal times keep file order.
std::vector<std::uint32_t> newest(const Index& index, std::size_t limit);

}  // namespace rpc_engine::decisions::log_index
