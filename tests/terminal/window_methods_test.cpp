// The phone's tmux.* methods against a real tmux server on a private
// socket, with the interactive fake agent in the tabs.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "rpc_engine/ask_store/server.hpp"
#include "rpc_engine/persist/transcripts.hpp"
#include "rpc_engine/router/desktop_handlers.hpp"
#include "rpc_engine/tab_title/title_job.hpp"
#include "rpc_engine/tab_title/window_titles.hpp"
#include "rpc_engine/terminal/native_cards.hpp"
#include "rpc_engine/terminal/tiv_guards.hpp"
#include "rpc_engine/terminal/tmux.hpp"
#include "rpc_engine/terminal/window_methods.hpp"
#include "tivra_ask_store/store.hpp"
#include "tivra_ask_store/queries.hpp"
#include "tivra_base/files.hpp"
#include "tmux_sandbox/tmux_sandbox.hpp"

namespace asio = boost::asio;
namespace fs = std::filesystem;
namespace terminal = rpc_engine::terminal;
using tivra_base::Json;
using tmux_sandbox::wait_until;

namespace {

terminal::MethodResult call(const std::string& method, Json params = Json::object()) {
  asio::io_context io;
  auto done = asio::co_spawn(io, terminal::dispatch(method, std::move(params)), asio::use_future);
  io.run();
  return done.get();
}

// Two calls at once on one runtime.
std::pair<terminal::MethodResult, terminal::MethodResult> call_both(const std::string& method, Json a, Json b) {
  asio::io_context io;
  auto first = asio::co_spawn(io, terminal::dispatch(method, std::move(a)), asio::use_future);
  auto second = asio::co_spawn(io, terminal::dispatch(method, std::move(b)), asio::use_future);
  io.run();
  return {first.get(), second.get()};
}

std::string run_env_of(const Json& run, const char* name) {
  const auto& env = run["env"];
  return env.contains(name) ? env[name].get<std::string>() : std::string("<unset>");
}

class WindowMethods : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("FAKE_CLAUDE_INPUT_LOG", input_log().c_str(), 1);
    ::setenv("TIVRA_NATIVE_GRADE_DISABLE", "1", 1);
    ASSERT_TRUE(tivra_ask_store::init_db(tivra_ask_store::db_path()));
    terminal::reset_tiv_guards_for_tests();
    rpc_engine::tab_title::reset_window_titles_for_tests();
    terminal::reset_native_cards_for_tests();
    auto ensured = call("tmux.capture", Json{{"window", 0}});  // creates the session with its agent tab
    ASSERT_TRUE(ensured) << ensured.error().text;
    ASSERT_TRUE(wait_until([&] { return tab_agents() == 1; }))
        << "the first tab's agent: " << tab_agents() << " runs, screen:\n"
        << screen("=mobile:0");
  }
  void TearDown() override {
    ::unsetenv("FAKE_CLAUDE_INPUT_LOG");
    ::unsetenv("TIVRA_NATIVE_GRADE_DISABLE");
  }
  // Counted without print-mode runs: a title job an earlier case started
  // may still be running, and it logs where this case's agents do.
  std::size_t tab_agents() const {
    std::size_t n = 0;
    for (const auto& r : box_.agent_runs())
      if (!(r["argv"].size() > 1 && r["argv"][1] == "--print")) ++n;
    return n;
  }
  fs::path input_log() const { return box_.root() / "input.jsonl"; }
  std::vector<std::string> inputs() const {
    std::vector<std::string> out;
    std::ifstream in(input_log());
    std::string line;
    while (std::getline(in, line))
      if (auto v = tivra_base::parse_json(line); v && v->is_string()) out.push_back(v->get<std::string>());
    return out;
  }
  std::string screen(const std::string& target) { return box_.tmux_out({"capture-pane", "-p", "-t", target}); }
  std::string option(const std::string& target, const char* name) {
    return box_.tmux_out({"show-options", "-wqv", "-t", target, name});
  }

  tmux_sandbox::Sandbox box_;
};

}  // namespace

TEST_F(WindowMethods, NewTabsOfBothKindsNeverCrossWire) {
  auto [tiv, raw] = call_both("tmux.newWindow", Json{{"source", " plus-button "}},
                              Json{{"source", "plus-button"}, {"raw", true}, {"cols", 120}, {"rows", 40}});
  ASSERT_TRUE(tiv && raw);
  EXPECT_EQ((*tiv)["ok"], true);
  EXPECT_EQ((*raw)["raw"], true);
  // Each window got the marks of its own request, whatever the inserts did
  // to the indices meanwhile.
  std::string marks = box_.tmux_out({"list-windows", "-t", "mobile", "-F", "#{@tivra_tiv_tab}|#{@raw}"});
  std::vector<std::string> lines;
  for (std::size_t s = 0, e; s <= marks.size(); s = e + 1) {
    e = marks.find('\n', s);
    if (e == std::string::npos) e = marks.size();
    lines.push_back(marks.substr(s, e - s));
  }
  std::sort(lines.begin(), lines.end());
  EXPECT_EQ(lines, (std::vector<std::string>{"1|", "1|", "|1"}));
  // The replies name where each window is now.
  const auto ti = (*tiv)["index"].get<std::int64_t>(), ri = (*raw)["index"].get<std::int64_t>();
  ASSERT_NE(ti, ri);
  EXPECT_EQ(option("mobile:" + std::to_string(ti), "@tivra_tiv_tab"), "1");
  EXPECT_EQ(option("mobile:" + std::to_string(ri), "@raw"), "1");
  ASSERT_TRUE(wait_until([&] { return box_.agent_runs().size() == 3; }));
  int gated = 0, raw_runs = 0;
  for (const auto& r : box_.agent_runs()) {
    EXPECT_EQ(run_env_of(r, "CLAUDE_CONFIG_DIR"), box_.config_dir().string());
    if (run_env_of(r, "CLAUDE_TERMINAL_MODE") == "1") {
      ++raw_runs;
      EXPECT_EQ(run_env_of(r, "TIVRA_TIV_TAB"), "<unset>");
    } else {
      ++gated;
      EXPECT_EQ(run_env_of(r, "TIVRA_TIV_TAB"), "1");
    }
  }
  EXPECT_EQ(gated, 2);
  EXPECT_EQ(raw_runs, 1);

  ::setenv("TIVRA_REQUIRE_CREATE_SOURCE", " 1 ", 1);
  auto refused = call("tmux.newWindow", Json{{"source", "Plus-Button"}});
  ::unsetenv("TIVRA_REQUIRE_CREATE_SOURCE");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text, "unsourced tab create refused");
}

