#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/time.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "rpc_engine/session/session.hpp"
#include "tivra_test/temp_dir.hpp"

namespace rpc_engine::session {
namespace {

namespace fs = std::filesystem;

class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::optional<std::string>& value) : name_(name) {
    if (const char* old = ::getenv(name)) old_ = old;
    if (value) ::setenv(name, value->c_str(), 1);
    else ::unsetenv(name);
  }
  ~ScopedEnv() {
    if (old_) ::setenv(name_, old_->c_str(), 1);
    else ::unsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

Json user(Json content, bool meta = false, bool sidechain = false) {
  Json e = {{"type", "user"}, {"message", {{"role", "user"}, {"content", std::move(content)}}}};
  if (meta) e["isMeta"] = true;
  if (sidechain) e["isSidechain"] = true;
  return e;
}
Json assistant(Json content, bool sidechain = false) {
  Json e = {{"type", "assistant"}, {"message", {{"content", std::move(content)}}}};
  if (sidechain) e["isSidechain"] = true;
  return e;
}

class Sessions : public ::testing::Test {
 protected:
  void SetUp() override {
    temp_dir_.emplace("sessions");
    root_ = temp_dir_->path();
    projects_ = root_ / "projects";
    fs::create_directories(projects_ / "-Users-me-proj");
    config_.emplace("TIVRA_RIDE1_CONFIG_DIR", (root_ / "gated").string());
    projects_env_.emplace("TIVRA_CLAUDE_PROJECTS_DIR", projects_.string());
  }
  void TearDown() override { temp_dir_.reset(); }

  fs::path write(const std::string& id, const std::vector<std::string>& lines, std::int64_t mtime = 1'750'000'000,
                 const std::string& sub = "-Users-me-proj") {
    fs::path p = projects_ / sub / (id + ".jsonl");
    fs::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary);
    for (const auto& l : lines) out << l << '\n';
    out.close();
    struct timeval times[2] = {{mtime, 0}, {mtime, 0}};
    ::utimes(p.c_str(), times);
    return p;
  }

  std::optional<tivra_test::TempDir> temp_dir_;
  fs::path root_, projects_;
  std::optional<ScopedEnv> config_, projects_env_;
};

TEST_F(Sessions, SixtyTranscriptsListFiftyNewestFirstWithOneLogLine) {
  for (int i = 0; i < 60; ++i)
    write("s" + std::to_string(i), {user("prompt " + std::to_string(i)).dump()}, 1'700'000'000 + i * 60,
          i % 2 ? "-a" : "-b/nested");
  testing::internal::CaptureStderr();
  Json list = session_list();
  auto log = testing::internal::GetCapturedStderr();
  ASSERT_EQ(list["sessions"].size(), 50u);
  EXPECT_EQ(list["total"], 50);
  EXPECT_EQ(list.begin().key(), "sessions");
  EXPECT_EQ(list["sessions"][0]["id"], "s59");
  EXPECT_EQ(list["sessions"][49]["id"], "s10");
  EXPECT_NE(log.find("[session.list] 60 transcripts on disk under " + projects_.string() +
                     " \u2014 truncating to the 50 most recent."),
            std::string::npos)
      << log;
}

TEST_F(Sessions, SummaryFollowsTheTurnRules) {
  const std::string long_prompt(401, 'p');
  auto path = write("abc",
                    {
                        Json{{"type", "summary"}, {"summary", "   "}}.dump(),
                        user(Json::array({{{"type", "tool_result"}, {"content", "x"}}})).dump(),
                        user("meta words", true).dump(),
                        user("side words", false, true).dump(),
                        "{not json",
                        "",
                        user(Json::array({{{"type", "text"}, {"text", "  " + long_prompt + " "}}})).dump(),
                        assistant(Json::array({{{"type", "text"}, {"text", "a"}},
                                               {{"type", "tool_use"}, {"name", "Bash"}},
                                               {{"type", "text"}, {"text", "b"}}}),
                                  true)
                            .dump(),
                        Json{{"type", "summary"}, {"summary", " Fixed the build "}}.dump(),
                        Json{{"type", 7}, {"message", {{"content", "no"}}}}.dump(),
                    },
                    1'749'027'907);  // 2025-06-04T09:05:07Z
  auto summary = summarise_session(path);
  ASSERT_TRUE(summary);
  EXPECT_EQ(summary->dump(), Json({{"id", "abc"},
                                   {"filename", "abc.jsonl"},
                                   {"date", "2025-06-04T09:05:07Z"},
                                   {"first_message", long_prompt.substr(0, 400) + "\u2026"},
                                   {"message_count", 2},
                                   {"size_bytes", fs::file_size(path)},
                                   {"summary", "Fixed the build"}})
                                 .dump());

  auto detail = session_detail({{"id", "  abc  "}});
  ASSERT_TRUE(detail);
  EXPECT_EQ((*detail)["session_id"], "abc");
  EXPECT_EQ((*detail)["message_count"], 2);
  EXPECT_EQ((*detail)["messages"][0]["text"], long_prompt) << "whole in the detail";
  EXPECT_EQ((*detail)["messages"][1], (Json{{"type", "assistant"}, {"text", "a\nb"}}));
}

// The summary reads the same turns as the detail, whatever the entries hold
// around them: escapes, a tool result after a text block, blank or
// non-string texts, a repeated member (the last counts), an entry that is
// valid JSON only up to a stray byte.
TEST_F(Sessions, SummaryAgreesWithTheDetailOnAwkwardEntries) {
  auto path = write("odd", {
                               user(Json::array({{{"type", "text"}, {"text", "look"}}, {{"type", "tool_result"}}})).dump(),
                               user(Json::array({{{"type", "image"}}, {{"type", "text"}, {"text", 5}}})).dump(),
                               R"({"type":"user","message":{"content":"first \"quoted\" \u00e9"}})",
                               R"({"type":"user","message":{"content":"gone"},"message":{"content":"kept"}})",
                               R"({"type":"user","message":{"content":"broken"}} x)",
                               assistant(Json::array({{{"type", "text"}, {"text", " "}}, {{"type", "text"}, {"text", 3}}})).dump(),
                               assistant("  plain  ").dump(),
                               R"({"type":"user","isMeta":false,"isSidechain":"true","message":{"content":"flags"}})",
                           });
  auto summary = summarise_session(path);
  auto detail = session_detail({{"id", "odd"}});
  ASSERT_TRUE(summary && detail);
  EXPECT_EQ((*summary)["first_message"], "first \"quoted\" \u00e9");
  EXPECT_EQ((*summary)["message_count"], (*detail)["message_count"]);
  EXPECT_EQ((*summary)["message_count"], 4) << (*detail).dump();
}

