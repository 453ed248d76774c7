#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "tivra_hook/decision_log.hpp"
#include "tivra_test/temp_dir.hpp"

namespace tivra_ride1_hook {
namespace {

using tivra_base::Json;

RiskView risk(std::string label, std::string klass, std::string blast, std::string rev, std::string target = "") {
  return RiskView{std::move(label), std::move(klass), std::move(blast), std::move(target), std::move(rev)};
}

TEST(DecisionRecord, FieldsFollowTierAndRisk) {
  Json input = *tivra_base::parse_json(R"({"command":"ls","cwd":"  /srv/app  "})");
  const struct {
    int tier;
    RiskView risk;
    const char* klass;
    const char* trust;
    const char* reversibility;
    const char* blast;
  } cases[] = {
      {0, risk("a", "read-only", "none", "This can be undone."), "A", "own", "reversible", "low"},
      {1, risk("a", "read-only", "single repo", "This can't be undone."), "H", "na", "irreversible", "low"},
      {2, risk("a", "external", "whole system", ""), "I", "na", "irreversible", "high"},
      {3, risk("a", "external", "external recipient", ""), "F", "na", "irreversible", "high"},
      {3, risk("a", "destructive", "single file", ""), "E", "na", "irreversible", "low"},
      {3, risk("a", "read-only", "none", ""), "G", "na", "irreversible", "low"},
  };
  for (const auto& c : cases) {
    auto r = decision_record("Bash", input, c.risk, c.tier, "auto", "auto_ran");
    EXPECT_EQ(r.klass, c.klass);
    EXPECT_EQ(r.trust, c.trust);
    EXPECT_EQ(r.reversibility, c.reversibility);
    EXPECT_EQ(r.blast, c.blast);
    EXPECT_EQ(r.workspace_path, "/srv/app");
    EXPECT_EQ(r.source, "hook");
  }
  auto r = decision_record("Bash", input, risk(std::string(200, 'x'), "", "", ""), 0, "auto", "auto_ran");
  EXPECT_EQ(r.summary.size(), 160u);
  EXPECT_EQ(decision_record("Bash", input, risk("   ", "", "", ""), 0, "d", "o").summary, "Use Bash");
}

TEST(DecisionRecord, VerdictsAndLineFormat) {
  EXPECT_EQ(decision_log::verdict_for_outcome("carded_pending"), "carded");
  EXPECT_EQ(decision_log::verdict_for_outcome("auto_ran"), "auto_approved");
  EXPECT_EQ(decision_log::verdict_for_outcome("approved"), "approved_by_user");
  EXPECT_EQ(decision_log::verdict_for_outcome("declined"), "declined_by_user");
  EXPECT_EQ(decision_log::verdict_for_outcome("ks05_spawn_blocked"), "escalated");

  decision_log::DecisionRecord rec;
  rec.ts = 5;
  rec.summary = "say \"hi\"\nthen / caf\u00e9";
  const std::string line = rec.to_line();
  EXPECT_EQ(line.find('\n'), std::string::npos);
  EXPECT_NE(line.find("caf\u00e9"), std::string::npos);
  EXPECT_NE(line.find("then / "), std::string::npos);
  EXPECT_EQ(line.substr(0, 20), R"({"ts":5,"tool":"","s)");
  EXPECT_EQ((*tivra_base::parse_json(line))["summary"], rec.summary);
}

TEST(DecisionLog, ModeWordAndAppend) {
  const tivra_test::TempDir scratch("declog");
  const std::filesystem::path& dir = scratch.path();
  const struct {
    const char* content;
    const char* word;
  } cases[] = {{R"({"mode":"full_auto"})", "auto"}, {R"({"mode":"standard"})", "standard"},
               {R"({"mode":"STANDARD"})", "assisted"}, {R"({"mode":3})", "assisted"}, {"", "assisted"}};
  int i = 0;
  for (const auto& c : cases) {
    auto p = dir / ("mode" + std::to_string(i++) + ".json");
    std::ofstream(p) << c.content;
    EXPECT_EQ(decision_log::decision_log_mode_at(p), c.word) << c.content;
  }
  EXPECT_EQ(decision_log::decision_log_mode_at(dir / "missing.json"), "assisted");

  const auto log = dir / "nested" / ".claude" / "tivra_decisions.jsonl";
  decision_log::DecisionRecord rec;
  EXPECT_TRUE(decision_log::append_to(rec, log));
  EXPECT_TRUE(decision_log::append_to(rec, log));
  EXPECT_FALSE(decision_log::append_to(rec, std::nullopt));
  std::ifstream in(log);
  std::string a, b, c;
  std::getline(in, a);
  std::getline(in, b);
  EXPECT_EQ(a, rec.to_line());
  EXPECT_EQ(b, rec.to_line());
  EXPECT_FALSE(std::getline(in, c));
}

}  // namespace
}  // namespace tivra_ride1_hook
