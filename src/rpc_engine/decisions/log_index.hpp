#pragma once
// The decision log, read once through small buffers, its stretches side by
// side: for every line that is a usable decision only its place, time,
// verdict and raw id are noted, and each stretch keeps just its newest.
// The full decision of a line is built later, only for the few lines that
// reach the feed.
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

class ScanMemo;

// The newest usable lines of the log, newest first (equal times in file
// order), each with its time, verdict and raw id. The file stays open so
// the few lines that reach the feed can be read again whole.
class Newest {
 public:
  Newest() = default;
  Newest(Newest&& other) noexcept;
  Newest& operator=(Newest&&) = delete;
  ~Newest();

  std::size_t size() const { return items_ ? items_->size() : 0; }
  double ts(std::size_t i) const { return (*items_)[i].ts; }
  std::uint8_t verdict(std::size_t i) const { return (*items_)[i].verdict; }
  // The line's time, verdict and raw id (a view into this object).
  LogHead head(std::size_t i) const;
  // The line, trimmed, read again from the file.
  std::optional<std::string> line(std::size_t i) const;
  // How many lines of the whole log are usable decisions.
  std::size_t usable() const { return usable_; }

 private:
  friend std::optional<Newest> read_newest(const std::filesystem::path& path, std::size_t limit, ScanMemo* memo);
  friend class ScanMemo;
  struct Item {
    double ts = 0;
    std::uint64_t offset = 0;  // of the trimmed line in the file
    std::uint32_t length = 0;
    std::uint32_t id_at = 0, id_length = 0;  // the raw id in ids_
    std::uint8_t verdict = 0;
    std::uint8_t id_kind = 0;
  };
  int fd_ = -1;
  // Shared with the memo of the reading that made them, so neither copies
  // them; the ids stay put for as long as anything holds them.
  std::shared_ptr<const std::vector<Item>> items_;
  std::shared_ptr<const std::vector<char>> ids_;
  std::size_t usable_ = 0;
};

// What one reading of a log learned about its complete lines: the log is
// only ever appended to, so the next reading of the same file scans just
// the bytes added since and merges them with these. A file that is another
// one now, shorter, or no longer holds the bytes the memo ends with is read
// whole again.
class ScanMemo {
 public:
  ScanMemo() = default;

 private:
  friend std::optional<Newest> read_newest(const std::filesystem::path& path, std::size_t limit, ScanMemo* memo);
  // True when the open file `fd` still starts with what this memo read.
  bool fits(const std::filesystem::path& path, int fd, std::uint64_t dev, std::uint64_t ino, std::uint64_t size,
            std::size_t limit) const;

  bool valid_ = false;
  std::filesystem::path path_;
  std::uint64_t dev_ = 0, ino_ = 0;
  std::size_t limit_ = 0;
  std::uint64_t end_ = 0;  // just past the last line break read
  std::string tail_;       // the bytes before end_, up to 4 KiB
  std::shared_ptr<const std::vector<Newest::Item>> items_;  // the newest complete lines, newest first
  std::shared_ptr<const std::vector<char>> ids_;
  std::size_t usable_ = 0;
};

// The newest `limit` lines of the whole file (a line that is not UTF-8 is
// skipped like any line that is no decision); nothing when it cannot be
// read (then the log has no entries at all). With a memo of
// an earlier reading only what was appended since is scanned, and the memo
// is brought up to date.
std::optional<Newest> read_newest(const std::filesystem::path& path, std::size_t limit, ScanMemo* memo = nullptr);

}  // namespace rpc_engine::decisions::log_index