// A listing reads again only what changed: a transcript that grew, or one
// rewritten in place, gives its new summary at once.
TEST_F(Sessions, AListingFollowsTranscriptsThatChange) {
  auto path = write("grows", {user("one").dump()}, 1'750'000'000);
  EXPECT_EQ(session_list()["sessions"][0]["message_count"], 1);
  EXPECT_EQ(session_list()["sessions"][0]["message_count"], 1);
  {
    std::ofstream out(path, std::ios::app);
    out << assistant("two").dump() << "\n";
  }
  EXPECT_EQ(session_list()["sessions"][0]["message_count"], 2);
  write("grows", {user("ONE").dump(), assistant("owt").dump()}, 1'750'000'100);  // same size, new time
  auto listed = session_list();
  EXPECT_EQ(listed["sessions"][0]["first_message"], "ONE");
  EXPECT_EQ(listed["sessions"][0]["date"], "2025-06-15T15:08:20Z");
}

TEST_F(Sessions, OnlySummariesGiveNoFirstMessage) {
  auto path = write("only", {Json{{"type", "summary"}, {"summary", "s"}}.dump()});
  auto summary = summarise_session(path);
  ASSERT_TRUE(summary);
  EXPECT_EQ((*summary)["first_message"], "");
  EXPECT_EQ((*summary)["message_count"], 0);
}

TEST_F(Sessions, DetailLimitsAndErrors) {
  std::vector<std::string> lines;
  for (int i = 0; i < 2500; ++i) lines.push_back(user("turn " + std::to_string(i)).dump());
  write("many", lines);
  auto detail = session_detail({{"id", "many"}});
  ASSERT_TRUE(detail);
  EXPECT_EQ((*detail)["message_count"], 2000);
  EXPECT_EQ((*detail)["messages"].size(), 2000u);

  for (const Json& params : {Json::object(), Json{{"id", "   "}}, Json{{"id", 3}}, Json(nullptr)})
    EXPECT_EQ(session_detail(params).error(), RpcError::bad_request("session.detail needs an id"));
  EXPECT_EQ(session_detail({{"id", "MANY"}}).error(), RpcError::bad_request("no session with id MANY"));

  // A transcript whose one line is not UTF-8 has no message to show, in the
  // detail or in the list.
  write("bad", {std::string("{\"type\":\"user\",\"message\":{\"content\":\"\xff\xfe\"}}")});
  auto bad = session_detail({{"id", "bad"}});
  ASSERT_TRUE(bad);
  EXPECT_EQ((*bad)["messages"], Json::array());
  Json list = session_list();
  EXPECT_EQ(list["total"], 2);
  for (const auto& s : list["sessions"]) {
    if (s["id"] == "bad") {
      EXPECT_EQ(s["message_count"], 0);
    }
  }
}

TEST_F(Sessions, NoProjectsFolder) {
  ScopedEnv gone("TIVRA_CLAUDE_PROJECTS_DIR", (root_ / "missing").string());
  EXPECT_EQ(session_list().dump(), R"({"sessions":[],"total":0})");
  ScopedEnv none("TIVRA_CLAUDE_PROJECTS_DIR", std::nullopt);
  ScopedEnv home("HOME", std::nullopt);
  EXPECT_EQ(session_detail({{"id", "x"}}).error(), RpcError::internal("no Claude session archive dir resolvable"));
}

TEST_F(Sessions, GatedProjectsFolderWinsWhenItExists) {
  fs::create_directories(root_ / "gated" / "projects" / "p");
  std::ofstream(root_ / "gated" / "projects" / "p" / "g1.jsonl") << user("hi").dump() << "\n";
  Json list = session_list();
  ASSERT_EQ(list["total"], 1);
  EXPECT_EQ(list["sessions"][0]["id"], "g1");
}

TEST(SessionText, TruncateCountsCharacters) {
  EXPECT_EQ(truncate_chars("\u00e9\u00e9\u00e9", 3), "\u00e9\u00e9\u00e9");
  EXPECT_EQ(truncate_chars("\u00e9\u00e9\u00e9\u00e9", 3), "\u00e9\u00e9\u00e9\u2026");
}

}  // namespace
}  // namespace rpc_engine::session