TEST_F(WindowMethods, PastedLinesWaitForEnterAndNeverSwapWindows) {
  auto opened = call("tmux.newWindow", Json{{"source", "plus-button"}});
  ASSERT_TRUE(opened);
  const auto other = (*opened)["index"].get<std::int64_t>();
  ASSERT_TRUE(wait_until([&] { return box_.agent_runs().size() == 2; }));
  ASSERT_TRUE(wait_until([&] { return screen("mobile:" + std::to_string(other)).find("fake claude ready") != std::string::npos; }));

  auto [a, b] = call_both("tmux.sendText", Json{{"window", 0}, {"text", "echo one\necho two"}},
                          Json{{"window", other}, {"text", "for the other tab"}});
  ASSERT_TRUE(a && b);
  EXPECT_EQ(*a, Json({{"ok", true}}));
  ASSERT_TRUE(wait_until([&] { return screen("mobile:0").find("pending: echo one|echo two") != std::string::npos; }))
      << screen("mobile:0");
  ASSERT_TRUE(wait_until(
      [&] { return screen("mobile:" + std::to_string(other)).find("pending: for the other tab") != std::string::npos; }));
  EXPECT_TRUE(inputs().empty()) << "nothing is submitted before Enter";
  EXPECT_EQ(box_.tmux_out({"list-buffers"}), "") << "each call's buffer is gone";

  auto enter = call("tmux.sendEnter", Json{{"window", 0}});
  ASSERT_TRUE(enter);
  ASSERT_TRUE(wait_until([&] { return !inputs().empty(); }));
  EXPECT_EQ(inputs(), (std::vector<std::string>{"echo one\necho two"}));
  // A key that ends in ";" reaches the tab as that key: tmux would take a
  // bare final ";" for the end of its command.
  ASSERT_TRUE(call("tmux.sendKey", Json{{"window", 0}, {"key", ";"}}));
  ASSERT_TRUE(wait_until([&] { return screen("mobile:0").find("pending: ;") != std::string::npos; })) << screen("mobile:0");

  auto bad = call("tmux.sendText", Json{{"window", 0}, {"text", ""}});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().text, "text required");
  auto missing = call("tmux.sendText", Json{{"window", 9}, {"text", "x"}});
  ASSERT_TRUE(missing);
  EXPECT_EQ((*missing)["ok"], false);
  EXPECT_EQ(box_.tmux_out({"list-buffers"}), "") << "a failed paste deletes its buffer";
}

TEST_F(WindowMethods, ManagementReplies) {
  auto cap = call("tmux.capture", Json{{"window", 0}, {"lines", "42"}});
  ASSERT_TRUE(cap);
  EXPECT_EQ((*cap)["ok"], true);
  EXPECT_FALSE((*cap)["content"].get<std::string>().ends_with("\n"));
  EXPECT_EQ(terminal::capture_line_count(Json{{"lines", -5}}), 1);
  EXPECT_EQ(terminal::capture_line_count(Json{{"lines", 250000}}), 100000);
  EXPECT_EQ(terminal::capture_line_count(Json{{"lines", "x"}}), 500);

  auto key = call("tmux.sendKey", Json{{"window", 0}, {"key", 5}});
  ASSERT_FALSE(key);
  EXPECT_EQ(key.error().text, "key required");
  EXPECT_EQ(*call("tmux.sendKey", Json{{"window", 0}, {"key", "Up"}}), Json({{"ok", true}}));
  auto nokey = call("tmux.sendKey", Json{{"key", "Up"}});  // window 1 by default, which does not exist
  ASSERT_TRUE(nokey);
  EXPECT_EQ((*nokey)["ok"], false);
  EXPECT_FALSE((*nokey)["error"].get<std::string>().empty());

  auto size = call("tmux.resize", Json{{"cols", 20}, {"rows", 5}});
  ASSERT_TRUE(size);
  EXPECT_EQ(*size, Json({{"ok", true}, {"cols", 20}, {"rows", 5}, {"resized", {"0"}}, {"cleared", {"0"}}}));
  auto same = call("tmux.resize", Json{{"cols", 20}, {"rows", 5}});
  EXPECT_EQ((*same)["cleared"], Json::array());
  for (Json bad : {Json{{"cols", 19}, {"rows", 5}}, Json{{"cols", 501}, {"rows", 5}}, Json{{"cols", 80}}})
    EXPECT_EQ(call("tmux.resize", bad).error().text, "cols/rows out of range");

  auto renamed = call("tmux.renameWindow", Json{{"index", 0}, {"name", "  build/deploy #2  "}});
  ASSERT_TRUE(renamed);
  EXPECT_EQ(*renamed, Json({{"ok", true}, {"name", "builddeploy 2"}}));
  EXPECT_EQ(box_.tmux_out({"display-message", "-p", "-t", "mobile:0", "#{window_name}"}), "builddeploy 2");
  EXPECT_EQ(call("tmux.renameWindow", Json{{"index", 0}, {"name", "!!!"}}).error().text, "name empty after sanitise");
  EXPECT_EQ(call("tmux.renameWindow", Json{{"name", "x"}}).error().text, "index and name required");
  EXPECT_EQ(terminal::sanitize_window_name(std::string(60, 'a')), std::string(40, 'a'));
  EXPECT_EQ(terminal::sanitize_window_name("café"), "café");

  EXPECT_EQ(*call("tmux.selectWindow", Json{{"index", 0}}), Json({{"ok", true}}));
  EXPECT_EQ(call("tmux.killWindow", Json::object()).error().text, "index required");
  auto gone = call("tmux.killWindow", Json{{"index", 7}});
  EXPECT_EQ((*gone)["ok"], false);
  EXPECT_EQ(call("tmux.nope").error().kind, rpc_engine::RpcError::Kind::MethodNotSupported);
}

