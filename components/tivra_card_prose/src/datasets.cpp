#include "tivra_card_prose/datasets.hpp"

#include "tivra_base/env.hpp"
#include "tivra_base/files.hpp"
#include "tivra_base/secret_text.hpp"
#include "tivra_base/utf8.hpp"
#include "tivra_card_prose/config_dir.hpp"
#include "tivra_context_brief/context_brief.hpp"
#include "tivra_vocab/time.hpp"

namespace tivra_card_prose::prose {
namespace {

namespace fs = std::filesystem;
using tivra_base::Json;

std::optional<fs::path> default_path(std::string_view file) {
  if (auto dir = tivra_card_prose::ride1_config_dir()) return *dir / file;
  if (auto dir = tivra_base::env_non_empty("CLAUDE_CONFIG_DIR")) return fs::path(*dir) / file;
  if (auto home = tivra_base::env_get("HOME")) return fs::path(*home) / ".claude" / file;
  return std::nullopt;
}

// A shared record's texts lose their paths and tier codes, and their
// secrets first, while each text still has its lines (scrub_context): a
// key's body is known by the line it begins on, which the prose's joined
// words no longer show.
Json prose_json(const CardProse& p, bool scrub) {
  auto f = [scrub](const std::string& s) { return scrub ? tivra_context_brief::scrub_context(s) : s; };
  Json o = Json::object();
  o["headline"] = f(p.headline);
  o["work_context"] = f(p.work_context);
  o["why_gated"] = f(p.why_gated);
  o["the_other_side"] = f(p.the_other_side);
  return o;
}

Json string_array(const std::vector<std::string>& items) {
  Json a = Json::array();
  for (const auto& s : items) a.push_back(s);
  return a;
}

// Every text of a record less its secrets: the action, its choices and
// the prose may quote a command that carried one.
void scrub_dataset_texts(Json& value) {
  if (value.is_string()) value = tivra_base::scrub_secrets(value.get<std::string>());
  else if (value.is_structured())
    for (auto& item : value) scrub_dataset_texts(item);
}

// False when no folder resolves or the line could not be written whole.
bool append_to(const std::optional<fs::path>& given, std::string_view file, Json record) {
  auto path = given ? given : default_path(file);
  if (!path) return false;
  scrub_dataset_texts(record);
  // append_line writes the whole line in one O_APPEND write, so records of
  // concurrent writers (both programs) do not interleave.
  return tivra_base::append_line(*path, tivra_base::dump_compact(record), 0600, true).has_value();
}

}  // namespace

std::optional<fs::path> dataset_log_path() { return default_path(kDatasetFile); }
std::optional<fs::path> failure_log_path() { return default_path(kFailuresFile); }
std::optional<fs::path> feedback_log_path() { return default_path(kFeedbackFile); }

Json attempt_to_json(const AttemptRecord& a) {
  Json o = Json::object();
  o["attempt"] = a.attempt;
  o["verdict"] = a.verdict;
  if (a.reason) o["reason"] = *a.reason;
  return o;
}

void append_failure_log(const fs::path& path, const Json& value) { (void)append_to(path, "", value); }

void append_dataset_record(const std::optional<fs::path>& path, std::string_view action, std::string_view tool_name,
                           const std::vector<std::string>& options, const CardProse& prose, std::string_view verdict,
                           std::string_view brief_text) {
  Json r = Json::object();
  r["ts"] = tivra_vocab::now_iso();
  r["verdict"] = std::string(verdict);
  r["action"] = tivra_context_brief::scrub_context(action);
  r["tool_name"] = std::string(tool_name);
  r["options"] = string_array(options);
  r["context_brief"] = std::string(brief_text);
  r["prose"] = prose_json(prose, true);
  (void)append_to(path, kDatasetFile, std::move(r));
}

void log_failure(const std::optional<fs::path>& path, std::string_view action, const std::vector<std::string>& options,
                 const CardProse& prose, const std::vector<AttemptRecord>& attempts, std::string_view outcome) {
  Json r = Json::object();
  r["ts"] = tivra_vocab::now_iso();
  r["outcome"] = std::string(outcome);
  r["action"] = std::string(action);
  r["options"] = string_array(options);
  r["attempts"] = attempts.size();
  r["prose"] = prose_json(prose, false);
  Json v = Json::array();
  for (const auto& a : attempts) v.push_back(attempt_to_json(a));
  r["verdicts"] = v;
  (void)append_to(path, kFailuresFile, std::move(r));
}

bool append_feedback_record(const std::optional<fs::path>& path, std::string_view decision_id, std::string_view vote,
                            bool shared, const std::optional<std::string>& action,
                            const std::optional<std::string>& context) {
  Json r = Json::object();
  r["ts"] = tivra_vocab::now_iso();
  r["decision_id"] = std::string(decision_id);
  r["vote"] = std::string(vote);
  r["shared"] = shared;
  r["regression_candidate"] = tivra_base::utf8::iequals_ascii(vote, "down");
  r["action"] = action ? Json(tivra_context_brief::scrub_context(*action)) : Json(nullptr);
  r["context"] = context ? Json(tivra_context_brief::scrub_context(*context)) : Json(nullptr);
  return append_to(path, kFeedbackFile, std::move(r));
}

}  // namespace tivra_card_prose::prose
