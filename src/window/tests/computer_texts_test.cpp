// The texts that name the computer say "computer" in this (non-macOS)
// build, spelled the same wherever a text is compared with another.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "connectors/flow_error.hpp"
#include "power/power.hpp"
#include "tivra_base/computer_word.hpp"
#include "tivra_card_prose/prose.hpp"
#include "tivra_risk_classifier/classify.hpp"

#ifndef __APPLE__
namespace {

TEST(ComputerTexts, LinuxTextsSayComputer) {
  EXPECT_EQ(tivra_base::kComputerWord, "computer");
  struct Row {
    std::string shown, expected;
  } rows[] = {
      {app_state::safe_connector_err("Google", connectors::flows::config_error("unset")),
       "Google isn't set up on this computer yet."},
      {std::string(tivra_card_prose::prose::kGenericHeadlines.front()), "Run a command on your computer"},
      {tivra_risk_classifier::classify_bash("make -j4", std::string_view("/tmp")).intent,
       "Run a command on your computer"},
  };
  for (const auto& row : rows) EXPECT_EQ(row.shown, row.expected);

  // The generic headlines the writer refuses are the ones the classifier
  // gives and the card server checks: all three say "computer".
  for (auto headline : tivra_card_prose::prose::kGenericHeadlines) {
    EXPECT_EQ(std::string(headline).find("Mac"), std::string::npos) << headline;
    EXPECT_NE(std::string(headline).find("your computer"), std::string::npos) << headline;
  }
  const auto advice = power::recommendation_from_pmset("");
  EXPECT_NE(advice.detail.find("\"Keep my computer awake for Tivra\""), std::string::npos) << advice.detail;
  EXPECT_EQ(advice.detail.find("Mac"), std::string::npos) << advice.detail;
}

}  // namespace
#endif