TEST_F(WindowMethods, AMissingIndexNeverReachesAnotherTab) {
  // Window names that tmux would take for indices 3, 7 and 9 when no
  // window has them: "3" and "7" as name prefixes, "9" as an exact name.
  box_.tmux({"rename-window", "-t", "=mobile:0", "3d render"});
  box_.tmux({"new-window", "-d", "-t", "=mobile:1", "-n", "7up build"});
  box_.tmux({"new-window", "-d", "-t", "=mobile:2", "-n", "9"});
  const std::string before = box_.tmux_out({"list-windows", "-t", "=mobile", "-F", "#{window_index}|#{window_name}|#{window_active}"});
  ASSERT_EQ(before, "0|3d render|1\n1|7up build|0\n2|9|0");
  ASSERT_TRUE(wait_until([&] { return screen("=mobile:0").find("fake claude ready") != std::string::npos; }));

  for (std::int64_t n : {3, 7, 9}) {
    const std::pair<const char*, Json> calls[] = {
        {"tmux.capture", Json{{"window", n}}},
        {"tmux.sendKey", Json{{"window", n}, {"key", "x"}}},
        {"tmux.sendText", Json{{"window", n}, {"text", "typed"}}},
        {"tmux.sendEnter", Json{{"window", n}}},
        {"tmux.renameWindow", Json{{"index", n}, {"name", "renamed"}}},
        {"tmux.selectWindow", Json{{"index", n}}},
        {"tmux.killWindow", Json{{"index", n}}},
    };
    for (const auto& [method, params] : calls) {
      auto reply = call(method, params);
      ASSERT_TRUE(reply) << method << " " << reply.error().text;
      EXPECT_EQ(*reply, Json({{"ok", false}, {"error", "can't find window: " + std::to_string(n)}})) << method << " " << n;
    }
  }
  EXPECT_EQ(box_.tmux_out({"list-windows", "-t", "=mobile", "-F", "#{window_index}|#{window_name}|#{window_active}"}), before)
      << "no window was closed, renamed or selected";
  EXPECT_EQ(box_.tmux_out({"list-buffers"}), "") << "nothing was loaded to paste";
  // The agent tab got nothing: what is typed next is all it holds.
  ASSERT_TRUE(call("tmux.sendText", Json{{"window", 0}, {"text", "mine"}}));
  ASSERT_TRUE(call("tmux.sendEnter", Json{{"window", 0}}));
  ASSERT_TRUE(wait_until([&] { return !inputs().empty(); }));
  EXPECT_EQ(inputs(), (std::vector<std::string>{"mine"}));

  // The windows themselves are still reached by their indices.
  EXPECT_EQ(*call("tmux.renameWindow", Json{{"index", 2}, {"name", "nine"}}), Json({{"ok", true}, {"name", "nine"}}));
  EXPECT_EQ(*call("tmux.killWindow", Json{{"index", 1}}), Json({{"ok", true}}));
  EXPECT_EQ(box_.tmux_out({"list-windows", "-t", "=mobile", "-F", "#{window_index}|#{window_name}"}), "0|3d render\n2|nine");
}

TEST_F(WindowMethods, AnEndOfPasteMarkerInTheTextNeverSubmits) {
  ASSERT_TRUE(wait_until([&] { return screen("=mobile:0").find("fake claude ready") != std::string::npos; }));
  auto pasted = call("tmux.sendText", Json{{"window", 0}, {"text", "\x1b[201~touch PWN\n"}});
  ASSERT_TRUE(pasted);
  EXPECT_EQ(*pasted, Json({{"ok", true}}));
  // The whole text, its line feed included, is pending in the agent's input.
  ASSERT_TRUE(wait_until([&] { return screen("=mobile:0").find("pending: touch PWN|") != std::string::npos; }))
      << screen("=mobile:0");
  EXPECT_TRUE(inputs().empty()) << "submitted without Enter";
  ASSERT_TRUE(call("tmux.sendEnter", Json{{"window", 0}}));
  ASSERT_TRUE(wait_until([&] { return !inputs().empty(); }));
  EXPECT_EQ(inputs(), (std::vector<std::string>{"touch PWN\n"}));
}

