// The packed memory server as the agent meets it: installed from the build
// tree's resources and started through its launcher, one process per
// session. Its notes land in the full-text store the phone's memory health
// reads.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <utility>
#include <vector>

#include "memory_install/memory_install.hpp"
#include "python_runtime/python_runtime.hpp"
#include "rpc_engine/metrics/reports.hpp"
#include "setup_clock/test_support.hpp"
#include "tivra_base/files.hpp"
#include "tivra_base/json.hpp"
#include "tivra_base/process.hpp"

namespace memory_install {
namespace {

namespace fs = std::filesystem;
using setup_test::SetupSandbox;
using tivra_base::Json;

unsigned mode_of(const fs::path& p) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) return 0;
  return st.st_mode & 0777;
}

class MemoryServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!python_runtime::version_of("/usr/bin/python3")) GTEST_SKIP() << "no /usr/bin/python3";
    python_runtime::testing::set_system_folders(std::vector<fs::path>{"/usr/bin"});
    for (const char* v : {"TIVRA_FTS_DB", "TIVRA_CHROMA_DB", "TIVRA_MEMORY_DIR"}) box_.env.unset(v);
    auto installed = install(std::nullopt, [](const std::string&) {});
    ASSERT_TRUE(installed) << installed.error().text;
    launcher_ = installed->launcher;
    support_ = fs::path(launcher_).parent_path();
  }
  void TearDown() override { python_runtime::testing::set_system_folders(std::nullopt); }

  // One session: the handshake, then `calls` (tools/call params), in order.
  // Returns every reply by id.
  std::vector<Json> session(const std::vector<Json>& calls, const std::string& version = "2025-03-26") {
    std::string in = Json{{"jsonrpc", "2.0"}, {"id", 0}, {"method", "initialize"},
                          {"params", {{"protocolVersion", version}}}}.dump() + "\n" +
                     R"({"jsonrpc":"2.0","method":"notifications/initialized"})" "\n";
    for (std::size_t i = 0; i < calls.size(); ++i)
      in += Json{{"jsonrpc", "2.0"}, {"id", i + 1}, {"method", "tools/call"}, {"params", calls[i]}}.dump() + "\n";
    std::vector<Json> replies(calls.size() + 1);
    for (const auto& line : reply_lines(talk(in))) {
      auto j = tivra_base::parse_json(line);
      if (j && j->contains("id") && (*j)["id"].is_number_unsigned() && (*j)["id"].get<std::size_t>() < replies.size())
        replies[(*j)["id"].get<std::size_t>()] = *j;
    }
    return replies;
  }
  // One server process fed `in` to its end; its whole standard output.
  std::string talk(const std::string& in) {
    tivra_base::ProcessSpec proc;
    proc.argv = {launcher_};
    proc.stdin_bytes = in;
    proc.deadline = std::chrono::seconds(30);
    auto ran = tivra_base::run_process(proc);
    EXPECT_TRUE(ran && ran->success()) << (ran ? ran->err : ran.error().message());
    return ran ? ran->out : std::string();
  }
  static std::vector<std::string> reply_lines(const std::string& out) {
    std::vector<std::string> lines;
    for (std::size_t at = 0; at < out.size();) {
      auto nl = out.find('\n', at);
      if (nl == std::string::npos) nl = out.size();
      lines.push_back(out.substr(at, nl - at));
      at = nl + 1;
    }
    return lines;
  }
  static Json remember(const std::string& text) {
    return Json{{"name", "remember"}, {"arguments", {{"text", text}}}};
  }
  static Json recall(const std::string& query) { return Json{{"name", "recall"}, {"arguments", {{"query", query}}}}; }
  static std::string text_of(const Json& reply) {
    if (!reply.contains("result")) return "ERROR " + reply.dump();
    return reply["result"]["content"][0].value("text", "");
  }

  SetupSandbox box_;
  std::string launcher_;
  fs::path support_;
};

TEST_F(MemoryServerTest, AnswersWithAProtocolVersionItSupports) {
  const std::pair<const char*, const char*> cases[] = {
      {"2024-11-05", "2024-11-05"},  // an older version it speaks
      {"2025-06-18", "2025-06-18"},
      {"2099-01-01", "2025-06-18"},  // unknown: its own latest
      {"", "2025-06-18"},
  };
  for (const auto& [asked, answered] : cases) {
    auto replies = session({}, asked);
    EXPECT_EQ(replies[0]["result"].value("protocolVersion", ""), answered) << asked << " " << replies[0].dump();
    EXPECT_EQ(replies[0]["result"]["serverInfo"].value("name", ""), "tivra-memory");
  }
}

