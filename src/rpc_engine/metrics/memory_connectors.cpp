// "metrics.memoryHealth" (the agent's memory notes and the memory
// server's two stores, by their files) and "metrics.connectors" (which
// outside services this computer is set up for, by presence only).
#include <sys/stat.h>

#include <array>
#include <system_error>

#include "connectors/keychain.hpp"
#include "rpc_engine/metrics/metrics.hpp"
#include "rpc_engine/metrics/probe.hpp"
#include "rpc_engine/metrics/reports.hpp"
#include "rpc_engine/metrics/stamps.hpp"
#include "tivra_base/env.hpp"
#include "tivra_base/utf8.hpp"
#include "tivra_base/computer_word.hpp"

namespace rpc_engine::metrics {
namespace {

namespace fs = std::filesystem;

std::optional<std::int64_t> mtime_of(const fs::path& p, bool follow) {
  struct stat st {};
  if ((follow ? ::stat(p.c_str(), &st) : ::lstat(p.c_str(), &st)) != 0) return std::nullopt;
  return static_cast<std::int64_t>(st.st_mtime);
}

// Newest modification time of anything under the tree; nothing when no
// time was read.
std::optional<std::int64_t> newest_in_tree(const fs::path& root) {
  std::optional<std::int64_t> newest;
  std::vector<fs::path> stack{root};
  while (!stack.empty()) {
    fs::path dir = std::move(stack.back());
    stack.pop_back();
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
      std::error_code sec;
      auto st = it->symlink_status(sec);
      if (sec) continue;
      if (fs::is_directory(st)) {
        stack.push_back(it->path());
        continue;
      }
      if (auto t = mtime_of(it->path(), false); t && (!newest || *t > *newest)) newest = t;
    }
  }
  return newest;
}

std::optional<fs::path> find_memory_tree() {
  if (auto v = tivra_base::env_non_empty("TIVRA_MEMORY_DIR")) return fs::path(*v);
  auto projects = claude_projects_dir();
  if (!projects) return std::nullopt;
  std::optional<fs::path> best;
  std::optional<std::int64_t> best_time;
  std::error_code ec;
  for (fs::directory_iterator it(*projects, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path candidate = it->path() / "memory";
    std::error_code dec;
    if (!fs::is_directory(candidate, dec)) continue;
    auto t = newest_in_tree(candidate);
    if (t && (!best_time || *t > *best_time)) best = candidate, best_time = t;
  }
  return best;
}

std::optional<fs::path> store_path(const char* var, const char* relative) {
  if (auto v = tivra_base::env_non_empty(var)) return fs::path(*v);
  if (auto h = tivra_base::env_non_empty("HOME")) return fs::path(*h) / relative;
  return std::nullopt;
}

std::optional<std::uint64_t> regular_size(const std::optional<fs::path>& p) {
  if (!p) return std::nullopt;
  struct stat st {};
  if (::stat(p->c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return static_cast<std::uint64_t>(st.st_size);
}

Json size_json(const std::optional<std::uint64_t>& s) { return s ? Json(*s) : Json(nullptr); }

}  // namespace

Json memory_not_configured(std::int64_t now, std::string_view reason) {
  Json j = Json::object();
  j["available"] = true;
  j["configured"] = false;
  j["reason"] = std::string(reason);
  j["checked_at"] = format_unix_iso8601(now);
  j["as_of_epoch"] = now;
  j["as_of"] = format_unix_iso8601(now);
  return j;
}

Json memory_health() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  if (since.count() < 0) return memory_not_configured(0, "system clock unavailable");
  const std::int64_t now = std::chrono::duration_cast<std::chrono::seconds>(since).count();
  auto tree = find_memory_tree();
  const auto chroma = store_path("TIVRA_CHROMA_DB", "code/memory_server_data/chroma/chroma.sqlite3");
  const auto fts = store_path("TIVRA_FTS_DB", "code/memory_server_data/fts.db");
  std::error_code ec;
  if (!tree || !fs::is_directory(*tree, ec))
    return memory_not_configured(now, "No Claude memory tree is configured on this " TIVRA_COMPUTER ".");
  std::int64_t topics = 0;
  std::optional<std::int64_t> newest;
  for (fs::directory_iterator it(*tree / "topics", ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().extension() != ".md") continue;
    ++topics;
    if (auto t = mtime_of(it->path(), true); t && (!newest || *t > *newest)) newest = t;
  }
  Json age = nullptr;
  if (newest) age = std::max<std::int64_t>(0, now - *newest);
  const auto chroma_size = regular_size(chroma);
  const auto fts_size = regular_size(fts);
  const bool chroma_ok = chroma_size && *chroma_size > 0;
  const bool fts_ok = fts_size && *fts_size > 0;
  Json total = nullptr;
  if (chroma_size || fts_size) total = chroma_size.value_or(0) + fts_size.value_or(0);
  Json j = Json::object();
  j["available"] = true;
  j["configured"] = true;
  j["memory_dir"] = path_text(*tree);
  j["topic_count"] = topics;
  j["freshest_topic_age_sec"] = age;
  j["chroma_reachable"] = chroma_ok;
  j["chroma_size_bytes"] = size_json(chroma_size);
  j["fts_reachable"] = fts_ok;
  j["fts_size_bytes"] = size_json(fts_size);
  j["things_remembered"] = topics;
  j["keyword_search_ok"] = fts_ok;
  j["semantic_search_ok"] = chroma_ok;
  j["memory_size_bytes"] = total;
  j["last_updated_age_sec"] = age;
  j["checked_at"] = format_unix_iso8601(now);
  j["as_of_epoch"] = now;
  j["as_of"] = format_unix_iso8601(now);
  return j;
}

std::string memory_health_rollup(const Json& report) {
  if (!report.is_object() || report.value("configured", Json(false)) != Json(true)) return "green";
  std::array<std::optional<std::string>, 2> colours;
  const char* keys[] = {"fts_reachable", "chroma_reachable"};
  for (std::size_t i = 0; i < 2; ++i) {
    auto it = report.find(keys[i]);
    if (it != report.end() && it->is_boolean()) colours[i] = it->get<bool>() ? "green" : "red";
  }
  return rollup(colours);
}

Json connector_status(std::string_view name, std::string_view kind, std::string_view source) {
  bool ok = false;
  std::string_view pass = "Connected", fail = "Not set up";
  if (kind == "file") {
    struct stat st {};
    const std::string path(source);
    ok = ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0;
  } else if (kind == "cmd_gh") {
    pass = "Signed in";
    fail = "Not signed in";
    auto probe = run_probe_full();
    ok = probe && probe->success;
  } else if (kind == "keychain") {
    pass = "Key set";
    auto value = connectors::keychain::read_generic_password_inner(source, std::nullopt);
    // The value is only tested and dropped at once.
    ok = value && !tivra_base::utf8::trim(*value).empty();
  }
  Json j = Json::object();
  j["name"] = std::string(name);
  j["status"] = ok ? "connected" : "not_set_up";
  j["detail"] = std::string(ok ? pass : fail);
  return j;
}

Json connectors() {
  const std::int64_t now = now_unix();
  fs::path base;
  if (auto h = tivra_base::env_non_empty("HOME")) base = *h;
  const std::string google = path_text(base / "code/pardlet/google_token.json");
  const std::string slack = path_text(base / "code/pardlet/slack_token.json");
  struct Entry {
    const char* name;
    const char* kind;
    std::string source;
  };
  const Entry entries[] = {
      {"google", "file", google},
      {"github", "cmd_gh", ""},
      {"slack", "file", slack},
      {"ChatGPT", "keychain", "TIVRA_OPENAI_API_KEY"},
      {"Gemini", "keychain", "TIVRA_GEMINI_API_KEY"},
      {"Perplexity", "keychain", "TIVRA_PERPLEXITY_API_KEY"},
  };
  Json list = Json::array();
  std::int64_t connected = 0, attention = 0, not_set_up = 0;
  for (const auto& e : entries) {
    Json entry = connector_status(e.name, e.kind, e.source);
    const auto& status = entry["status"].get_ref<const std::string&>();
    if (status == "connected") ++connected;
    else if (status == "error" || status == "needs_attention") ++attention;
    else if (status == "not_set_up") ++not_set_up;
    list.push_back(std::move(entry));
  }
  Json j = Json::object();
  j["available"] = true;
  j["connectors"] = std::move(list);
  j["connected_count"] = connected;
  j["attention_count"] = attention;
  j["not_set_up_count"] = not_set_up;
  j["checked_at"] = format_unix_iso8601(now);
  return j;
}

}  // namespace rpc_engine::metrics
