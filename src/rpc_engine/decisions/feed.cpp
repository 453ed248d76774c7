#include "rpc_engine/decisions/feed.hpp"

#include <algorithm>
#include <bit>
#include <array>
#include <chrono>
#include <deque>
#include <functional>
#include <unordered_map>
#include <cmath>
#include <limits>
#include <mutex>

#include <fmt/format.h>

#include "rpc_engine/decisions/log_index.hpp"
#include "rpc_engine/metrics/json_scan.hpp"
#include "rpc_engine/metrics/stamps.hpp"
#include "tivra_ask_store/feed_snapshot.hpp"
#include "tivra_ask_store/store.hpp"
#include "tivra_base/env.hpp"
#include "tivra_base/utf8.hpp"

namespace rpc_engine::decisions {
namespace {

namespace scan = metrics::json_scan;
namespace fs = std::filesystem;

constexpr std::string_view kMakeAChange = "make a change";

// Whole seconds of a time: the fraction cut off, saturating.
std::int64_t whole_seconds(double ts) {
  if (std::isnan(ts)) return 0;
  if (ts >= 9.2233720368547758e18) return std::numeric_limits<std::int64_t>::max();
  if (ts <= -9.2233720368547758e18) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(ts);
}

std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

std::string day_label(std::int64_t day) {
  auto c = metrics::civil_from_days(day);
  return fmt::format("{:04}-{:02}-{:02}", c.year, c.month, c.day);
}

std::string month_label(std::int64_t year, unsigned month) { return fmt::format("{:04}-{:02}", year, month); }

std::optional<std::string> string_member(const Json& obj, const char* key) {
  if (!obj.is_object()) return std::nullopt;
  auto it = obj.find(key);
  if (it == obj.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// One entry of a merge, without its texts: where it came from, its time and
// outcome, and its id as a view into the asks or the log bytes.
struct Slim {
  std::string_view id;
  double ts = 0;
  std::uint8_t outcome = 0;  // code of log_index::kVerdicts
  bool from_log = false;
  std::uint32_t source = 0;  // position in the asks, or among the log's newest
};

struct Counts {
  std::int64_t tivra = 0, you = 0;
};

void count(const TrendEntry& d, Counts& bucket, Counts& total) {
  if (d.tally == Tally::tivra) {
    ++bucket.tivra;
    ++total.tivra;
  } else if (d.tally == Tally::you) {
    ++bucket.you;
    ++total.you;
  }
}

Tally tally_of(std::string_view outcome, std::string_view handled_by) {
  if (handled_by == "tivra" && outcome == "auto_handled") return Tally::tivra;
  if (handled_by == "you" && (outcome == "approved" || outcome == "declined")) return Tally::you;
  return Tally::none;
}

// An ask's time: its answer's when that is there and readable, else its
// creation's.
template <class Text>
std::optional<double> ask_time(std::string_view created_ts, const std::optional<Text>& answered_ts) {
  std::optional<double> ts;
  if (answered_ts && !tivra_base::utf8::trim(*answered_ts).empty()) ts = log_index::time_from_text(*answered_ts);
  if (!ts) ts = log_index::time_from_text(created_ts);
  return ts;
}

// The asks in store order (newest first), each with only what merging and
// counting needs, and their places among the asks read. An ask without a
// readable time is left out but keeps its place: a list of N asks is made
// from the N newest the store holds, whatever is left of them. The store
// stays in one read state until the feed's few asks are read whole.
struct AskRow {  // one ask as the scan met it, by its place in the table
  double ts = 0;
  std::uint32_t id_at = 0, id_length = 0;  // in AskSide::ids
  std::uint8_t outcome = 0;                // code of log_index::kVerdicts
  bool timed = false;                      // false: no readable time
};
struct AskEntry {
  std::uint32_t row = 0;    // table place
  std::uint32_t place = 0;  // among the asks read, newest first
};
struct AskSide {
  std::optional<tivra_ask_store::FeedSnapshot> snapshot;
  std::vector<AskRow> rows;
  std::vector<char> ids;
  std::vector<AskEntry> entries;  // places ascending
  std::size_t read = 0, listed = 0;
  // How many entries come from the `limit` newest asks: none when the
  // store could not give that many whole (its read fails as a whole).
  std::size_t within(std::size_t limit) const {
    if (read < std::min(limit, listed)) return 0;
    return static_cast<std::size_t>(
        std::lower_bound(entries.begin(), entries.end(), limit,
                         [](const AskEntry& e, std::size_t l) { return e.place < l; }) -
        entries.begin());
  }
  std::string_view id(const AskEntry& e) const {
    const AskRow& r = rows[e.row];
    return std::string_view(ids.data() + r.id_at, r.id_length);
  }
};

// The log side: its newest lines and their ids.
struct LogSide {
  std::optional<log_index::Newest> newest;
  std::vector<std::string_view> ids;  // parallel to newest
  std::deque<std::string> owned_ids;  // ids that needed decoding or making up
  std::size_t size() const { return newest ? newest->size() : 0; }
};

// The entries of the first `limit` asks and the `limit` newest log lines,
// merged by id, in first-insertion order. A later entry with a known id
// replaces the earlier one when it comes from the log and the earlier from
// an ask, or, from the same side, when it settles a pending one or is
// strictly newer; a replacement keeps the earlier one's place.
std::vector<Slim> merged_values(const AskSide& asks, const LogSide& log, std::size_t limit) {
  std::vector<Slim> values;
  const std::size_t n_asks = asks.within(limit);
  const std::size_t n_log = std::min(limit, log.size());
  values.reserve(n_asks + n_log);
  // Open addressing over positions in `values`: no node per id.
  constexpr std::uint32_t kEmpty = std::numeric_limits<std::uint32_t>::max();
  const std::size_t mask = std::bit_ceil(std::max<std::size_t>(16, 2 * (n_asks + n_log))) - 1;
  std::vector<std::uint32_t> slots(mask + 1, kEmpty);
  const std::hash<std::string_view> hash;
  auto merge = [&](const Slim& n) {
    std::size_t i = hash(n.id) & mask;
    while (slots[i] != kEmpty && values[slots[i]].id != n.id) i = (i + 1) & mask;
    if (slots[i] == kEmpty) {
      slots[i] = static_cast<std::uint32_t>(values.size());
      values.push_back(n);
      return;
    }
    Slim& o = values[slots[i]];
    bool replace;
    if (n.from_log != o.from_log)
      replace = n.from_log;  // the log's word wins over the ask's
    else
      replace = (o.outcome == log_index::kPending && n.outcome != log_index::kPending) || n.ts > o.ts;
    if (replace) o = n;
  };
  for (std::size_t i = 0; i < n_asks; ++i) {
    const AskEntry& a = asks.entries[i];
    const AskRow& r = asks.rows[a.row];
    merge(Slim{asks.id(a), r.ts, r.outcome, false, static_cast<std::uint32_t>(i)});
  }
  for (std::size_t i = 0; i < n_log; ++i)
    merge(Slim{log.ids[i], log.newest->ts(i), log.newest->verdict(i), true, static_cast<std::uint32_t>(i)});
  return values;
}

// Positions in `values` of its newest `limit`, newest first when `sorted`
// (else in any order); equal times keep first-insertion order.
std::vector<std::uint32_t> newest_of(const std::vector<Slim>& values, std::size_t limit, bool sorted) {
  std::vector<std::uint32_t> order(values.size());
  for (std::uint32_t i = 0; i < order.size(); ++i) order[i] = i;
  auto before = [&](std::uint32_t a, std::uint32_t b) {
    if (values[a].ts != values[b].ts) return values[a].ts > values[b].ts;
    return a < b;
  };
  if (order.size() > limit) {
    std::nth_element(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(limit), order.end(), before);
    order.resize(limit);
  }
  if (sorted) std::sort(order.begin(), order.end(), before);
  return order;
}

// The outcome an ask's state gives, as far as merging and counting can
// tell: an answered ask counts for the owner whichever option was chosen,
// so approved stands for declined too until the ask is read whole.
std::uint8_t outcome_of_state(std::string_view state) {
  std::string_view outcome = "escalated";
  if (state == "answered") outcome = "approved";
  else if (state == "pending") outcome = "pending";
  else if (state == "auto") outcome = "auto_handled";
  return *log_index::outcome_code(outcome);
}

AskSide read_asks(const fs::path& ask_store, std::size_t limit) {
  AskSide side;
  // The feed only reads: opening a store that is not there would create it.
  std::error_code ec;
  if (!fs::exists(ask_store, ec)) return side;
  auto snapshot = tivra_ask_store::FeedSnapshot::open(ask_store);
  if (!snapshot) return side;
  side.rows.reserve(snapshot->expected_rows());
  side.ids.reserve(snapshot->expected_rows() * 40);  // an ask id is 36 bytes
  auto seen = [&side](std::uint32_t place, const tivra_ask_store::FeedRow& row) {
    if (side.rows.size() <= place) side.rows.resize(place + 1);
    AskRow& r = side.rows[place];
    const auto ts = ask_time(row.created_ts, row.answered_ts);
    if (!ts) return;
    r.timed = true;
    r.ts = *ts;
    r.outcome = outcome_of_state(row.state);
    r.id_at = static_cast<std::uint32_t>(side.ids.size());
    r.id_length = static_cast<std::uint32_t>(row.ask_id.size());
    side.ids.insert(side.ids.end(), row.ask_id.begin(), row.ask_id.end());
  };
  auto order = snapshot->newest(static_cast<std::int64_t>(limit), seen);
  if (!order) {
    side.rows.clear();
    side.ids.clear();
    return side;
  }
  side.read = order->newest.size();
  side.listed = order->listed;
  side.entries.reserve(order->newest.size());
  for (std::uint32_t place = 0; place < order->newest.size(); ++place) {
    const std::uint32_t row = order->newest[place];
    if (row < side.rows.size() && side.rows[row].timed) side.entries.push_back(AskEntry{row, place});
  }
  side.snapshot.emplace(std::move(*snapshot));
  return side;
}

// The desktop answers the feed again and again while the hook appends to
// the log: what one reading learned is kept, so the next scans only the
// lines added since. Readings take turns, each bringing the memo up to date.
std::mutex g_log_memo_mu;
log_index::ScanMemo& log_memo() {
  static auto* memo = new log_index::ScanMemo();
  return *memo;
}

std::optional<log_index::Newest> read_newest_kept(const fs::path& decision_log, std::size_t limit) {
  std::lock_guard guard(g_log_memo_mu);
  return log_index::read_newest(decision_log, limit, &log_memo());
}

LogSide read_log(const fs::path& decision_log, std::size_t limit) {
  LogSide side;
  auto newest = read_newest_kept(decision_log, limit);
  if (!newest) return side;
  side.newest.emplace(std::move(*newest));
  side.ids.reserve(side.newest->size());
  for (std::size_t i = 0; i < side.newest->size(); ++i) {
    const log_index::LogHead head = side.newest->head(i);
    if (auto plain = log_index::plain_id(head)) {
      side.ids.push_back(*plain);
    } else {
      side.owned_ids.push_back(log_index::id_of(head));
      side.ids.push_back(side.owned_ids.back());
    }
  }
  return side;
}

fs::path decision_log_path() {
  if (auto v = tivra_base::env_non_empty("TIVRA_DECISION_LOG")) return *v;
  if (auto h = tivra_base::env_non_empty("HOME")) return fs::path(*h) / ".claude" / "tivra_decisions.jsonl";
  return "/nonexistent";
}

}  // namespace

Json Decision::to_wire() const {
  Json j = Json::object();
  j["id"] = id;
  j["timestamp"] = iso_from_epoch(ts);
  j["work_context"] = work_context ? Json(*work_context) : Json(nullptr);
  Json wanted = Json::object();
  wanted["summary"] = summary;
  wanted["command"] = command ? Json(*command) : Json(nullptr);
  wanted["tool"] = tool ? Json(*tool) : Json(nullptr);
  j["what_claude_wanted"] = std::move(wanted);
  j["reviewer_commentary"] = Json::array();
  j["outcome"] = outcome;
  j["handled_by"] = handled_by;
  return j;
}

std::string iso_from_epoch(double ts) { return metrics::format_unix_iso8601(whole_seconds(ts)); }

std::optional<Decision> decision_from_log_line(std::string_view line) {
  static constexpr std::array<std::string_view, 6> kKeys = {"ts", "verdict", "id", "summary", "command",
                                                            "workspace_path"};
  std::array<std::optional<std::string_view>, 6> raw;
  if (!scan::scan_object(line, kKeys, raw)) return std::nullopt;
  auto head = log_index::head_from_raw(raw[0], raw[1], raw[2]);
  if (!head) return std::nullopt;
  const auto& row = log_index::kVerdicts[head->verdict];
  Decision d;
  d.from_log = true;
  d.ts = head->ts;
  d.outcome = row.outcome;
  d.handled_by = row.handled_by;
  d.id = log_index::id_of(*head);
  std::optional<std::string> summary = raw[3] ? scan::as_string(*raw[3]) : std::nullopt;
  std::optional<std::string> command = raw[4] ? scan::as_string(*raw[4]) : std::nullopt;
  d.summary = summary ? *summary : command ? *command : std::string(kMakeAChange);
  if (command && !command->empty()) d.command = command;
  std::optional<std::string> workspace = raw[5] ? scan::as_string(*raw[5]) : std::nullopt;
  if (workspace && !workspace->empty()) d.work_context = workspace;
  return d;
}

std::pair<std::string, std::string> outcome_from_ask(const tivra_ask_store::AskRecord& ask) {
  if (ask.state == "answered") {
    std::string outcome = "approved";
    if (ask.answered_option && ask.fields.is_object()) {
      const std::string chosen = std::to_string(*ask.answered_option);
      auto opts = ask.fields.find("options");
      if (opts != ask.fields.end() && opts->is_array()) {
        for (const auto& o : *opts) {
          if (!o.is_object()) continue;
          auto num = o.find("number");
          if (num == o.end()) continue;
          std::string text;
          if (num->is_string()) text = num->get<std::string>();
          else if (num->is_number()) text = num->dump();
          else continue;
          if (text != chosen) continue;
          auto role = string_member(o, "role");
          if (role && (*role == "deny" || *role == "decline")) outcome = "declined";
          break;
        }
      }
    }
    return {outcome, "you"};
  }
  if (ask.state == "pending") return {"pending", "you"};
  if (ask.state == "auto") return {"auto_handled", "tivra"};
  return {"escalated", "you"};
}

std::optional<Decision> decision_from_ask(const tivra_ask_store::AskRecord& ask) {
  Decision d;
  const std::optional<double> ts = ask_time(ask.created_ts, ask.answered_ts);
  if (!ts) return std::nullopt;
  d.ts = *ts;
  auto [outcome, handled_by] = outcome_from_ask(ask);
  d.outcome = std::move(outcome);
  d.handled_by = std::move(handled_by);
  static const Json kEmpty = Json::object();
  const Json& f = ask.fields.is_object() ? ask.fields : kEmpty;
  if (auto h = string_member(f, "headline")) d.summary = *h;
  else if (auto s = string_member(f, "summary")) d.summary = *s;
  else d.summary = std::string(kMakeAChange);
  if (auto c = string_member(f, "command_preview")) d.command = c;
  else if (auto c2 = string_member(f, "command")) d.command = c2;
  d.tool = string_member(f, "tool");
  d.work_context = string_member(f, "work_context");
  d.id = ask.ask_id;
  d.from_log = false;
  return d;
}

TrendEntry trend_entry(const Decision& d) { return TrendEntry{d.ts, tally_of(d.outcome, d.handled_by)}; }

Json trend_30d(std::span<const TrendEntry> list, double now) {
  const std::int64_t today = whole_seconds(now) / 86400;
  std::vector<Counts> buckets(30);
  Counts total;
  for (const auto& d : list) {
    const std::int64_t day = whole_seconds(d.ts) / 86400;
    if (day < today - 29 || day > today) continue;
    count(d, buckets[static_cast<std::size_t>(day - (today - 29))], total);
  }
  Json days = Json::array();
  for (std::size_t i = 0; i < 30; ++i) {
    Json b = Json::object();
    b["date"] = day_label(today - 29 + static_cast<std::int64_t>(i));
    b["tivra"] = buckets[i].tivra;
    b["you"] = buckets[i].you;
    days.push_back(std::move(b));
  }
  Json headline = Json::object();
  headline["tivra_total"] = total.tivra;
  headline["you_total"] = total.you;
  headline["window_days"] = 30;
  Json j = Json::object();
  j["days"] = std::move(days);
  j["headline"] = std::move(headline);
  return j;
}

Json trend_banded(std::string_view timeframe, std::span<const TrendEntry> list, double now) {
  std::string_view t = tivra_base::utf8::trim(timeframe);
  std::string preset = "month";
  std::int64_t window = 2592000, band = 86400;
  if (t == "today") preset = "today", window = 86400, band = 600;
  else if (t == "week") preset = "week", window = 604800, band = 3600;
  else if (t == "year") preset = "year", window = 31536000, band = 0;

  const std::int64_t now_s = whole_seconds(now);
  std::vector<std::pair<std::string, std::string>> keys;  // key, label
  std::unordered_map<std::string, std::size_t> index;
  auto add = [&](std::string key, std::string label) {
    if (index.contains(key)) return;
    index.emplace(key, keys.size());
    keys.emplace_back(std::move(key), std::move(label));
  };
  std::function<std::string(double)> key_of;
  if (band > 0) {
    const std::int64_t s = whole_seconds(now - static_cast<double>(window));
    for (std::int64_t start = floor_div(s, band) * band; start <= now_s; start += band) {
      auto label = metrics::format_unix_iso8601(start);
      add(label, label);
    }
    key_of = [band](double ts) { return metrics::format_unix_iso8601(floor_div(whole_seconds(ts), band) * band); };
  } else if (preset == "month") {
    const std::int64_t first = floor_div(whole_seconds(now - static_cast<double>(window)), 86400);
    for (std::int64_t day = first; day <= floor_div(now_s, 86400); ++day) add(day_label(day), day_label(day));
    key_of = [](double ts) { return day_label(floor_div(whole_seconds(ts), 86400)); };
  } else {
    const auto c = metrics::civil_from_days(floor_div(now_s, 86400));
    for (int back = 11; back >= 0; --back) {
      std::int64_t y = c.year;
      int m = static_cast<int>(c.month) - back;
      while (m < 1) m += 12, --y;
      add(month_label(y, static_cast<unsigned>(m)),
          metrics::format_unix_iso8601(metrics::days_from_civil(y, m, 1) * 86400));
    }
    key_of = [](double ts) {
      auto d = metrics::civil_from_days(floor_div(whole_seconds(ts), 86400));
      return month_label(d.year, d.month);
    };
  }
  std::vector<Counts> buckets(keys.size());
  Counts total;
  for (const auto& d : list) {
    if (d.ts < now - static_cast<double>(window) || d.ts > now) continue;
    auto it = index.find(key_of(d.ts));
    if (it == index.end()) continue;
    count(d, buckets[it->second], total);
  }
  Json days = Json::array();
  for (std::size_t i = 0; i < keys.size(); ++i) {
    Json b = Json::object();
    b["date"] = keys[i].second;
    b["tivra"] = buckets[i].tivra;
    b["you"] = buckets[i].you;
    days.push_back(std::move(b));
  }
  Json headline = Json::object();
  headline["tivra_total"] = total.tivra;
  headline["you_total"] = total.you;
  headline["window_seconds"] = window;
  headline["band_seconds"] = band;
  headline["preset"] = preset;
  Json j = Json::object();
  j["preset"] = preset;
  j["days"] = std::move(days);
  j["headline"] = std::move(headline);
  return j;
}

namespace {

struct Lists {
  std::vector<TrendEntry> trend;
  std::vector<Decision> feed;
};

// The trend's and the feed's lists from what was read. Only the feed's few
// entries become full decisions; nothing when an ask among them cannot be
// read whole after all.
std::optional<Lists> build_lists(AskSide& asks, const LogSide& log) {
  Lists lists;
  {
    // The trend counts what it is given in any order.
    const auto values = merged_values(asks, log, kTrendLimit);
    auto add = [&](const Slim& m) {
      const auto& row = log_index::kVerdicts[m.outcome];
      lists.trend.push_back(TrendEntry{m.ts, tally_of(row.outcome, row.handled_by)});
    };
    if (values.size() <= kTrendLimit) {
      lists.trend.reserve(values.size());
      for (const auto& m : values) add(m);
    } else {
      const auto kept = newest_of(values, kTrendLimit, false);
      lists.trend.reserve(kept.size());
      for (auto i : kept) add(values[i]);
    }
  }
  const auto values = merged_values(asks, log, kFeedLimit);
  for (auto i : newest_of(values, kFeedLimit, true)) {
    const Slim& m = values[i];
    if (!m.from_log) {
      auto record = asks.snapshot->record(asks.entries[m.source].row);
      if (!record) return std::nullopt;
      auto d = decision_from_ask(*record);
      if (!d) return std::nullopt;
      lists.feed.push_back(std::move(*d));
    } else if (auto line = log.newest->line(m.source)) {
      if (auto d = decision_from_log_line(*line)) lists.feed.push_back(std::move(*d));
    }
  }
  return lists;
}

}  // namespace

Json feed_in(const fs::path& ask_store, const fs::path& decision_log, const Json& params, double now) {
  // Each source is read once; the feed and the trend are both built from
  // what was read.
  AskSide asks = read_asks(ask_store, kTrendLimit);
  const LogSide log = read_log(decision_log, kTrendLimit);
  auto lists = build_lists(asks, log);
  if (!lists) {
    // A store that fails part way reads as no asks at all.
    AskSide none;
    lists = build_lists(none, log);
  }
  asks.snapshot.reset();
  Json trend;
  std::optional<std::string> timeframe;
  if (params.is_object()) timeframe = string_member(params, "timeframe");
  if (timeframe && !tivra_base::utf8::trim(*timeframe).empty())
    trend = trend_banded(*timeframe, lists->trend, now);
  else
    trend = trend_30d(lists->trend, now);
  Json feed = Json::array();
  for (const auto& d : lists->feed) feed.push_back(d.to_wire());
  Json j = Json::object();
  j["count"] = lists->feed.size();
  j["error"] = nullptr;
  j["timestamp"] = iso_from_epoch(now);
  j["feed"] = std::move(feed);
  j["trend"] = std::move(trend);
  return j;
}

void read_log_ahead(const fs::path& decision_log) { (void)read_newest_kept(decision_log, kTrendLimit); }

void read_log_ahead() { read_log_ahead(decision_log_path()); }

Json feed(const Json& params) {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  double now = std::chrono::duration<double>(since).count();
  if (now < 0) now = 0;
  return feed_in(tivra_ask_store::db_path(), decision_log_path(), params, now);
}

}  // namespace rpc_engine::decisions