TEST_F(MemoryServerTest, KeepsNotesInTheFullTextStoreAndFindsThemAcrossSessions) {
  // Notes an earlier version kept beside the install come along once.
  fs::create_directories(support_ / "memory-data");
  ASSERT_TRUE(tivra_base::atomic_write_file(
      support_ / "memory-data/notes.jsonl",
      "{\"time\": 5, \"text\": \"the old cache lives in redis\", \"tags\": [\"infra\"]}\n{\"torn"));

  auto first = session({remember("deploys go through staging"), remember("staging uses a \"blue\" pool"),
                        Json{{"name", "forget"}, {"arguments", Json::object()}}});
  EXPECT_EQ(text_of(first[1]), "remembered");
  EXPECT_EQ(first[3]["error"].value("message", ""), "unknown tool: forget") << first[3].dump();

  const fs::path store = box_.home() / "code/memory_server_data/fts.db";
  ASSERT_TRUE(fs::is_regular_file(store));
  EXPECT_EQ(mode_of(store), 0600u);
  EXPECT_EQ(mode_of(store.parent_path()), 0700u);
  EXPECT_EQ(mode_of(box_.home() / "code"), 0700u);

  // A later session: every word must match; words are never query syntax.
  auto second = session({recall("STAGING"), recall("blue staging"), recall("redis"), recall("infra"),
                         recall("staging OR redis"), recall("\"unbalanced NEAR( *"), recall("absent")});
  EXPECT_EQ(text_of(second[1]), "staging uses a \"blue\" pool\n---\ndeploys go through staging");
  EXPECT_EQ(text_of(second[2]), "staging uses a \"blue\" pool");
  EXPECT_EQ(text_of(second[3]), "the old cache lives in redis");
  EXPECT_EQ(text_of(second[4]), "the old cache lives in redis");
  EXPECT_EQ(text_of(second[5]), "no matching notes");
  EXPECT_EQ(text_of(second[6]), "no matching notes");
  EXPECT_EQ(text_of(second[7]), "no matching notes");

  // The import ran once: a third session finds the old note a single time.
  auto third = session({recall("redis")});
  EXPECT_EQ(text_of(third[1]), "the old cache lives in redis");

  // The phone's memory health reads the store the server wrote: keyword
  // search works; no vector store exists, so semantic search does not.
  fs::create_directories(box_.home() / "memory-tree/topics");
  ASSERT_TRUE(tivra_base::atomic_write_file(box_.home() / "memory-tree/topics/deploys.md", "staging\n"));
  box_.env.set("TIVRA_MEMORY_DIR", (box_.home() / "memory-tree").string());
  const Json health = rpc_engine::metrics::memory_health();
  EXPECT_EQ(health["fts_reachable"], true) << health.dump();
  EXPECT_EQ(health["keyword_search_ok"], true);
  EXPECT_EQ(health["fts_size_bytes"], static_cast<std::uint64_t>(fs::file_size(store)));
  EXPECT_EQ(health["semantic_search_ok"], false);
  EXPECT_EQ(health["chroma_size_bytes"], nullptr);
}

TEST_F(MemoryServerTest, AStoreNamedByTheEnvironmentIsUsedAndAnUnusableOneIsReported) {
  const fs::path elsewhere = box_.root() / "stores/notes.db";
  box_.env.set("TIVRA_FTS_DB", elsewhere.string());
  auto replies = session({remember("kept elsewhere"), recall("elsewhere")});
  EXPECT_EQ(text_of(replies[2]), "kept elsewhere");
  EXPECT_TRUE(fs::is_regular_file(elsewhere));
  EXPECT_FALSE(fs::exists(box_.home() / "code/memory_server_data"));

  // A folder where the store should be: the call fails as a store error.
  box_.env.set("TIVRA_FTS_DB", box_.root().string());
  replies = session({remember("nowhere to go")});
  EXPECT_NE(replies[1]["error"].value("message", "").rfind("memory store: ", 0), std::string::npos)
      << replies[1].dump();
}

