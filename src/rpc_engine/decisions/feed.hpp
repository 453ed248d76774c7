#pragma once
// "decisions.feed": the approval decisions of the hook's decision log and
// the ask store, merged by decision id, newest first, with a trend of what
// the system handled by itself against what the owner decided.
#include <cstdint>
#include <filesystem>
#include <optional>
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

// Both sources, read once: the asks (newest first, at most the limit
// given) and the newest kTrendLimit convertible decision-log lines, newest
// first (equal times in file order).
struct Sources {
  std::vector<Decision> asks;
  std::vector<Decision> log;
};
Sources read_sources(const std::filesystem::path& ask_store, const std::filesystem::path& decision_log,
                     std::size_t ask_limit);

// The merged list, newest first, at most `limit` long, built from the
// first `limit` asks and the `limit` newest log entries.
std::vector<Decision> build_feed(const Sources& sources, std::size_t limit);

std::optional<Decision> decision_from_log_line(std::string_view line);
std::optional<Decision> decision_from_ask(const tivra_ask_store::AskRecord& ask);
std::pair<std::string, std::string> outcome_from_ask(const tivra_ask_store::AskRecord& ask);

std::string iso_from_epoch(double ts);
Json trend_30d(const std::vector<Decision>& list, double now);
Json trend_banded(std::string_view timeframe, const std::vector<Decision>& list, double now);

Json feed_in(const std::filesystem::path& ask_store, const std::filesystem::path& decision_log, const Json& params,
             double now);
Json feed(const Json& params);

}  // namespace rpc_engine::decisions
