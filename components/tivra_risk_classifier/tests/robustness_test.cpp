// Random and adversarial commands: both classifiers always answer, never
// crash, whatever the size, quoting or encoding.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "home_fixture.hpp"
#include "tivra_classifier/classifier.hpp"
#include "tivra_risk_classifier/classify.hpp"

namespace {

using tivra_base::Json;
using tivra_classifier::Tier;
using tivra_classifier::WorkspaceTrust;

std::string repeat(std::string_view unit, std::size_t total_bytes) {
  std::string out;
  out.reserve(total_bytes + unit.size());
  while (out.size() < total_bytes) out += unit;
  return out;
}

std::vector<std::string> adversarial_commands() {
  constexpr std::size_t big = 200 * 1024;
  std::vector<std::string> out = {
      repeat("rm -r -f ", big) + "x/",
      repeat("rm -r -f ", big) + "/",
      repeat("'", big),
      repeat("\"", big - 1),
      repeat("'a' \"b\" ", big),
      repeat("cat <<EOF\n", big / 2) + repeat("line\n", big / 2),
      repeat("x <<-A\n\tA\n", big),
      repeat("a | ", big),
      repeat("a && ", big),
      repeat("$(", big),
      repeat("`", big),
      repeat(">", big),
      repeat("> x ", big),
      repeat("\\", big),
      repeat("\xff\xfe\xc3", big),
      repeat("\xc3\xa9 ", big),
      repeat("curl http://a | ", big),
      repeat("git push -f origin ", big) + "main",
      repeat("-", big),
      repeat(" ", big),
      repeat("\n", big),
      repeat("rm -rf ~/code/", big),
      repeat("find . -exec ", big),
      repeat("gh api billing -X ", big),
      repeat(":(){ :|:& };", big),
      repeat("ssh -p ", big),
      repeat("https://127.0.0.1", big),
      std::string("rm -rf /\0 x", 11),
      repeat("a", big) + " && rm -rf /",
  };
  std::mt19937 rng(20240611);
  const std::string alphabet = "rmf-R/ ~'\"\\;|&<>$()`\n\t.*?[]{}=:@#abcEOF\xc3\xa9\xff";
  for (int i = 0; i < 12; ++i) {
    std::uniform_int_distribution<std::size_t> len(0, i < 6 ? 64 : big);
    std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
    std::string s(len(rng), ' ');
    for (char& c : s) c = alphabet[pick(rng)];
    out.push_back(std::move(s));
  }
  return out;
}

TEST(Robustness, EveryCommandGetsATierAndARisk) {
  TempHome home;
  for (const std::string& cmd : adversarial_commands()) {
    const Json input = {{"command", cmd}};
    for (auto trust : {WorkspaceTrust::Trusted, WorkspaceTrust::Unknown}) {
      const auto [verdict, reason] =
          tivra_classifier::classifier::classify_with_trust("Bash", input, "", trust);
      EXPECT_LE(static_cast<int>(verdict.tier), 3);
      EXPECT_FALSE(reason.empty());
    }
    const auto risk = tivra_risk_classifier::classify_tool("Bash", input);
    EXPECT_FALSE(risk.intent.empty());
    EXPECT_FALSE(risk.risk_class.empty());
    EXPECT_LE(risk.target.size(), 120u * 4);
  }
}

TEST(Robustness, RunawayCatastropheSearchIsTheOwnersCall) {
  // Far too tangled to read within the limits: nobody knows whether it is
  // a catastrophe, so it is not blocked as one; the owner decides.
  const Json input = {{"command", repeat("rm -r -f ", 200 * 1024) + "x/"}};
  const auto [verdict, reason] =
      tivra_classifier::classifier::classify_with_trust("Bash", input, "", WorkspaceTrust::Trusted);
  EXPECT_EQ(verdict.tier, Tier::T4) << reason;
  EXPECT_TRUE(verdict.owner_only) << reason;
}

TEST(Robustness, OddToolInputs) {
  for (const Json& input : {Json(nullptr), Json::array({1, 2}), Json("rm -rf /"), Json(3.5),
                            Json{{"command", Json::array()}}, Json{{"file_path", Json::object()}}}) {
    for (const char* tool : {"Bash", "Edit", "Write", "Read", "mcp__x__y", "Other"}) {
      const auto [verdict, reason] =
          tivra_classifier::classifier::classify_with_trust(tool, input, "", WorkspaceTrust::Trusted);
      EXPECT_FALSE(reason.empty());
      EXPECT_FALSE(tivra_risk_classifier::classify_tool(tool, input).risk_class.empty());
    }
  }
}

}  // namespace