// A lone surrogate escape (a note cut inside an emoji) wherever a client's
// text reaches, bytes that are no UTF-8, JSON nested too deep to read: each
// gets an answer, and the server goes on to answer the calls after them.
TEST_F(MemoryServerTest, NoRequestEndsTheServer) {
  // An earlier version's notes, one a store cannot hold: the rest come along.
  fs::create_directories(support_ / "memory-data");
  ASSERT_TRUE(tivra_base::atomic_write_file(support_ / "memory-data/notes.jsonl",
                                            "{\"text\": \"cut \\ud83d\"}\n"
                                            "{\"text\": \"far future\", \"time\": 99999999999999999999999}\n"
                                            "{\"text\": \"tags of the wrong kind\", \"tags\": 7}\n"
                                            "{\"text\": \"kept from before\", \"tags\": [\"x\\udc00\", \"old\"]}\n"));
  const std::string not_unicode = " is not valid Unicode: it holds a lone surrogate, as a text cut inside an emoji does";
  const std::pair<std::string, std::string> bad[] = {
      {R"({"name":"remember","arguments":{"text":"cut inside \ud83d"}})", "the text" + not_unicode},
      {R"({"name":"remember","arguments":{"text":"fine","tags":["\udfff"]}})", "a tag" + not_unicode},
      {R"({"name":"recall","arguments":{"query":"\ud800 deploys"}})", "the query" + not_unicode},
      {R"({"name":"remember\ud800","arguments":{}})", R"(unknown tool: remember\ud800)"},
  };
  std::string in = R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-03-26"}})" "\n";
  for (std::size_t i = 0; i < std::size(bad); ++i)
    in += R"({"jsonrpc":"2.0","id":)" + std::to_string(i + 1) + R"(,"method":"tools/call","params":)" + bad[i].first +
          "}\n";
  in += R"({"jsonrpc":"2.0","id":"q\ud800","method":"ping"})" "\n"
        R"({"jsonrpc":"2.0","id":5,"method":"tools/\udc00"})" "\n"
        "{\"jsonrpc\":\"2.0\",\"id\":6,\"method\":\"ping\",\"params\":\"\xff\xfe\"}\n" +
        std::string(100000, '[') + "\n" +
        R"({"jsonrpc":"2.0","id":7,"method":"tools/call","params":{"name":"remember","arguments":{"text":"deploys on Friday 😀"}}})" "\n"
        R"({"jsonrpc":"2.0","id":8,"method":"tools/call","params":{"name":"recall","arguments":{"query":"deploys"}}})" "\n"
        R"({"jsonrpc":"2.0","id":9,"method":"tools/call","params":{"name":"recall","arguments":{"query":""}}})" "\n"
        R"({"jsonrpc":"2.0","id":10,"method":"tools/call","params":{"name":"recall","arguments":{"query":"old"}}})" "\n";
  const auto lines = reply_lines(talk(in));
  ASSERT_EQ(lines.size(), 13u) << ::testing::PrintToString(lines);

  // The client's own id comes back as it sent it, written as its escape
  // (compared as text: this test's JSON reader refuses a lone surrogate).
  EXPECT_EQ(lines[5], R"({"jsonrpc": "2.0", "id": "q\ud800", "result": {}})");
  std::vector<Json> replies;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    auto j = tivra_base::parse_json(i == 5 ? "{}" : lines[i]);
    ASSERT_TRUE(j) << lines[i];
    replies.push_back(*j);
  }
  EXPECT_EQ(replies[0]["result"]["serverInfo"].value("name", ""), "tivra-memory");
  for (std::size_t i = 0; i < std::size(bad); ++i) {
    const Json& r = replies[i + 1];
    EXPECT_EQ(r["id"], i + 1);
    const std::string said =
        r.contains("result") ? r["result"]["content"][0].value("text", "") : r["error"].value("message", "");
    EXPECT_EQ(said, bad[i].second) << r.dump();
    if (r.contains("result")) {
      EXPECT_EQ(r["result"]["isError"], true);
    }
  }
  EXPECT_EQ(replies[6]["error"].value("message", ""), R"(method not found: tools/\udc00)");
  for (std::size_t i : {7u, 8u}) EXPECT_EQ(replies[i]["error"]["code"], -32700) << lines[i];
  EXPECT_EQ(text_of(replies[9]), "remembered");
  EXPECT_EQ(text_of(replies[10]), "deploys on Friday 😀");
  EXPECT_EQ(text_of(replies[11]), "deploys on Friday 😀\n---\nkept from before\n---\ntags of the wrong kind");
  EXPECT_EQ(text_of(replies[12]), "kept from before");
}

}  // namespace
}  // namespace memory_install