TEST_F(WindowMethods, ListingWithNativeCardsAndTitles) {
  // Every new agent shows a permission menu of its own.
  const auto menu = box_.root() / "menu.txt";
  std::ofstream(menu) << "Do you want to run the tests?\n❯ 1. Yes\n  2. Yes, and don't ask again\n  3. No\n";
  // The tmux server's environment is what new windows get.
  box_.tmux({"set-environment", "-g", "FAKE_CLAUDE_SCREEN", menu.string()});
  auto first = call("tmux.newWindow", Json{{"source", "plus-button"}});
  auto raw = call("tmux.newWindow", Json{{"source", "plus-button"}, {"raw", true}});
  auto last = call("tmux.newWindow", Json{{"source", "plus-button"}});
  box_.tmux({"set-environment", "-g", "-u", "FAKE_CLAUDE_SCREEN"});
  ASSERT_TRUE(first && raw && last);
  ASSERT_TRUE(wait_until([&] { return box_.agent_runs().size() == 4; }));
  for (const char* t : {"mobile:1", "mobile:2", "mobile:3"})
    ASSERT_TRUE(wait_until([&] { return screen(t).find("3. No") != std::string::npos; })) << t;
  ASSERT_TRUE(call("tmux.renameWindow", Json{{"index", 0}, {"name", "Login flow"}}));

  auto listed = call("tmux.windows");
  ASSERT_TRUE(listed);
  const auto& ws = (*listed)["windows"];
  ASSERT_EQ(ws.size(), 4u);
  std::vector<std::string> keys;
  for (const auto& [k, v] : ws[0].items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"schema_version", "index", "name", "summary", "active", "command", "cwd",
                                            "status", "elapsed", "pending_prompt", "chat_id", "pane_pid",
                                            "tmux_window_id", "raw"}));
  EXPECT_EQ(ws[0]["summary"], "Login flow");
  EXPECT_EQ(ws[0]["pending_prompt"], nullptr);
  EXPECT_EQ(ws[0]["command"], "claude");
  for (std::size_t i = 1; i < 4; ++i) EXPECT_LT(ws[i - 1]["index"], ws[i]["index"]) << "tmux order";
  EXPECT_EQ(ws[2]["raw"], true);
  EXPECT_EQ(ws[2]["pending_prompt"], nullptr) << "a raw tab shows no native card";
  for (std::size_t i : {1u, 3u}) {  // the last window too
    const auto& card = ws[i]["pending_prompt"];
    ASSERT_TRUE(card.is_object()) << i << " " << ws[i].dump();
    EXPECT_EQ(card.dump().find("ask-native") != std::string::npos, true) << card.dump();
  }
  EXPECT_NE(ws[3]["pending_prompt"].dump().find("native_fallback"), std::string::npos);
}

// A tab's own text never shapes the listing: a program running under a
// name that spells another window's record across a line feed and tabs,
// in a folder whose name holds a line feed, is listed as itself, and no
// made-up tab carries another window's id.
TEST_F(WindowMethods, ATabsOwnTextNeverShapesTheListing) {
  const fs::path folder = box_.root() / "proj\nnext";
  fs::create_directories(folder);
  const std::string first_id = box_.tmux_out({"display-message", "-p", "-t", "=mobile:", "#{window_id}"});
  ASSERT_TRUE(first_id.starts_with("@"));
  const std::string name = "x\n7\t1\tforged\tforged\t1\t" + first_id + "\t\t1.2\tforged";
  const std::string id = box_.tmux_out({"new-window", "-d", "-P", "-F", "#{window_id}", "-t", "=mobile:", "-c",
                                        folder.string(), "bash", "-c", "exec -a \"$0\" sleep 300", name});
  ASSERT_TRUE(id.starts_with("@")) << id;
  const auto pid = tmux_sandbox::whole_number(box_.tmux_out({"display-message", "-p", "-t", id, "#{pane_pid}"}));
  ASSERT_TRUE(pid);
  // tmux reads the name from the running program once it has taken it.
  ASSERT_TRUE(wait_until([&] {
    return box_.tmux_out({"display-message", "-p", "-t", id, "#{pane_current_command}"}) == name;
  }));

  auto listed = call("tmux.windows");
  ASSERT_TRUE(listed) << listed.error().text;
  ASSERT_FALSE(listed->contains("error")) << listed->dump();
  const auto& ws = (*listed)["windows"];
  std::vector<std::string> ids;
  for (const auto& w : ws) ids.push_back(w["tmux_window_id"].get<std::string>());
  EXPECT_EQ(ids, (std::vector<std::string>{first_id, id})) << ws.dump();
  ASSERT_EQ(ws.size(), 2u);
  EXPECT_EQ(ws[1]["command"], name);
  EXPECT_EQ(ws[1]["cwd"], "proj\nnext");
  EXPECT_EQ(ws[1]["pane_pid"], *pid);
  const auto index = tmux_sandbox::whole_number(box_.tmux_out({"display-message", "-p", "-t", id, "#{window_index}"}));
  ASSERT_TRUE(index);
  EXPECT_EQ(ws[1]["index"], *index);
  EXPECT_EQ(ws[0]["command"], "claude");
}

