#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "tivra_ask_store/envelope.hpp"
#include "tivra_ask_store/record.hpp"

namespace {

namespace fs = std::filesystem;
using namespace tivra_ask_store;
using namespace tivra_ask_store::envelope;
using tivra_base::Json;

fs::path golden_dir() { return fs::path(TIVRA_SOURCE_DIR) / "components/tivra_ask_store/tests/golden"; }

// Compares the envelope's JSON, pretty-printed, byte for byte with the
// golden file. TIVRA_UPDATE_GOLDEN=1 rewrites the file instead.
void expect_golden(const AskRecord& record, const std::string& name) {
  std::string actual = tivra_base::dump_pretty(record.to_envelope().to_json(), 2) + "\n";
  fs::path file = golden_dir() / name;
  if (const char* u = std::getenv("TIVRA_UPDATE_GOLDEN"); u && std::string(u) == "1") {
    std::ofstream(file, std::ios::binary) << actual;
    return;
  }
  std::ifstream in(file, std::ios::binary);
  ASSERT_TRUE(in) << "missing golden file " << file;
  std::stringstream expected;
  expected << in.rdbuf();
  EXPECT_EQ(actual, expected.str()) << name;
}

AskRecord base_record(std::string source, Json fields) {
  AskRecord r;
  r.ask_id = "ask-0123456789ab4def8123456789abcdef";
  r.source = std::move(source);
  r.tmux_session = "tivra";
  r.tmux_window_id = "@3";
  r.window_index = 2;
  r.gate_key = "9f2c";
  r.state = "pending";
  r.created_ts = "2026-03-01T09:05:07+00:00";
  r.fields = std::move(fields);
  r.blocking = 1;
  return r;
}

Json hook_fields() {
  return Json::parse(R"({
    "tool": "Bash", "command_preview": "rm -rf build/", "description": "  ", "tier": "T3",
    "risk_class": "destructive", "headline": "Claude wants to delete the build folder",
    "work_context": "Claude is cleaning up before a fresh build.", "why_gated": " ",
    "if_approved": "The build folder is removed.", "if_denied": "Nothing changes.",
    "reversibility_claim": "Rebuildable", "reversibility_basis": "The build can be run again.",
    "the_other_side": "",
    "reviewers": [{"name": "safety", "verdict": "ok", "summary": ""}, {"name": "", "verdict": "x", "summary": "y"},
                  {"name": "depth", "verdict": 3, "summary": "z"}, "junk"],
    "options": [{"number": 1, "label": "Yes", "role": "approve"},
                {"number": 2, "label": "Yes, and don't ask again", "synthetic": true},
                {"number": 3, "label": "No, always ask"},
                {"number": 4.0, "label": "float number"}, {"number": "5", "label": "text number"},
                {"number": 6, "label": ""}, {"number": 7, "label": "Tell Claude", "role": ""}],
    "gate_key_extra": "carried but unread"
  })");
}

TEST(EnvelopeGolden, HookCard) { expect_golden(base_record("hook", hook_fields()), "hook_card.json"); }

TEST(EnvelopeGolden, NativeCard) {
  Json fields = Json::parse(R"({
    "tool": " harness ", "tier": "", "headline": "Claude is asking in the terminal", "why_gated": "   ",
    "command_preview": "ignored for native cards", "reviewers": [{"name": "a", "verdict": "b", "summary": "c"}],
    "options": [{"number": 1, "label": "Yes"}, {"number": 2, "label": "No, and tell Claude what to do differently"}]
  })");
  expect_golden(base_record("terminal_prompt", fields), "native_card.json");
}

TEST(EnvelopeGolden, AnsweredAsk) {
  AskRecord r = base_record("hook", hook_fields());
  r.state = "answered";
  r.answered_option = 1;
  r.answered_by = "vek";
  r.answered_ts = "2026-03-01T09:06:00+00:00";
  r.resolved_ts = "2026-03-01T09:06:00+00:00";
  expect_golden(r, "answered_ask.json");
}

TEST(EnvelopeGolden, ResolvedAsk) {
  AskRecord r = base_record("code_review", Json::parse(R"({"headline": "Review finished"})"));
  r.state = "resolved";
  r.answered_option = 2;  // a stored option shows no answer unless the state is "answered"
  r.resolved_ts = "2026-03-01T09:07:00+00:00";
  expect_golden(r, "resolved_ask.json");
}

