#pragma once
// The decision log, read once through small buffers and indexed: for every
// line that is a usable decision, only what choosing the newest ones and
// merging by id need (its place, time, verdict and raw id). The full
// decision of a line is built later, and only for the few lines that reach
// the feed, which are read again from the still open file.
#include <cstdint>
#include <filesystem>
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
  std::uint64_t offset = 0;  // of the trimmed line in the file
  double ts = 0;
  std::uint32_t length = 0;
  std::uint32_t id_at = 0, id_length = 0;  // the raw id in its part's ids
  std::uint8_t verdict = 0;
  bool has_id = false;
};

// The usable lines of the log, in file order. The file stays open so the
// few lines that reach the feed can be read again whole.
struct Index {
  struct Part {
    std::vector<Entry> entries;
    std::string ids;
  };
  int fd = -1;
  // As the stretches scanned side by side found them (not copied into one
  // list); starts holds the position of each part's first entry.
  std::vector<Part> parts;
  std::vector<std::uint32_t> starts;

  Index() = default;
  Index(Index&& other) noexcept;
  Index& operator=(Index&& other) noexcept;
  ~Index();

  std::size_t count() const { return parts.empty() ? 0 : starts.back() + parts.back().entries.size(); }
  // Moving keeps every part's text where it is, so the id views stay good.
  // The entry at a position in file order.
  const Entry& entry(std::uint32_t at) const {
    std::size_t k = parts.size() - 1;
    while (starts[k] > at) --k;
    return parts[k].entries[at - starts[k]];
  }
  // The entry's time, verdict and raw id (a view into the index).
  LogHead head(std::uint32_t at) const {
    std::size_t k = parts.size() - 1;
    while (starts[k] > at) --k;
    const Entry& e = parts[k].entries[at - starts[k]];
    LogHead h;
    h.ts = e.ts;
    h.verdict = e.verdict;
    if (e.has_id) h.id_raw = std::string_view(parts[k].ids).substr(e.id_at, e.id_length);
    return h;
  }
  // The entry's trimmed line, read again from the file.
  std::optional<std::string> line(std::uint32_t at) const;
};

// The whole file, or nothing when it cannot be read or is not UTF-8 (then
// the log has no entries at all).
std::optional<Index> read_index(const std::filesystem::path& path);

// Positions (file order) of the newest `limit` entries, newest first;
// equal times keep file order.
std::vector<std::uint32_t> newest(const Index& index, std::size_t limit);

}  // namespace rpc_engine::decisions::log_index