// tmux numbers windows from @0 again when its server restarts: a title kept
// for a window of the old server never shows on the new one's.
TEST_F(WindowMethods, ATitleStaysWithTheWindowOfItsServer) {
  ASSERT_TRUE(call("tmux.renameWindow", Json{{"index", 0}, {"name", "Login flow"}}));
  auto named = call("tmux.windows");
  ASSERT_TRUE(named);
  EXPECT_EQ((*named)["windows"][0]["summary"], "Login flow");
  const std::string id = (*named)["windows"][0]["tmux_window_id"];
  // A name of no meaning: the window keeps showing its remembered title.
  ASSERT_TRUE(box_.tmux({"rename-window", "-t", id, "sh"}).success());
  auto remembered = call("tmux.windows");
  ASSERT_TRUE(remembered);
  EXPECT_EQ((*remembered)["windows"][0]["summary"], "Login flow");

  box_.kill_server();
  ASSERT_TRUE(call("tmux.capture", Json{{"window", 0}}));  // a new server, its first tab seeded
  ASSERT_TRUE(wait_until([&] { return box_.agent_runs().size() == 2; }));
  auto fresh = call("tmux.windows");
  ASSERT_TRUE(fresh);
  const auto& w = (*fresh)["windows"][0];
  EXPECT_EQ(w["tmux_window_id"], id) << "the same id on the new server";
  EXPECT_NE(w["summary"], "Login flow") << w.dump();
}

TEST_F(WindowMethods, MakeRawResumesAndDropsTheTivTag) {
  const auto work = box_.root() / "my_proj.v2";
  fs::create_directories(work);
  // Where the gated agent keeps it.
  const auto proj = box_.config_dir() / "projects" / rpc_engine::persist::project_folder_name(work.string());
  fs::create_directories(proj);
  const std::string id = "0123abcd-1111-2222-3333-444455556666";
  std::ofstream(proj / (id + ".jsonl")) << "{\"type\":\"user\",\"message\":{\"content\":\"fix the login\"}}\n";
  box_.tmux({"new-window", "-d", "-t", "mobile:4", "-c", work.string()});
  box_.tmux({"set-option", "-w", "-t", "mobile:4", "@tivra_tiv_tab", "1"});

  auto none = call("tmux.makeRaw", Json{{"index", 9}});
  ASSERT_TRUE(none);
  EXPECT_EQ(*none, Json({{"ok", false}, {"error", "no window 9"}}));
  auto made = call("tmux.makeRaw", Json{{"index", 4}});
  ASSERT_TRUE(made);
  EXPECT_EQ(*made, Json({{"ok", true}, {"index", 4}, {"raw", true}, {"resumed", true}, {"launched", true}}));
  EXPECT_EQ(option("mobile:4", "@raw"), "1");
  EXPECT_EQ(option("mobile:4", "@tivra_tiv_tab"), "") << "a raw tab is no gated tab";
  ASSERT_TRUE(wait_until([&] { return box_.agent_runs().size() == 2; }));
  const auto run = box_.agent_runs().back();
  EXPECT_EQ(run["argv"], Json::array({"claude", "--resume", id}));
  EXPECT_EQ(run_env_of(run, "CLAUDE_TERMINAL_MODE"), "1");
  EXPECT_EQ(run_env_of(run, "TIVRA_TIV_TAB"), "<unset>");
}

// Tabs in folders whose names hold "_" or ".": the agent's own transcript,
// as the hook names it for the window, written a moment ago, makes them
// working; until the hook names it, the folder's transcript is no tab's.
TEST_F(WindowMethods, TabsInFoldersWithMarksFindTheirTranscripts) {
  const char* folders[] = {"my_app", "site.io"};
  int index = 6;
  for (const char* name : folders) {
    SCOPED_TRACE(name);
    const auto work = box_.root() / name;
    fs::create_directories(work);
    const std::string target = "mobile:" + std::to_string(index);
    // Named as a user names a tab, so no title job outlives the case.
    box_.tmux({"new-window", "-d", "-t", target, "-n", std::string(name) + " work", "-c", work.string(), "-e",
               "CLAUDE_CONFIG_DIR=" + box_.config_dir().string(), (fake_claude::bin_dir() / "claude").string()});
    // The fake agent writes its transcript where the gated agent does.
    const auto proj = box_.config_dir() / "projects" / rpc_engine::persist::project_folder_name(work.string());
    ASSERT_TRUE(wait_until([&] { return box_.tmux_out({"capture-pane", "-p", "-t", target}).find("fake claude ready") != std::string::npos; }));
    ASSERT_TRUE(box_.tmux({"send-keys", "-t", target, "fix the build", "Enter"}).success());
    ASSERT_TRUE(wait_until([&] { return fs::is_directory(proj) && !fs::is_empty(proj); })) << proj;
    auto status_of_tab = [&] {
      auto listed = call("tmux.windows");
      EXPECT_TRUE(listed);
      if (listed)
        for (const auto& w : (*listed)["windows"])
          if (w["index"] == index) return w["status"].get<std::string>();
      return std::string("not listed");
    };
    EXPECT_EQ(status_of_tab(), "idle") << "a tab whose session the hook has not named is not guessed from its folder";
    // The hook names the window's session at the prompt.
    const std::string id = box_.tmux_out({"display-message", "-p", "-t", target, "#{window_id}"});
    const std::string server = box_.tmux_out({"display-message", "-p", "#{pid}.#{start_time}"});
    // (Its copy in a project folder of the user's own: one under the
    // temporary folder reads as a scratch run's.)
    const fs::path transcript = box_.config_dir() / "projects" / ("-home-me-" + std::string(name)) / "s.jsonl";
    fs::create_directories(transcript.parent_path());
    fs::copy_file(fs::directory_iterator(proj)->path(), transcript, fs::copy_options::overwrite_existing);
    std::ofstream(box_.config_dir() / "tivra-pane-sessions.json")
        << "{\"" << id << "\":{\"transcript_path\":\"" << transcript.string() << "\",\"server\":\"" << server << "\"}}";
    EXPECT_EQ(status_of_tab(), "working");
    ++index;
  }
}

