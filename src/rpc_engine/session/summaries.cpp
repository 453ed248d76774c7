// The summary of one transcript for "session.list". A transcript can run to
// many megabytes, nearly all of it tool output: each line is checked by the
// strict scanner, which hands back only the members a summary reads and
// steps over long strings without building them. Summaries are kept per
// file as it was (size, modification time, inode), so a listing reads only
// the transcripts that changed since the last one.
#include <sys/stat.h>

#include <ctime>
#include <map>
#include <mutex>

#include <fmt/format.h>

#include "rpc_engine/metrics/json_scan.hpp"
#include "rpc_engine/metrics/line_reader.hpp"
#include "rpc_engine/session/session.hpp"
#include "tivra_base/utf8.hpp"

namespace rpc_engine::session {
namespace fs = std::filesystem;

namespace {

namespace sum_scan = metrics::json_scan;

struct SummaryFileStamp {
  std::uint64_t dev = 0, ino = 0, size = 0;
  std::int64_t mtime_s = 0;
  long mtime_ns = 0;
  auto operator<=>(const SummaryFileStamp&) const = default;
};

std::optional<SummaryFileStamp> summary_stamp_of(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return SummaryFileStamp{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
                          static_cast<std::uint64_t>(st.st_size), static_cast<std::int64_t>(st.st_mtim.tv_sec),
                          st.st_mtim.tv_nsec};
}

std::string summary_iso_utc(std::int64_t seconds) {
  if (seconds < 0) return "";
  std::time_t secs = static_cast<std::time_t>(seconds);
  std::tm tm{};
  if (!::gmtime_r(&secs, &tm)) return "";
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                     tm.tm_min, tm.tm_sec);
}

std::string summary_utf8_or_empty(const std::string& text) { return tivra_base::utf8::is_valid(text) ? text : ""; }

bool summary_flag_set(const std::optional<std::string_view>& raw) { return raw && *raw == "true"; }

// The "type" of a content block, and its "text" when asked.
struct ContentBlock {
  std::optional<std::string> type;
  std::optional<std::string_view> text;
};
ContentBlock content_block_of(std::string_view raw) {
  static constexpr std::string_view kKeys[] = {"type", "text"};
  std::optional<std::string_view> found[2];
  if (raw.empty() || raw.front() != '{' || !sum_scan::scan_object(raw, kKeys, found)) return {};
  ContentBlock block;
  if (found[0]) block.type = sum_scan::as_string(*found[0]);
  block.text = found[1];
  return block;
}

std::optional<std::string> summary_turn_text(std::string_view text) {
  auto trimmed = tivra_base::utf8::trim(text);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

// The same turns user_turn_text and assistant_turn_text give, from the raw
// "message"."content" value.
std::optional<std::string> scanned_user_turn(std::string_view content) {
  if (!content.empty() && content.front() == '"') {
    auto text = sum_scan::as_string(content);
    return text ? summary_turn_text(*text) : std::nullopt;
  }
  if (content.empty() || content.front() != '[') return std::nullopt;
  bool tool_result = false;
  std::optional<std::string> first_text;
  sum_scan::for_each_element(content, [&](std::string_view raw) {
    ContentBlock block = content_block_of(raw);
    if (block.type == std::optional<std::string>("tool_result")) {
      tool_result = true;
      return false;
    }
    if (!first_text && block.type == std::optional<std::string>("text"))
      first_text = block.text ? sum_scan::as_string(*block.text).value_or("") : std::string();
    return true;
  });
  if (tool_result) return std::nullopt;
  return summary_turn_text(first_text.value_or(""));
}

bool scanned_assistant_turn(std::string_view content) {
  if (!content.empty() && content.front() == '"') {
    auto text = sum_scan::as_string(content);
    return text && summary_turn_text(*text);
  }
  if (content.empty() || content.front() != '[') return false;
  // Blocks joined by line feeds and trimmed hold text exactly when one of
  // them does.
  bool any = false;
  sum_scan::for_each_element(content, [&](std::string_view raw) {
    ContentBlock block = content_block_of(raw);
    if (block.type != std::optional<std::string>("text") || !block.text) return true;
    if (auto text = sum_scan::as_string(*block.text); text && !tivra_base::utf8::trim(*text).empty()) any = true;
    return !any;
  });
  return any;
}

std::optional<Json> summarise_stamped(const fs::path& path, const SummaryFileStamp& stamp) {
  static constexpr std::string_view kKeys[] = {"type", "isSidechain", "isMeta", "summary", "message"};
  static constexpr std::string_view kMessageKeys[] = {"content"};
  std::int64_t count = 0;
  std::optional<std::string> first_message;
  std::optional<std::string> summary;
  const auto read = metrics::for_each_line(path, [&](std::string_view raw_line) {
    const std::string_view line = metrics::trim_line(raw_line);
    if (line.empty() || line.front() != '{') return;
    std::optional<std::string_view> found[5];
    std::optional<std::string_view> message[1];
    const sum_scan::Nested nested{4, kMessageKeys, message};
    if (!sum_scan::scan_object(line, kKeys, found, nested) || !found[0]) return;
    auto type = sum_scan::as_string(*found[0]);
    if (!type) return;
    const bool has_content = found[4] && sum_scan::is_object(*found[4]) && message[0];
    if (*type == "assistant") {
      if (has_content && scanned_assistant_turn(*message[0])) ++count;
    } else if (*type == "summary") {
      if (!summary && found[3]) {
        if (auto text = sum_scan::as_string(*found[3])) {
          auto trimmed = tivra_base::utf8::trim(*text);
          if (!trimmed.empty()) summary = truncate_chars(trimmed, kPreviewChars);
        }
      }
    } else if (*type == "user") {
      if (summary_flag_set(found[1]) || summary_flag_set(found[2]) || !has_content) return;
      if (auto turn = scanned_user_turn(*message[0])) {
        ++count;
        if (!first_message) first_message = truncate_chars(*turn, kPreviewChars);
      }
    }
  });
  if (read != metrics::LineRead::Done) return std::nullopt;

  Json out = Json::object();
  out["id"] = summary_utf8_or_empty(path.stem().string());
  out["filename"] = summary_utf8_or_empty(path.filename().string());
  out["date"] = summary_iso_utc(stamp.mtime_s);
  out["first_message"] = first_message.value_or("");
  out["message_count"] = count;
  out["size_bytes"] = stamp.size;
  if (summary) out["summary"] = *summary;
  return out;
}

struct KeptSummary {
  SummaryFileStamp stamp;
  std::optional<Json> summary;
};

std::mutex g_summaries_mu;
std::map<fs::path, KeptSummary>& kept_summaries() {
  static auto* kept = new std::map<fs::path, KeptSummary>();
  return *kept;
}

}  // namespace

std::optional<Json> summarise_session(const fs::path& path) {
  auto stamp = summary_stamp_of(path);
  if (!stamp) return std::nullopt;
  return summarise_stamped(path, *stamp);
}

std::vector<std::optional<Json>> summaries_of(const std::vector<fs::path>& paths) {
  std::vector<std::optional<Json>> out;
  std::map<fs::path, KeptSummary> now_kept;
  for (const auto& path : paths) {
    auto stamp = summary_stamp_of(path);
    if (!stamp) {
      out.emplace_back();
      continue;
    }
    std::optional<KeptSummary> earlier;
    {
      std::lock_guard guard(g_summaries_mu);
      if (auto it = kept_summaries().find(path); it != kept_summaries().end() && it->second.stamp == *stamp)
        earlier = it->second;
    }
    KeptSummary kept = earlier ? std::move(*earlier) : KeptSummary{*stamp, summarise_stamped(path, *stamp)};
    out.push_back(kept.summary);
    now_kept.insert_or_assign(path, std::move(kept));
  }
  // Only the files of this listing are kept: the cache never outgrows one
  // answer, and a file that left the listing is read afresh if it returns.
  std::lock_guard guard(g_summaries_mu);
  kept_summaries() = std::move(now_kept);
  return out;
}

}  // namespace rpc_engine::session
