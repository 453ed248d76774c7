#include "rpc_engine/decisions/feed.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <functional>
#include <unordered_map>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "rpc_engine/decisions/indexed_map.hpp"
#include "rpc_engine/metrics/json_scan.hpp"
#include "rpc_engine/metrics/line_reader.hpp"
#include "rpc_engine/metrics/stamps.hpp"
#include "tivra_ask_store/queries.hpp"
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

// A decimal real ("1700000000.5", "1e9"), else an ISO-8601 stamp.
std::optional<double> time_from_text(std::string_view raw) {
  std::string_view t = tivra_base::utf8::trim(raw);
  if (t.empty()) return std::nullopt;
  std::string s(t);
  char* end = nullptr;
  errno = 0;
  const double v = std::strtod(s.c_str(), &end);
  const bool hexish = s.find_first_of("xX") != std::string::npos;
  const bool word = s.find_first_of("iInN") != std::string::npos;  // inf / nan are not times
  if (end == s.c_str() + s.size() && !hexish && !word) return v;
  if (auto iso = metrics::parse_iso8601_to_unix(t)) return static_cast<double>(*iso);
  return std::nullopt;
}

struct VerdictRow {
  std::string_view verdict, outcome, handled_by;
};
constexpr VerdictRow kVerdicts[] = {
    {"carded", "pending", "you"},           {"escalated", "escalated", "you"},
    {"auto_approved", "auto_handled", "tivra"}, {"sent_for_rework", "needs_revision", "tivra"},
    {"approved_by_user", "approved", "you"}, {"declined_by_user", "declined", "you"},
};

