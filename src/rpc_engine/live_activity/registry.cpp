#include "rpc_engine/live_activity/registry.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "app_state/paths.hpp"
#include "rpc_engine/terminal/tmux.hpp"
#include "tivra_base/files.hpp"
#include "tivra_base/log.hpp"
#include "tivra_base/utf8.hpp"

namespace rpc_engine::live_activity {

namespace {

constexpr const char* kKeys[] = {"start_token", "activity_update_token", "session_label", "bundle_id"};

std::optional<std::string>* field(ActivityTokens& t, int i) {
  switch (i) {
    case 0: return &t.start_token;
    case 1: return &t.activity_update_token;
    case 2: return &t.session_label;
    default: return &t.bundle_id;
  }
}

const std::string* record_text_member(const Json& j, const char* key) {
  if (!j.is_object()) return nullptr;
  auto it = j.find(key);
  if (it == j.end() || !it->is_string()) return nullptr;
  return &it->get_ref<const std::string&>();
}

bool blank(const std::string& s) { return tivra_base::utf8::trim(s).empty(); }

std::vector<std::pair<std::string, ActivityTokens>> read_file(const std::filesystem::path& file) {
  std::vector<std::pair<std::string, ActivityTokens>> out;
  auto text = tivra_base::read_file(file, 16u << 20);
  if (!text) return out;
  Json j = Json::parse(*text, nullptr, false);
  if (j.is_discarded() || !j.is_object() || !j.contains("activities") || !j["activities"].is_object()) return out;
  for (const auto& [pair_id, rec] : j["activities"].items()) {
    if (!rec.is_object()) continue;
    ActivityTokens t;
    for (int i = 0; i < 4; ++i)
      if (const std::string* v = record_text_member(rec, kKeys[i])) *field(t, i) = *v;
    out.emplace_back(pair_id, std::move(t));
  }
  return out;
}

}  // namespace

std::filesystem::path token_file_path() {
  if (const char* v = std::getenv("TIVRA_LA_TOKEN_FILE")) return v;
  return app_state::data_dir_for_db() / "live_activity_tokens.json";
}

Registry::Registry(std::filesystem::path file) : file_(std::move(file)), records_(read_file(file_)) {}

ActivityTokens Registry::register_tokens(const std::string& pair_id, const std::string& method, const Json& params) {
  std::lock_guard lock(mutex_);
  auto it = std::find_if(records_.begin(), records_.end(), [&](const auto& r) { return r.first == pair_id; });
  if (it == records_.end()) {
    records_.emplace_back(pair_id, ActivityTokens{});
    it = std::prev(records_.end());
  }
  ActivityTokens& rec = it->second;

  const std::string* token = record_text_member(params, "token");
  if (!token) token = record_text_member(params, "pushToken");
  if (token) (method == "liveActivity.startToken" ? rec.start_token : rec.activity_update_token) = *token;

  const std::string* label = nullptr;
  if (params.is_object() && params.contains("attributes")) label = record_text_member(params["attributes"], "sessionLabel");
  if (!label) label = record_text_member(params, "sessionLabel");
  if (label && !blank(*label)) rec.session_label = *label;

  const std::string* bundle = record_text_member(params, "bundle_id");
  if (!bundle) bundle = record_text_member(params, "bundleId");
  rec.bundle_id = bundle && !blank(*bundle) ? *bundle : std::string(kDefaultBundleId);

  persist();
  return rec;
}

std::vector<std::pair<std::string, ActivityTokens>> Registry::all_registered() const {
  std::lock_guard lock(mutex_);
  return records_;
}

void Registry::evict_update_token(const std::string& pair_id, const std::string& token) {
  std::lock_guard lock(mutex_);
  for (auto& [id, rec] : records_) {
    if (id != pair_id || !rec.activity_update_token || *rec.activity_update_token != token) continue;
    rec.activity_update_token.reset();
    tivra_base::logf("[tivra-la] evicted dead activity_update_token for pair {} (relay reported failed:1)",
                     pair_id.substr(0, 8));
    persist();
    return;
  }
}

void Registry::keep_only(const std::optional<std::string>& paired) {
  std::lock_guard lock(mutex_);
  const auto dropped = std::erase_if(records_, [&](const auto& r) {
    if (paired && r.first == *paired) return false;
    tivra_base::logf("[tivra-la] dropped the live-activity registration of pair {}: not the phone paired now",
                     r.first.substr(0, 8));
    return true;
  });
  if (dropped > 0) persist();
}

void Registry::persist() const {
  (void)tivra_base::create_dirs(file_.parent_path());
  Json activities = Json::object();
  for (const auto& [id, rec] : records_) {
    Json r = Json::object();
    ActivityTokens copy = rec;
    for (int i = 0; i < 4; ++i)
      if (auto* v = field(copy, i); v->has_value()) r[kKeys[i]] = **v;
    activities[id] = std::move(r);
  }
  Json doc = Json::object();
  doc["activities"] = std::move(activities);
  std::string text;
  try {
    text = doc.dump(2);
  } catch (const std::exception& e) {
    tivra_base::logf("[tivra-la] failed to serialise LA token store: {}", e.what());
    return;
  }
  // A 0600 temp file beside the target, synced and renamed over it: the
  // tokens are never readable by others, and a crash leaves the old file
  // or the new one, never half of one.
  if (auto written = tivra_base::atomic_write_file(file_, text, 0600); !written)
    tivra_base::logf("[tivra-la] failed to persist LA token store: {}", written.error().text);
}

Registry& registry() {
  // Never destroyed: the watcher thread may still tick while the process
  // exits.
  static Registry* r = new Registry(token_file_path());
  return *r;
}

namespace {

// Per-pane when the trimmed label is "<session>-<digits>".
std::optional<std::string> per_pane_label(const ActivityTokens& t) {
  if (!t.session_label) return std::nullopt;
  std::string label(tivra_base::utf8::trim(*t.session_label));
  const std::string prefix = terminal::session() + "-";
  if (label.size() <= prefix.size() || label.compare(0, prefix.size(), prefix) != 0) return std::nullopt;
  for (std::size_t i = prefix.size(); i < label.size(); ++i)
    if (label[i] < '0' || label[i] > '9') return std::nullopt;
  return label;
}

}  // namespace

bool is_aggregate(const ActivityTokens& tokens) { return !per_pane_label(tokens); }

bool drives_pane(const ActivityTokens& tokens, std::string_view pane_key) {
  auto label = per_pane_label(tokens);
  return !label || *label == pane_key;
}

}  // namespace rpc_engine::live_activity
