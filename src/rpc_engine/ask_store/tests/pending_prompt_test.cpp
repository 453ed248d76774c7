#include <gtest/gtest.h>

#include "rpc_engine/ask_store/pending_prompt.hpp"
#include "tivra_ask_store/envelope.hpp"

namespace {

using rpc_engine::ask_store::pending_prompt::build_pending_prompt;
using tivra_ask_store::AskRecord;
using tivra_base::Json;

AskRecord record(Json fields) {
  AskRecord r;
  r.ask_id = "ask-0123456789ab4def8123456789abcdef";
  r.source = "hook";
  r.tmux_session = "tivra";
  r.tmux_window_id = "@1";
  r.window_index = 1;
  r.gate_key = "g";
  r.state = "pending";
  r.created_ts = "2026-03-01T09:05:07+00:00";
  r.fields = std::move(fields);
  r.blocking = 1;
  return r;
}

TEST(PendingPrompt, KeysOptionsAndEnvelope) {
  Json view = build_pending_prompt(record(Json::parse(R"({
    "headline": "  Delete the build folder ", "command_preview": " ",
    "options": [{"number": 1, "label": "Yes"}, {"number": 2}, {"label": "No number"}, {"number": 1.5, "label": "x"}]
  })")));
  std::vector<std::string> keys;
  for (auto it = view.begin(); it != view.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"schema_version", "prompt_type", "prompt_id", "options", "tool_name",
                                            "intent", "risk", "blast_radius", "command_preview", "whats_at_stake",
                                            "why", "safer_alternative", "if_denied", "reviewer_verdict", "ask"}));
  EXPECT_EQ(tivra_base::dump_compact(view["options"]),
            R"([{"number":1,"label":"Yes","risk":"neutral","description":""},)"
            R"({"number":2,"label":"","risk":"neutral","description":""}])");
  EXPECT_EQ(view["prompt_id"], tivra_ask_store::envelope::v1_prompt_id_for_window(
                                   "ask-0123456789ab4def8123456789abcdef"));
  EXPECT_EQ(view["tool_name"], "Bash");  // no "tool" key
  EXPECT_EQ(view["intent"], "  Delete the build folder ");
  EXPECT_TRUE(view["command_preview"].is_null());
  EXPECT_TRUE(view["risk"].is_null());
  EXPECT_EQ(view["ask"]["schema_version"], "ask-v1");
  EXPECT_EQ(view["ask"]["options"].size(), 1u);  // the envelope drops the unlabelled option
}

TEST(PendingPrompt, ToolText) {
  EXPECT_TRUE(build_pending_prompt(record(Json{{"tool", 5}}))["tool_name"].is_null());
  EXPECT_TRUE(build_pending_prompt(record(Json{{"tool", "  "}}))["tool_name"].is_null());
  EXPECT_EQ(build_pending_prompt(record(Json{{"tool", "Edit"}}))["tool_name"], "Edit");
}

TEST(PendingPrompt, RiskWordsFromEitherSpelling) {
  const std::pair<Json, Json> cases[] = {
      {"read-only", "read"},       {"read", "read"},
      {" write-local ", "write_local"}, {"write_local", "write_local"},
      {"destructive", "destructive"}, {"external", "external"},
      {"unknown", "neutral"},      {"Read-only", "neutral"},
      {"", nullptr},               {7, nullptr},
  };
  for (const auto& [risk_class, word] : cases)
    EXPECT_EQ(build_pending_prompt(record(Json{{"risk_class", risk_class}}))["risk"], word) << risk_class;
}

}  // namespace
