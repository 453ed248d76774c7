#pragma once
// "decisions.feed": the approval decisions of the hook's decision log and
// the ask store, merged by decision id, newest first, with a trend of what
// the system handled by itself against what the owner decided.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tivra_ask_store/record.hpp"
#include "tivra_base/json.hpp"

namespace rpc_engine::decisions {

using tivra_base::Json;

inline constexpr std::size_t kFeedLimit = 300;
inline constexpr std::size_t kTrendLimit = 20000;

struct Decision {
  std::string id;
  std::string summary;
  std::optional<std::string> work_context;
  std::optional<std::string> command;
  std::optional<std::string> tool;
  std::string outcome;
  std::string handled_by;
  double ts = 0;
  bool from_log = false;

  Json to_wire() const;
};

std::optional<Decision> decision_from_log_line(std::string_view line);
std::optional<Decision> decision_from_ask(const tivra_ask_store::AskRecord& ask);
std::pair<std::string, std::string> outcome_from_ask(const tivra_ask_store::AskRecord& ask);

std::string iso_from_epoch(double ts);
// What a decision adds to the trend: the system's own decision, the
// owner's, or neither (pending, escalated, sent back for rework).
enum class Tally : std::uint8_t { none, tivra, you };
struct TrendEntry {
  double ts = 0;
  Tally tally = Tally::none;
};
TrendEntry trend_entry(const Decision& d);

Json trend_30d(std::span<const TrendEntry> list, double now);
Json trend_banded(std::string_view timeframe, std::span<const TrendEntry> list, double now);

Json feed_in(const std::filesystem::path& ask_store, const std::filesystem::path& decision_log, const Json& params,
             double now);
Json feed(const Json& params);

// Reads the decision log ahead of any call, into what the feed keeps of
// it, so that the phone's first "decisions.feed" scans only the lines
// appended since instead of the whole log. Blocking: the desktop runs it
// once on the blocking pool as it starts. A missing log is no error.
void read_log_ahead(const std::filesystem::path& decision_log);
void read_log_ahead();

}  // namespace rpc_engine::decisions