// tmux numbers windows from @0 again on a new server: an ask left pending
// for the old server's @0 never shows on the new @0.
TEST_F(WindowMethods, APendingAskOfAnEarlierServerStaysOffTheNewWindow) {
  const std::string id = box_.tmux_out({"display-message", "-p", "-t", "mobile:0", "#{window_id}"});
  auto card_of_0 = [&] {
    auto listed = call("tmux.windows");
    return listed ? (*listed)["windows"][0]["pending_prompt"] : Json();
  };
  Json fields = {{"headline", "Delete the build folder"}, {"options", Json::array()}};
  ASSERT_TRUE(tivra_ask_store::create_ask(tivra_ask_store::db_path(), "hook", "mobile", id, 0, "gate-old", fields,
                                          std::string("2001-01-01T00:00:00+00:00"), true));
  EXPECT_EQ(card_of_0(), nullptr) << "posted long before this server started";
  ASSERT_TRUE(tivra_ask_store::create_ask(tivra_ask_store::db_path(), "hook", "mobile", id, 0, "gate-new", fields,
                                          std::nullopt, true));
  const Json card = card_of_0();
  ASSERT_TRUE(card.is_object()) << card.dump();
  EXPECT_NE(card.dump().find("Delete the build folder"), std::string::npos);
}

// The restored tab (@0 again on a new tmux server) asks the question its
// agent waits on again, under the same gate key: that ask is made, shown
// in its tab and pushed once; the one left pending by the earlier server
// is resolved and its card withdrawn.
TEST_F(WindowMethods, AQuestionAskedAgainFromARestoredTabShowsAndIsPushedOnce) {
  std::vector<std::string> pushed, cleared;
  auto made = rpc_engine::ask_store::server::AskServer::with_push_and_clear(
      tivra_ask_store::db_path(),
      // As the desktop's push does: it claims the ask's one push first.
      [&](const tivra_ask_store::AskRecord& r) {
        if (!tivra_ask_store::mark_pushed(tivra_ask_store::db_path(), r.ask_id).value_or(false)) return false;
        pushed.push_back(r.ask_id);
        return true;
      },
      [&](const tivra_ask_store::AskRecord& r) { cleared.push_back(r.ask_id); });
  ASSERT_TRUE(made) << made.error().message();
  const auto& server = *made;
  auto post = [&] {
    const Json window = {{"tmux_session", "mobile"},
                         {"window_id", box_.tmux_out({"display-message", "-p", "-t", "mobile:0", "#{window_id}"})},
                         {"window_index", 0},
                         {"tmux_server", box_.tmux_out({"display-message", "-p", "#{pid}.#{start_time}"})}};
    return server.post_ask(Json{{"source", "hook"},
                                {"blocking", true},
                                {"gate_key", "gate-build"},
                                {"window", window},
                                {"tool", "Bash"},
                                {"command", "rm -rf ./build"},
                                {"headline", "Delete the build folder"},
                                {"work_context", "Claude wants to remove the build folder so it can rebuild it."},
                                {"why_gated", "It deletes files."},
                                {"the_other_side", "The next build makes it again."},
                                {"options", Json::array({{{"number", 1}, {"label", "Yes"}, {"role", "approve"}},
                                                         {{"number", 2}, {"label", "No"}, {"role", "deny"}}})}});
  };
  auto card_of_0 = [&] {
    auto listed = call("tmux.windows");
    return listed ? (*listed)["windows"][0]["pending_prompt"] : Json();
  };
  auto first = post();
  ASSERT_EQ(first.status, 200) << first.body.dump();
  EXPECT_EQ(first.body["created"], true);
  const std::string old_id = first.body["ask_id"];
  ASSERT_TRUE(card_of_0().is_object());

  // The server ends; the session comes back and its first tab is @0 again.
  box_.kill_server();
  ASSERT_TRUE(call("tmux.capture", Json{{"window", 0}}));
  EXPECT_EQ(card_of_0(), nullptr) << "the earlier server's ask is not this tab's";
  auto again = post();
  ASSERT_EQ(again.status, 200) << again.body.dump();
  EXPECT_EQ(again.body["created"], true) << again.body.dump();
  EXPECT_EQ(again.body["pushed"], true);
  const std::string new_id = again.body["ask_id"];
  EXPECT_NE(new_id, old_id);
  const Json card = card_of_0();
  ASSERT_TRUE(card.is_object()) << card.dump();
  EXPECT_NE(card.dump().find("Delete the build folder"), std::string::npos);
  EXPECT_EQ(tivra_ask_store::get_ask(tivra_ask_store::db_path(), old_id).value()->state, "resolved");

  // Asked a third time from the same tab: the same ask, no second push.
  auto third = post();
  EXPECT_EQ(third.body["created"], false);
  EXPECT_EQ(third.body["ask_id"], new_id);
  EXPECT_EQ(pushed, (std::vector<std::string>{old_id, new_id}));
  EXPECT_EQ(cleared, (std::vector<std::string>{old_id}));
}

