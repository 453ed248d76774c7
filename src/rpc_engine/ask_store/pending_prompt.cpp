#include "rpc_engine/ask_store/pending_prompt.hpp"

#include "tivra_ask_store/envelope.hpp"
#include "tivra_ask_store/json_fields.hpp"
#include "tivra_base/utf8.hpp"

namespace rpc_engine::ask_store::pending_prompt {

namespace {

using tivra_base::Json;
namespace jf = tivra_ask_store::json_fields;

Json non_blank_or_null(const std::optional<std::string>& text) {
  if (!text || tivra_ask_store::envelope::is_blank(*text)) return nullptr;
  return *text;
}

// Stored asks carry the risk class in either spelling ("read-only" from the
// classifier, "read" from cards written elsewhere); both map to the phone's word.
Json risk_word(const Json& fields) {
  auto raw = jf::string_member(fields, "risk_class");
  std::string_view rc = raw ? tivra_base::utf8::trim(*raw) : std::string_view{};
  if (rc.empty()) return nullptr;
  if (rc == "external") return "external";
  if (rc == "read-only" || rc == "read") return "read";
  if (rc == "write-local" || rc == "write_local") return "write_local";
  if (rc == "destructive") return "destructive";
  return "neutral";
}

}  // namespace

Json build_pending_prompt(const tivra_ask_store::AskRecord& record) {
  const Json& fields = record.fields;
  Json options = Json::array();
  if (const Json* items = jf::array_member(fields, "options")) {
    for (const Json& item : *items) {
      if (!item.is_object()) continue;
      auto number = jf::i64_member(item, "number");
      if (!number) continue;
      Json o = Json::object();
      o["number"] = *number;
      o["label"] = jf::string_member(item, "label").value_or("");
      o["risk"] = "neutral";
      o["description"] = "";
      options.push_back(std::move(o));
    }
  }

  std::string tool = "Bash";
  if (fields.is_object() && fields.contains("tool")) tool = jf::string_member(fields, "tool").value_or("");

  Json view = Json::object();
  view["schema_version"] = "v1";
  view["prompt_type"] = "permission";
  view["prompt_id"] = tivra_ask_store::envelope::v1_prompt_id_for_window(record.ask_id);
  view["options"] = std::move(options);
  view["tool_name"] = non_blank_or_null(tool);
  view["intent"] = non_blank_or_null(jf::string_member(fields, "headline"));
  view["risk"] = risk_word(fields);
  view["blast_radius"] = nullptr;
  view["command_preview"] = non_blank_or_null(jf::string_member(fields, "command_preview"));
  view["whats_at_stake"] = nullptr;
  view["why"] = nullptr;
  view["safer_alternative"] = nullptr;
  view["if_denied"] = nullptr;
  view["reviewer_verdict"] = nullptr;
  view["ask"] = record.to_envelope().to_json();
  return view;
}

}  // namespace rpc_engine::ask_store::pending_prompt
