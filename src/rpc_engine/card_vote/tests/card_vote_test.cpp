#include "rpc_engine/card_vote/card_vote.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "tivra_test/temp_dir.hpp"

namespace rpc_engine {
namespace {

namespace fs = std::filesystem;
using tivra_base::Json;

class CardVote : public ::testing::Test {
 protected:
  void SetUp() override {
    temp_dir_.emplace("vote");
    dir_ = temp_dir_->path();
    ::setenv("TIVRA_RIDE1_CONFIG_DIR", (dir_ / "gated").c_str(), 1);
  }
  void TearDown() override {
    ::unsetenv("TIVRA_RIDE1_CONFIG_DIR");
    temp_dir_.reset();
  }
  std::vector<Json> records() {
    std::vector<Json> out;
    std::ifstream in(dir_ / "gated" / "grandma-card-feedback.jsonl");
    for (std::string line; std::getline(in, line);) out.push_back(Json::parse(line));
    return out;
  }
  std::optional<tivra_test::TempDir> temp_dir_;
  fs::path dir_;
};

TEST_F(CardVote, RecordsTheVoteAsSent) {
  auto r = card_vote({{"decision_id", " d-1 "}, {"vote", "DOWN"}, {"share", true}, {"action", 5}, {"context", "ctx"}});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->dump(), R"({"ok":true,"recorded":true,"regression_candidate":true})");
  auto up = card_vote({{"decision_id", "d-2"}, {"vote", "Up"}, {"share", false}});
  ASSERT_TRUE(up);
  EXPECT_EQ((*up)["regression_candidate"], false);

  auto lines = records();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0]["decision_id"], " d-1 ");
  EXPECT_EQ(lines[0]["vote"], "DOWN");
  EXPECT_EQ(lines[0]["shared"], true);
  EXPECT_EQ(lines[0]["regression_candidate"], true);
  EXPECT_EQ(lines[0]["action"], nullptr) << "a number counts as absent";
  EXPECT_EQ(lines[0]["context"], "ctx");
  EXPECT_EQ(lines[1]["vote"], "Up");
}

TEST_F(CardVote, RefusalsInOrderWriteNothing) {
  struct Case {
    Json params;
    const char* text;
  };
  const Case cases[] = {
      {Json::array(), "card.vote needs a decision_id"},
      {{{"decision_id", "   "}, {"vote", "up"}, {"share", true}}, "card.vote needs a decision_id"},
      {{{"decision_id", 7}, {"vote", "up"}, {"share", true}}, "card.vote needs a decision_id"},
      {{{"decision_id", "d"}, {"vote", 1}, {"share", true}}, "card.vote needs a vote"},
      {{{"decision_id", "d"}, {"share", true}}, "card.vote needs a vote"},
      {{{"decision_id", "d"}, {"vote", "yes"}}, R"(vote must be "up" or "down")"},
      {{{"decision_id", "d"}, {"vote", ""}, {"share", true}}, R"(vote must be "up" or "down")"},
      {{{"decision_id", "d"}, {"vote", "up"}}, "card.vote needs a share flag"},
      {{{"decision_id", "d"}, {"vote", "up"}, {"share", "true"}}, "card.vote needs a share flag"},
  };
  for (const auto& c : cases) {
    auto r = card_vote(c.params);
    ASSERT_FALSE(r) << c.params.dump();
    EXPECT_EQ(r.error(), RpcError::bad_request(c.text)) << c.params.dump();
  }
  EXPECT_TRUE(records().empty());
}

TEST_F(CardVote, UnwritableRecordIsReportedAsNotRecorded) {
  { std::ofstream(dir_ / "blocker") << "a file where the folder should be"; }
  ::setenv("TIVRA_RIDE1_CONFIG_DIR", (dir_ / "blocker" / "gated").c_str(), 1);
  auto r = card_vote({{"decision_id", "d"}, {"vote", "down"}, {"share", false}});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->dump(), R"({"ok":true,"recorded":false,"regression_candidate":true})");
}

}  // namespace
}  // namespace rpc_engine