TEST(Envelope, AnsweredAndResolvedMembersFollowState) {
  AskRecord r = base_record("hook", Json::object());
  r.state = "answered";  // no answered option stored
  Json j = r.to_envelope().to_json();
  EXPECT_TRUE(j["answered"].is_null());
  EXPECT_EQ(j.size(), 12u);
  r.resolved_ts = "   ";
  EXPECT_FALSE(r.to_envelope().to_json().contains("resolved"));
  r.resolved_ts = "2026-03-01T09:07:00+00:00";
  j = r.to_envelope().to_json();
  EXPECT_EQ(j.size(), 14u);
  EXPECT_EQ(j["resolved"], true);
  // Defaults of a hook card without tool, tier and risk class.
  EXPECT_EQ(j["action"]["tool"], "Bash");
  EXPECT_EQ(j["action"]["tier"], "T3");
  EXPECT_EQ(j["action"]["risk_class"], "neutral");
  EXPECT_FALSE(j["context"].contains("the_other_side"));
  // Fields that are not an object (unreadable column) count as empty.
  r.fields = nullptr;
  EXPECT_EQ(r.to_envelope().to_json()["context"]["headline"], "");
}

TEST(Envelope, ReversibilityNeedsBothTexts) {
  AskRecord r = base_record("hook", Json{{"reversibility_claim", "Undoable"}, {"reversibility_basis", " "}});
  EXPECT_TRUE(r.to_envelope().to_json()["context"]["reversibility"].is_null());
}

TEST(OptionRole, Vocabulary) {
  const std::pair<const char*, const char*> cases[] = {
      {"Yes", "approve"},
      {"  OK  ", "approve"},
      {"okay", "approve"},
      {"yesterday", "approve"},
      {"allowance", "approve"},
      {"Proceed", "approve"},
      {"o", "custom"},
      {"y", "custom"},
      {"", "custom"},
      {"Maybe later", "custom"},
      {"Yes, and don't ask again", "approve_always"},
      {"Yes, allow for the rest of the session", "approve_always"},
      {"Always allow", "approve_always"},
      {"dont ask again", "approve_always"},
      {"No, and tell Claude what to do differently", "deny"},
      {"Stop", "deny"},
      {"Cancel", "deny"},
      {"none", "deny"},
      {"not now", "deny"},
      {"stopwatch", "deny"},
      // Refusals stay refusals even when they mention "always" or "don't ask".
      {"No, always ask", "deny"},
      {"Deny always", "deny"},
      {"Reject, and don't ask again", "deny"},
      {"Cancel for the rest of the session", "deny"},
      {"  STOP ALWAYS", "deny"},
      // Full Unicode lower case before the tests.
      {"ÝES", "custom"},
      {"YES ÉTÉ", "approve"},
  };
  for (const auto& [label, role] : cases) EXPECT_EQ(classify_option_role(label), role) << "label: " << label;
}

TEST(PromptId, DecimalKeysStandForThemselvesOthersAreHashed) {
  EXPECT_EQ(v1_prompt_id_for_window("42"), 42);
  EXPECT_EQ(v1_prompt_id_for_window("+7"), 7);
  EXPECT_EQ(v1_prompt_id_for_window(""), 1);
  EXPECT_EQ(v1_prompt_id_for_window("abc"), 697908791);
  for (const char* key : {"0", "-5", "99999999999999999999", "ask-0123456789ab4def8123456789abcdef"}) {
    auto id = v1_prompt_id_for_window(key);
    EXPECT_GE(id, 1) << key;
    EXPECT_LE(id, 2147483648LL) << key;
  }
}

TEST(Sha1, KnownDigests) {
  EXPECT_EQ(sha1::sha1_hex(""), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
  EXPECT_EQ(sha1::sha1_hex("abc"), "a9993e364706816aba3e25717850c26c9cd0d89d");
  EXPECT_EQ(sha1::sha1_hex("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
            "84983e441c3bd26ebaae4aa1f95129e5e54670f1");
  EXPECT_EQ(sha1::sha1_hex(std::string(1000000, 'a')), "34aa973cd4c4daa4f61eeb2bdbad27316534016f");
}

}  // namespace
