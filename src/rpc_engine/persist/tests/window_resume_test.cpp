#include <gtest/gtest.h>

#include <fstream>

#include "rpc_engine/persist/window_resume.hpp"
#include "rpc_engine/tab_title/transcript_choice.hpp"
#include "setup_clock/test_support.hpp"

namespace rpc_engine::persist {
namespace {

namespace fs = std::filesystem;

constexpr const char* kServer = "4242.1700000000";

class WindowResume : public ::testing::Test {
 protected:
  void SetUp() override {
    box_.env.set("TIVRA_RIDE1_CONFIG_DIR", gated().string());
    box_.env.set("TIVRA_CLAUDE_PROJECTS_DIR", (box_.home() / ".claude/projects").string());
    fs::create_directories(folder());
  }
  fs::path gated() const { return box_.home() / "gated"; }
  // ~/code/my_app as the agent names it.
  fs::path folder() const { return gated() / "projects" / "-w-code-my-app"; }
  // A transcript with a user prompt, `age_s` seconds old.
  fs::path transcript(const std::string& id, int age_s) const {
    const fs::path p = folder() / (id + ".jsonl");
    std::ofstream(p) << "{\"type\":\"user\",\"message\":{\"content\":\"work\"}}\n";
    fs::last_write_time(p, fs::file_time_type::clock::now() - std::chrono::seconds(age_s));
    return p;
  }
  void map(const std::string& json) const { std::ofstream(gated() / "tivra-pane-sessions.json") << json; }
  static std::string entry(const std::string& window, const fs::path& transcript, const std::string& server) {
    return "\"" + window + "\":{\"transcript_path\":\"" + transcript.string() + "\",\"server\":\"" + server + "\"}";
  }

  setup_test::SetupSandbox box_;
};

const std::string kA = "aaaaaaaa-0000-0000-0000-00000000000a";
const std::string kB = "bbbbbbbb-0000-0000-0000-00000000000b";
const std::string kC = "cccccccc-0000-0000-0000-00000000000c";

// Two tabs in one folder: each resumes the conversation its window holds,
// never the folder's newest for both.
TEST_F(WindowResume, EachWindowKeepsItsOwnSessionFromTheMap) {
  const auto a = transcript(kA, 300), b = transcript(kB, 200);
  transcript(kC, 10);  // the newest, nobody's
  map("{" + entry("@1", a, kServer) + "," + entry("@2", b, kServer) + "}");
  const std::vector<ResumeSeat> seats{{"/w/code/my_app", tab_title::WindowKey{"@2", kServer}},
                                      {"/w/code/my_app", tab_title::WindowKey{"@1", kServer}},
                                      {"/w/code/my_app", std::nullopt}};
  EXPECT_EQ(resume_ids_for(seats), (std::vector<std::optional<std::string>>{kB, kA, kC}));
}

// What the map says counts only for its own server, its own folder and an
// uncontested transcript; a window without a usable entry takes the newest
// session no other window owns, and no two windows get the same one.
TEST_F(WindowResume, WithoutAUsableEntryTheNewestUnownedSession) {
  const auto a = transcript(kA, 300), b = transcript(kB, 200);
  transcript(kC, 100);
  const fs::path elsewhere = gated() / "projects" / "-w-other" / (kC + ".jsonl");
  fs::create_directories(elsewhere.parent_path());
  std::ofstream(elsewhere) << "{\"type\":\"user\"}\n";
  map("{" + entry("@1", a, "1.1") + "," + entry("@2", elsewhere, kServer) + "," + entry("@3", b, kServer) + "," +
      entry("@4", b, kServer) + "," + entry("@5", a, kServer) + "}");
  const std::vector<ResumeSeat> seats{{"/w/code/my_app", tab_title::WindowKey{"@1", kServer}},   // other server's entry
                                      {"/w/code/my_app", tab_title::WindowKey{"@2", kServer}},   // another folder
                                      {"/w/code/my_app", tab_title::WindowKey{"@3", kServer}}};  // contested
  // @5 owns a; b is contested, so it is nobody's.
  EXPECT_EQ(resume_ids_for(seats), (std::vector<std::optional<std::string>>{kC, kB, std::nullopt}));
}

// A conversation resumed in another tab while its own tab stays open (its
// agent exited there) is the later tab's: the snapshot saves it for that
// tab alone, and the tab it left resumes none, never another conversation
// of its folder.
TEST_F(WindowResume, AConversationResumedInAnotherTabIsThatTabs) {
  const auto a = transcript(kA, 300);
  transcript(kC, 10);  // the folder's newest, nobody's
  map("{\"@1\":{\"transcript_path\":\"" + a.string() + "\",\"server\":\"" + kServer + "\",\"ts\":1000}," +
      "\"@2\":{\"transcript_path\":\"" + a.string() + "\",\"server\":\"" + kServer + "\",\"ts\":2000}}");
  tab_title::set_live_window_lister_for_tests(+[]() -> tab_title::LiveWindows {
    return tab_title::LiveWindowSet{kServer, {tab_title::WindowKey{"@1", kServer}.text(),
                                              tab_title::WindowKey{"@2", kServer}.text()}};
  });
  const std::vector<ResumeSeat> seats{{"/w/code/my_app", tab_title::WindowKey{"@1", kServer}, kA},
                                      {"/w/code/my_app", tab_title::WindowKey{"@2", kServer}},
                                      {"/w/code/my_app", std::nullopt}};
  EXPECT_EQ(resume_ids_for(seats), (std::vector<std::optional<std::string>>{std::nullopt, kA, kC}));
  tab_title::set_live_window_lister_for_tests(nullptr);
}

}  // namespace
}  // namespace rpc_engine::persist