std::optional<std::string> string_member(const Json& obj, const char* key) {
  if (!obj.is_object()) return std::nullopt;
  auto it = obj.find(key);
  if (it == obj.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

void merge(indexed_map::IndexedMap<Decision>& map, Decision n) {
  Decision* o = map.find(n.id);
  if (!o) {
    std::string key = n.id;
    map.insert(key, std::move(n));
    return;
  }
  bool replace;
  if (n.from_log != o->from_log)
    replace = n.from_log;  // the log's word wins over the ask's
  else
    replace = (o->outcome == "pending" && n.outcome != "pending") || n.ts > o->ts;
  if (replace) *o = std::move(n);
}

void sort_newest_first(std::vector<Decision>& v) {
  std::stable_sort(v.begin(), v.end(), [](const Decision& a, const Decision& b) { return a.ts > b.ts; });
}

struct Counts {
  std::int64_t tivra = 0, you = 0;
};

void count(const Decision& d, Counts& bucket, Counts& total) {
  if (d.handled_by == "tivra" && d.outcome == "auto_handled") {
    ++bucket.tivra;
    ++total.tivra;
  } else if (d.handled_by == "you" && (d.outcome == "approved" || d.outcome == "declined")) {
    ++bucket.you;
    ++total.you;
  }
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
  Decision d;
  d.from_log = true;
  if (!raw[0]) return std::nullopt;
  std::int64_t whole = 0;
  const std::string_view ts_raw = *raw[0];
  if (auto [next, ec] = std::from_chars(ts_raw.data(), ts_raw.data() + ts_raw.size(), whole);
      ec == std::errc() && next == ts_raw.data() + ts_raw.size()) {
    d.ts = static_cast<double>(whole);  // the hook's plain integer seconds
  } else if (auto n = scan::as_number(ts_raw)) {
    d.ts = *n;
  } else if (auto s = scan::as_string(*raw[0])) {
    auto t = time_from_text(*s);
    if (!t) return std::nullopt;
    d.ts = *t;
  } else {
    return std::nullopt;
  }
  if (!raw[1]) return std::nullopt;
  const VerdictRow* row = nullptr;
  const std::string_view v = *raw[1];
  if (v.size() >= 2 && v.front() == '"' && v.find('\\') == std::string_view::npos) {
    for (const auto& r : kVerdicts)
      if (r.verdict == v.substr(1, v.size() - 2)) row = &r;
  } else if (auto decoded = scan::as_string(v)) {
    for (const auto& r : kVerdicts)
      if (r.verdict == *decoded) row = &r;
  }
  if (!row) return std::nullopt;
  const std::string_view verdict = row->verdict;
  d.outcome = row->outcome;
  d.handled_by = row->handled_by;
  std::optional<std::string> id = raw[2] ? scan::as_string(*raw[2]) : std::nullopt;
  d.id = id && !id->empty() ? std::move(*id) : fmt::format("log:{:.6f}:{}", d.ts, verdict);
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
  std::optional<double> ts;
  if (ask.answered_ts && !tivra_base::utf8::trim(*ask.answered_ts).empty()) ts = time_from_text(*ask.answered_ts);
  if (!ts) ts = time_from_text(ask.created_ts);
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

Sources read_sources(const fs::path& ask_store, const fs::path& decision_log, std::size_t ask_limit) {
  Sources s;
  if (auto asks = tivra_ask_store::read_for_feed(ask_store, static_cast<std::int64_t>(ask_limit))) {
    for (const auto& a : *asks)
      if (auto d = decision_from_ask(a)) s.asks.push_back(std::move(*d));
  }
  std::vector<Decision> log;
  auto read = metrics::for_each_line(decision_log, [&](std::string_view line) {
    std::string_view t = metrics::trim_line(line);
    if (t.empty()) return;
    if (auto d = decision_from_log_line(t)) log.push_back(std::move(*d));
  });
  if (read == metrics::LineRead::Done) {
    // Newest first once, ties in file order; only the newest kTrendLimit
    // can reach any list.
    std::vector<std::uint32_t> order(log.size());
    for (std::uint32_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(),
                     [&](std::uint32_t a, std::uint32_t b) { return log[a].ts > log[b].ts; });
    if (order.size() > kTrendLimit) order.resize(kTrendLimit);
    s.log.reserve(order.size());
    for (auto i : order) s.log.push_back(std::move(log[i]));
  }
  return s;
}

std::vector<Decision> build_feed(const Sources& sources, std::size_t limit) {
  indexed_map::IndexedMap<Decision> map;
  // The asks come newest first from the store, so its first `limit` rows
  // are what a query with that limit would give.
  const std::size_t asks = std::min(limit, sources.asks.size());
  for (std::size_t i = 0; i < asks; ++i) merge(map, sources.asks[i]);
  // The log is already newest first (ties in file order).
  const std::size_t logs = std::min(limit, sources.log.size());
  for (std::size_t i = 0; i < logs; ++i) merge(map, sources.log[i]);
  auto values = std::move(map).into_values();
  sort_newest_first(values);
  if (values.size() > limit) values.resize(limit);
  return values;
}

Json trend_30d(const std::vector<Decision>& list, double now) {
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

Json trend_banded(std::string_view timeframe, const std::vector<Decision>& list, double now) {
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

Json feed_in(const fs::path& ask_store, const fs::path& decision_log, const Json& params, double now) {
  // Each source is read once; the feed and the trend are both built from
  // what was read.
  const Sources sources = read_sources(ask_store, decision_log, kTrendLimit);
  const auto feed_list = build_feed(sources, kFeedLimit);
  const auto trend_list = build_feed(sources, kTrendLimit);
  Json trend;
  std::optional<std::string> timeframe;
  if (params.is_object()) timeframe = string_member(params, "timeframe");
  if (timeframe && !tivra_base::utf8::trim(*timeframe).empty())
    trend = trend_banded(*timeframe, trend_list, now);
  else
    trend = trend_30d(trend_list, now);
  Json feed = Json::array();
  for (const auto& d : feed_list) feed.push_back(d.to_wire());
  Json j = Json::object();
  j["count"] = feed_list.size();
  j["error"] = nullptr;
  j["timestamp"] = iso_from_epoch(now);
  j["feed"] = std::move(feed);
  j["trend"] = std::move(trend);
  return j;
}

Json feed(const Json& params) {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  double now = std::chrono::duration<double>(since).count();
  if (now < 0) now = 0;
  return feed_in(tivra_ask_store::db_path(), decision_log_path(), params, now);
}

}  // namespace rpc_engine::decisions