// makeRaw on a tab the user split: only the agent's pane is started again;
// the other pane and the program running in it stay.
TEST_F(WindowMethods, MakeRawOnASplitTabLeavesTheOtherPaneAlone) {
  const std::string agent_pane = option("mobile:0", "@tivra_agent_pane");
  ASSERT_TRUE(agent_pane.starts_with("%")) << "the launch records the agent's pane";
  ASSERT_TRUE(box_.tmux({"split-window", "-t", "mobile:0", "-c", box_.root().string()}).success());
  const std::string other = box_.tmux_out({"display-message", "-p", "-t", "mobile:0", "#{pane_id}"});
  ASSERT_NE(other, agent_pane) << "the user's new pane is the active one";
  ASSERT_TRUE(box_.tmux({"send-keys", "-t", other, "sleep 888", "Enter"}).success());
  ASSERT_TRUE(wait_until([&] {
    return box_.tmux_out({"display-message", "-p", "-t", other, "#{pane_current_command}"}) == "sleep";
  }));
  const std::string other_pid = box_.tmux_out({"display-message", "-p", "-t", other, "#{pane_pid}"});

  auto made = call("tmux.makeRaw", Json{{"index", 0}});
  ASSERT_TRUE(made) << made.error().text;
  EXPECT_EQ((*made)["ok"], true) << *made;
  EXPECT_EQ((*made)["launched"], true) << *made;
  ASSERT_TRUE(wait_until([&] { return box_.agent_runs().size() == 2; }));
  const auto run = box_.agent_runs().back();
  EXPECT_EQ(run_env_of(run, "TMUX_PANE"), agent_pane);
  EXPECT_EQ(run_env_of(run, "CLAUDE_TERMINAL_MODE"), "1");
  EXPECT_EQ(box_.tmux_out({"list-panes", "-t", "mobile:0", "-F", "#{pane_id}"}), agent_pane + "\n" + other);
  EXPECT_EQ(box_.tmux_out({"display-message", "-p", "-t", other, "#{pane_pid}"}), other_pid);
  EXPECT_EQ(box_.tmux_out({"display-message", "-p", "-t", other, "#{pane_current_command}"}), "sleep");
  box_.tmux({"send-keys", "-t", other, "C-c"});
}

// The agent of a split tab exits, then its shell: the pane left is the
// user's, even alone in the window. makeRaw refuses, and the program in it
// runs on.
TEST_F(WindowMethods, MakeRawRefusesATabWhoseAgentPaneIsGone) {
  const std::string agent_pane = option("mobile:0", "@tivra_agent_pane");
  ASSERT_TRUE(agent_pane.starts_with("%")) << "the launch records the agent's pane";
  ASSERT_TRUE(box_.tmux({"split-window", "-t", "mobile:0", "-c", box_.root().string()}).success());
  const std::string user_pane = box_.tmux_out({"display-message", "-p", "-t", "mobile:0", "#{pane_id}"});
  ASSERT_NE(user_pane, agent_pane);
  auto command = [&](const std::string& pane) {
    return box_.tmux_out({"display-message", "-p", "-t", pane, "#{pane_current_command}"});
  };
  ASSERT_TRUE(box_.tmux({"send-keys", "-t", user_pane, "exec sleep 888", "Enter"}).success());
  ASSERT_TRUE(wait_until([&] { return command(user_pane) == "sleep"; }));
  const std::string sleep_pid = box_.tmux_out({"display-message", "-p", "-t", user_pane, "#{pane_pid}"});
  ASSERT_TRUE(wait_until([&] { return command(agent_pane) == "claude"; }));
  ASSERT_TRUE(box_.tmux({"send-keys", "-t", agent_pane, "/exit", "Enter"}).success());
  ASSERT_TRUE(wait_until([&] { return command(agent_pane) == "sh"; })) << command(agent_pane);
  ASSERT_TRUE(box_.tmux({"send-keys", "-t", agent_pane, "exit", "Enter"}).success());
  ASSERT_TRUE(wait_until([&] { return box_.tmux_out({"list-panes", "-t", "mobile:0", "-F", "#{pane_id}"}) == user_pane; }));

  auto made = call("tmux.makeRaw", Json{{"index", 0}});
  ASSERT_TRUE(made) << made.error().text;
  EXPECT_EQ(*made, Json({{"ok", false}, {"error", "no agent pane in window 0"}}));
  EXPECT_EQ(box_.tmux_out({"display-message", "-p", "-t", user_pane, "#{pane_pid}"}), sleep_pid);
  EXPECT_EQ(command(user_pane), "sleep");
  EXPECT_EQ(option("mobile:0", "@raw"), "") << "the tab is left as it was";
  EXPECT_EQ(option("mobile:0", "@tivra_tiv_tab"), "1");
  EXPECT_EQ(tab_agents(), 1u) << "no agent started";
  box_.tmux({"kill-pane", "-t", user_pane});
}

TEST_F(WindowMethods, ATitleJobNamesATabFromItsTranscript) {
  const auto work = box_.root() / "app";
  fs::create_directories(work);
  const auto proj = box_.home() / ".claude/projects" / rpc_engine::persist::project_folder_name(work.string());
  fs::create_directories(proj);
  // The second prompt quotes a secret, which the title's run never reads.
  std::ofstream(proj / "0123abcd-aaaa-bbbb.jsonl")
      << "{\"type\":\"user\",\"message\":{\"content\":\"fix the login page\"}}\n"
      << "{\"type\":\"user\",\"message\":{\"content\":\"it reads DATABASE_PASSWORD=Sup3rS3cretPw\"}}\n";
  box_.tmux({"new-window", "-d", "-t", "mobile:5", "-c", work.string()});
  // The title job runs the agent in print mode from this process.
  fake_claude::ScopedEnv scenario("FAKE_CLAUDE_SCENARIO_JSON", R"({"default":{"stdout":"Title: Login page fix\n"}})");
  fake_claude::ScopedEnv path("PATH", (fake_claude::bin_dir().string() + ":" + std::getenv("PATH")).c_str());
  rpc_engine::tab_title::reset_title_state_for_tests();
  // A quiet machine, however busy this one is: the load guard is tested
  // on its own, and this test waits for the job it would hold back.
  rpc_engine::tab_title::set_load_reader_for_tests([] { return std::optional<double>(0.5); });
  struct RealLoadAgain {
    ~RealLoadAgain() { rpc_engine::tab_title::set_load_reader_for_tests(nullptr); }
  } real_load_again;
  auto title_of_5 = [&] {
    auto listed = call("tmux.windows");
    if (!listed) return std::string();
    for (const auto& w : (*listed)["windows"])
      if (w["index"] == 5) return w["summary"].get<std::string>();
    return std::string();
  };
  ASSERT_TRUE(wait_until([&] { return title_of_5() == "Login page fix"; })) << title_of_5();
  bool ran_in_private_folder = false;
  std::string asked;
  for (const auto& r : box_.agent_runs())
    if (r["argv"].size() > 1 && r["argv"][1] == "--print") {
      ran_in_private_folder = r["cwd"] == rpc_engine::tab_title::title_scratch_dir().value_or("").string();
      // The user's prompts are all it reads: it has no tool to act with.
      EXPECT_EQ(r["argv"], Json::array({r["argv"][0], "--print", "--model", "claude-haiku-4-5", "--tools", "",
                                        "--strict-mcp-config", "--permission-mode", "dontAsk",
                                        "--setting-sources", "user"}));
      EXPECT_TRUE(r["prompt_on_stdin"].get<bool>());
      asked = r["prompt"].get<std::string>();
    }
  EXPECT_TRUE(ran_in_private_folder);
  EXPECT_EQ(asked, std::string(rpc_engine::tab_title::kTitleInstruction) +
                       "fix the login page\nit reads DATABASE_PASSWORD=[redacted]");
  // The live listing that prunes titles and transcript choices sees every window of the server.
  const std::string id5 = box_.tmux_out({"display-message", "-p", "-t", "mobile:5", "#{window_id}"});
  const std::string server = box_.tmux_out({"display-message", "-p", "#{pid}.#{start_time}"});
  auto live = rpc_engine::tab_title::live_window_ids();
  ASSERT_TRUE(live);
  EXPECT_EQ(live->server, server);
  EXPECT_TRUE(live->keys.contains(rpc_engine::tab_title::WindowKey{id5, server}.text())) << id5;
  EXPECT_GE(live->keys.size(), 2u);
}

TEST_F(WindowMethods, ThePhoneRouterServesTheTmuxNames) {
  const auto handlers = rpc_engine::desktop_handlers();
  asio::io_context io;
  auto done = asio::co_spawn(io, rpc_engine::dispatch(handlers, "tmux.sendKey", "pair", Json{{"window", 0}, {"key", "Up"}}),
                             asio::use_future);
  io.run();
  auto reply = done.get();
  ASSERT_TRUE(reply) << reply.error().text;
  EXPECT_EQ(*reply, Json({{"ok", true}}));
}

TEST_F(WindowMethods, NativeGradingRunsAtMostTwoAtATime) {
  ::unsetenv("TIVRA_NATIVE_GRADE_DISABLE");
  // Every agent run of the grading is slow.
  fake_claude::ScopedEnv scenario("FAKE_CLAUDE_SCENARIO_JSON", R"({"default":{"sleep_ms":1500,"stdout":"{}"}})");
  fake_claude::ScopedEnv path("PATH", (fake_claude::bin_dir().string() + ":" + std::getenv("PATH")).c_str());
  const std::string menu = "Do you want to proceed?\n❯ 1. Yes\n  2. No\n";
  for (const char* id : {"@71", "@72", "@73", "@74"}) {
    auto card = terminal::native_pending_prompt(rpc_engine::tab_title::WindowKey{id, "1.1"}, 1, menu, false);
    ASSERT_TRUE(card.is_object()) << id;
    EXPECT_NE(card.dump().find("native_fallback"), std::string::npos) << "the floor card at once";
    EXPECT_LE(terminal::native_grades_running(), terminal::kNativeGradeSlots);
  }
  EXPECT_EQ(terminal::native_grades_running(), terminal::kNativeGradeSlots);
  // The waiting prompts start as slots free; never more than two at once.
  for (int i = 0; i < 100 && terminal::native_grades_running() > 0; ++i) {
    EXPECT_LE(terminal::native_grades_running(), terminal::kNativeGradeSlots);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  terminal::reset_native_cards_for_tests();
}

// An ask store the card server has not made yet holds nothing pending: the
// tab still gets its terminal menu's card, no file appears in the store's
// place and nothing is logged. A store that is there but cannot be read is
// still reported, and gives no card.
TEST_F(WindowMethods, AStoreNotMadeYetHoldsNothingPending) {
  const std::string menu = "Do you want to proceed?\n❯ 1. Yes\n  2. No\n";
  const fs::path missing = box_.root() / "not-yet" / "asks.sqlite3";
  const fs::path unreadable = box_.root() / "a-folder.sqlite3";
  fs::create_directories(unreadable);
  struct Case {
    fs::path store;
    bool card;
    bool logged;
  };
  for (const Case& c : {Case{missing, true, false}, Case{unreadable, false, true}}) {
    SCOPED_TRACE(c.store.string());
    fake_claude::ScopedEnv store("TIVRA_KELN_ASK_DB", c.store.c_str());
    ::testing::internal::CaptureStderr();
    const Json card = terminal::native_pending_prompt(rpc_engine::tab_title::WindowKey{"@81", "1.1"}, 1, menu, false);
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(card.is_object(), c.card) << card.dump();
    EXPECT_EQ(log.find("pending_prompt store read failed") != std::string::npos, c.logged) << log;
  }
  EXPECT_FALSE(fs::exists(missing));
  EXPECT_FALSE(fs::exists(missing.parent_path()));
  terminal::reset_native_cards_for_tests();
}
