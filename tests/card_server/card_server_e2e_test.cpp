// The desktop's half of the road of an approval, over real HTTP on a test
// port, with a fake relay that records what it receives.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include "app_state/app_state.hpp"
#include "app_state/pair_commands.hpp"
#include "app_state/push_target.hpp"
#include "card_server_harness.hpp"
#include "keystore/keystore.hpp"
#include "pair_store/database.hpp"
#include "fake_claude/fake_claude.hpp"
#include "tivra_test/other_account.hpp"
#include "tivra_llm_spawn/resolver.hpp"
#include "tivra_card_prose/prose.hpp"

using namespace std::chrono_literals;
using test_net::CardServerHarness;
using test_net::hook_card;
using tivra_base::Json;

namespace {

bool eventually(const std::function<bool()>& cond, std::chrono::milliseconds timeout = 15s) {
  auto until = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < until) {
    if (cond()) return true;
    std::this_thread::sleep_for(20ms);
  }
  return cond();
}

}  // namespace

TEST(CardServerE2E, RoadOfAnApproval) {
  CardServerHarness h("road");
  // 1. The hook posts its card; it is stored and pushed at once.
  auto posted = h.post("/ask", hook_card("gate-aaa"));
  ASSERT_EQ(posted.status, 200) << posted.raw;
  std::string ask_id = posted.body["ask_id"];
  EXPECT_THAT(ask_id, testing::MatchesRegex("ask-[0-9a-f]{32}"));
  EXPECT_EQ(posted.body, Json({{"ok", true}, {"ask_id", ask_id}, {"created", true}, {"pushed", true}, {"push_deferred", false}}));
  EXPECT_EQ(tivra_base::dump_compact(posted.body),
            R"({"ok":true,"ask_id":")" + ask_id + R"(","created":true,"pushed":true,"push_deferred":false})");
  ASSERT_TRUE(h.relay.wait_for(1));
  auto push = h.relay.received()[0];
  EXPECT_EQ(push.target, "/push/approval");
  EXPECT_EQ(push.authorization, "Bearer test-token");
  EXPECT_EQ(push.body, R"({"user_id":"owner-1","owner_pubkey_b64":"phone-routing-key","decision_id":")" + ask_id +
                           R"(","verdict":"BLOCK","action":"Delete the build folder","context":"It deletes files, which cannot be brought back."})");
  EXPECT_TRUE(h.ask(ask_id)->pushed_ts.has_value());

  // A second post of the same pending ask changes nothing.
  auto again = h.post("/ask", hook_card("gate-aaa"));
  EXPECT_EQ(again.body, Json({{"ok", true}, {"ask_id", ask_id}, {"created", false}, {"pushed", false}, {"push_deferred", false}}));

  // 2. The phone lists it and answers it.
  auto pending = h.get("/asks/pending?window=2");
  ASSERT_EQ(pending.status, 200) << pending.raw;
  ASSERT_EQ(pending.body["asks"].size(), 1u);
  const Json& env = pending.body["asks"][0];
  EXPECT_EQ(env["blocking"], true);
  ASSERT_TRUE(env["prompt_id"].is_number_integer());
  auto keys = std::vector<std::string>();
  for (auto& [k, v] : env.items()) keys.push_back(k);
  EXPECT_EQ(keys[keys.size() - 2], "blocking");
  EXPECT_EQ(keys.back(), "prompt_id");
  std::int64_t prompt_id = env["prompt_id"];

  auto answered = h.post("/internal/hook-ask-action/2/" + std::to_string(prompt_id) + "/accept", std::string());
  ASSERT_EQ(answered.status, 200) << answered.raw;
  EXPECT_EQ(answered.body["option"], 1);
  ASSERT_TRUE(h.relay.wait_for(2));
  auto clear = h.relay.received()[1];
  EXPECT_EQ(clear.authorization, "Bearer test-token");
  EXPECT_EQ(clear.body, R"({"user_id":"owner-1","owner_pubkey_b64":"phone-routing-key","decision_id":")" + ask_id +
                            R"(","verdict":"APPROVE","action":"Resolved: Delete the build folder","kind":"clear"})");

  // 3. The hook's next claim consumes the approval, once.
  auto claim = h.post("/ask/claim-approval", Json{{"gate_key", " gate-aaa "}});
  EXPECT_EQ(claim.body, Json({{"ok", true}, {"verdict", "approved"}, {"ask_id", ask_id}}));
  auto claim2 = h.post("/ask/claim-approval", Json{{"gate_key", "gate-aaa"}});
  EXPECT_EQ(claim2.body, Json({{"ok", true}, {"verdict", "none"}}));

  auto resolved = h.get("/asks/resolved?limit=5");
  ASSERT_EQ(resolved.body["asks"].size(), 1u);
  auto lookup = h.get("/ask/" + ask_id);
  EXPECT_EQ(lookup.body["gate_key"], "gate-aaa");
  EXPECT_TRUE(lookup.body["pushed_ts"].is_string());
}

TEST(CardServerE2E, FloorDecisionCardIsUpgradedThenPushedOnce) {
  CardServerHarness h("floor");
  fake_claude::TempDir dir;
  // The agent's program fails every run: the writers fall back to their own
  // honest prose, which is stored like any written prose.
  fake_claude::Scenario scenario(dir.path(), Json{{"default", {{"stdout", ""}, {"exit", 1}}}});
  tivra_llm_spawn::set_claude_resolver([] { return std::optional<std::filesystem::path>(fake_claude::program()); });

  Json card = {{"source", "hook"},
               {"blocking", true},
               {"gate_key", "gate-menu"},
               {"window", {{"tmux_session", "mobile"}, {"window_id", "@4"}, {"window_index", 3}}},
               {"tool", "AskUserQuestion"},
               {"headline", "Which database should I use?"},
               {"options", Json::array({{{"number", 1}, {"label", "SQLite"}}, {{"number", 2}, {"label", "Postgres"}}})}};
  auto posted = h.post("/ask", card);
  ASSERT_EQ(posted.status, 200) << posted.raw;
  EXPECT_EQ(posted.body["pushed"], false);
  EXPECT_EQ(posted.body["push_deferred"], true);
  std::string ask_id = posted.body["ask_id"];

  // Listing while the upgrade runs starts nothing more.
  h.get("/asks/pending");
  h.get("/asks/pending");
  ASSERT_TRUE(h.relay.wait_for(1, 60s)) << "the upgrade never pushed";
  auto record = h.ask(ask_id);
  ASSERT_TRUE(record);
  EXPECT_EQ(record->fields["decision_card_upgraded"], true);
  EXPECT_TRUE(record->pushed_ts.has_value());
  auto push = tivra_base::parse_json(h.relay.received()[0].body);
  ASSERT_TRUE(push);
  EXPECT_EQ((*push)["decision_id"], ask_id);
  EXPECT_EQ((*push)["action"], record->fields["headline"]);

  // Later listings neither upgrade nor push it again.
  h.get("/asks/pending");
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(h.relay.received().size(), 1u);
}

TEST(CardServerE2E, FailedPushIsReleasedAndRetriedByTheNextListing) {
  CardServerHarness h("retry");
  h.relay.set_reply(503, "relay busy");
  auto posted = h.post("/ask", hook_card("gate-retry"));
  ASSERT_EQ(posted.status, 200);
  EXPECT_EQ(posted.body["created"], true);
  EXPECT_EQ(posted.body["pushed"], false);  // never "pushed" for a send that failed
  std::string ask_id = posted.body["ask_id"];
  auto after_fail = h.ask(ask_id);
  EXPECT_FALSE(after_fail->pushed_ts.has_value());
  EXPECT_EQ(after_fail->push_attempts, 1);

  // The next post of the same ask tries again (and fails again).
  auto again = h.post("/ask", hook_card("gate-retry"));
  EXPECT_EQ(again.body["created"], false);
  EXPECT_EQ(again.body["pushed"], false);
  EXPECT_EQ(h.ask(ask_id)->push_attempts, 2);

  // The relay recovers: the next listing pushes it in the background.
  h.relay.set_reply(200, "{}");
  h.get("/asks/pending");
  ASSERT_TRUE(eventually([&] { return h.ask(ask_id)->pushed_ts.has_value(); }));
  // The claim is stamped before the send reaches the relay.
  EXPECT_TRUE(h.relay.wait_for(3));
  EXPECT_EQ(h.relay.received().size(), 3u);
  h.get("/asks/pending");
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(h.relay.received().size(), 3u);
}

TEST(CardServerE2E, PushAttemptsStopAtTheBound) {
  CardServerHarness h("bound");
  h.relay.set_reply(500, "down");
  auto posted = h.post("/ask", hook_card("gate-bound"));
  std::string ask_id = posted.body["ask_id"];
  // Each listing retries a due push (a listing during a send finds it claimed).
  EXPECT_TRUE(eventually([&] {
    h.get("/asks/pending");
    return h.ask(ask_id)->push_attempts == 3;
  }, 30s));
  h.get("/asks/pending");
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(h.relay.received().size(), 3u);
  EXPECT_FALSE(h.ask(ask_id)->pushed_ts.has_value());
}

TEST(CardServerE2E, NoPushTargetStoresWithoutClaim) {
  CardServerHarness h("notarget", rpc_engine::persist::PushTarget{"  ", std::nullopt});
  auto posted = h.post("/ask", hook_card("gate-nt"));
  EXPECT_EQ(posted.body["pushed"], false);
  EXPECT_FALSE(h.ask(posted.body["ask_id"])->pushed_ts.has_value());
  EXPECT_EQ(h.ask(posted.body["ask_id"])->push_attempts, 0);
  EXPECT_EQ(h.relay.received().size(), 0u);
}

// A card that comes without its own words gets the floor's, and the push
// carries them as its action: a file outside the folder the action runs in
// is named by where it lands (through a link whose target does not exist
// yet, from "~", relative to a folder the call names itself), never "in
// this project".
TEST(CardServerE2E, AFloorCardsPushNamesTheFolderTheFileLandsIn) {
  CardServerHarness h("file-place");
  const auto project = h.home() / "code" / "proj";
  const auto ssh = h.home() / ".ssh";
  std::filesystem::create_directories(project / "src");
  std::filesystem::create_directories(ssh);
  std::filesystem::create_symlink("../../../.ssh/authorized_keys", project / "src" / "notes.md");
  const struct {
    std::string file;
    const char* action;
    std::string cwd = {};
  } cases[] = {
      {(ssh / "authorized_keys").string(), "Change a file in ~/.ssh"},
      {(h.home() / ".bashrc").string(), "Change a file in your home folder"},
      {"/etc/hosts", "Change a file in /etc"},
      {(project / "src" / "main.rs").string(), "Change a file in this project"},
      {"src/notes.md", "Change a file in ~/.ssh"},
      {"~/.bashrc", "Change a file in your home folder"},
      {"authorized_keys", "Change a file in ~/.ssh", ssh.string()},
      {(ssh / "config").string(), "Change a file in ~/.ssh", ssh.string()},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].file);
    Json card = {{"source", "hook"},
                 {"blocking", true},
                 {"gate_key", "gate-place-" + std::to_string(i)},
                 {"window", {{"tmux_session", "mobile"}, {"window_id", "@5"}, {"window_index", 4}}},
                 {"tool", "Write"},
                 {"file_path", cases[i].file},
                 {"work_folder", project.string()},
                 {"options", Json::array({{{"number", 1}, {"label", "Yes"}}, {{"number", 2}, {"label", "No"}}})}};
    if (!cases[i].cwd.empty()) card["cwd"] = cases[i].cwd;
    auto posted = h.post("/ask", card);
    ASSERT_EQ(posted.status, 200) << posted.raw;
    ASSERT_TRUE(h.relay.wait_for(i + 1)) << posted.raw;
    const auto push = tivra_base::parse_json(h.relay.received()[i].body);
    ASSERT_TRUE(push);
    EXPECT_EQ((*push)["action"], cases[i].action);
    EXPECT_EQ(h.ask(posted.body["ask_id"])->fields["headline"], cases[i].action);
  }
}

// The writer that words a permission card again names no folder, so a
// card whose headline says where a file lands keeps that headline, on the
// phone and in the push; the writer's other words are taken. A card of
// another kind takes the writer's headline.
TEST(CardServerE2E, AnUpgradedCardKeepsTheHeadlineThatSaysWhereAFileLands) {
  CardServerHarness h("upgrade-place");
  fake_claude::TempDir dir;
  const Json written = {{"headline", "Save your notes"},
                        {"work_context", "Claude wants to save the notes you asked for, so the task can go on."},
                        {"why_gated", "It writes a file."},
                        {"the_other_side", "Saying yes lets it carry on; no stops this one step."}};
  fake_claude::Scenario scenario(
      dir.path(), Json{{"rules", Json::array({{{"contains", "STRICT grader"}, {"stdout", "PASS\nclear"}}})},
                       {"default", {{"stdout", written.dump()}}}});
  tivra_llm_spawn::set_claude_resolver([] { return std::optional<std::filesystem::path>(fake_claude::program()); });
  const auto floor = [](const std::string& headline) {
    const auto prose = tivra_card_prose::prose::substantive_fallback_prose(headline, "", "");
    return Json{{"source", "hook"},
                {"blocking", true},
                {"window", {{"tmux_session", "mobile"}, {"window_id", "@6"}, {"window_index", 5}}},
                {"tool", "tivra_card"},
                {"headline", prose.headline},
                {"work_context", prose.work_context},
                {"why_gated", prose.why_gated},
                {"the_other_side", prose.the_other_side},
                {"investigator_resolved_action", headline},
                {"options", Json::array({{{"number", 1}, {"label", "Yes"}}, {{"number", 2}, {"label", "No"}}})}};
  };
  Json file_card = floor("Change the file \"notes.md\" in ~/.ssh");
  file_card["gate_key"] = "gate-upgrade-file";
  file_card["command_preview"] = "docs/notes.md";
  file_card["headline_names_place"] = true;
  Json step_card = floor("Run a step on your computer for this task");
  step_card["gate_key"] = "gate-upgrade-step";
  step_card["command_preview"] = "make install";
  std::vector<std::string> ids;
  for (const Json& card : {file_card, step_card}) {
    auto posted = h.post("/ask", card);
    ASSERT_EQ(posted.status, 200) << posted.raw;
    EXPECT_EQ(posted.body["push_deferred"], true);
    ids.push_back(posted.body["ask_id"]);
  }
  ASSERT_TRUE(h.relay.wait_for(2, 60s)) << "the upgrades never pushed";
  std::map<std::string, std::string> pushed;
  for (const auto& sent : h.relay.received()) {
    const auto push = tivra_base::parse_json(sent.body);
    ASSERT_TRUE(push);
    pushed[(*push)["decision_id"]] = (*push)["action"];
  }
  const std::string expected[] = {"Change the file \"notes.md\" in ~/.ssh", "Save your notes"};
  for (std::size_t i = 0; i < ids.size(); ++i) {
    const auto stored = h.ask(ids[i]);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->fields["decision_card_upgraded"], true);
    EXPECT_EQ(stored->fields["headline"], expected[i]);
    EXPECT_EQ(pushed[ids[i]], expected[i]);
    EXPECT_EQ(stored->fields["work_context"], written["work_context"]);
  }
}

// After "Unpair" a card reaches no phone: not the old phone's account,
// though its pair's owner id is still stored, and the card is not marked
// pushed. A phone paired afterwards gets its cards under its own pair.
TEST(CardServerE2E, AfterUnpairNoCardReachesTheOldPhone) {
  std::shared_ptr<app_state::AppState> state;
  CardServerHarness h("unpair", [&state] {
    return state ? app_state::current_push_target(*state) : rpc_engine::persist::PushTarget{};
  });
  auto built = app_state::AppState::build();
  ASSERT_TRUE(built) << built.error();
  state = *built;
  const auto phone = crypto::KeyPair::generate();
  const auto pair_of = [&](const std::string& routing) {
    return pair_store::pair_id_for(routing, state->keypair.ed25519_public_b64);
  };
  ASSERT_TRUE(keystore::save_peer({phone.public_b64, std::string("old-phone-routing")}));
  ASSERT_TRUE(state->pair_store->set_setting(pair_of("old-phone-routing"), "owner_user_id", "old-owner"));
  auto posted = h.post("/ask", hook_card("gate-paired"));
  ASSERT_EQ(posted.body["pushed"], true) << posted.raw;
  ASSERT_EQ(h.relay.received().size(), 1u);
  EXPECT_EQ(Json::parse(h.relay.received()[0].body)["user_id"], "old-owner");

  ASSERT_TRUE(app_state::reset_pairing(*state));
  posted = h.post("/ask", hook_card("gate-unpaired"));
  EXPECT_EQ(posted.body["pushed"], false);
  EXPECT_FALSE(h.ask(posted.body["ask_id"])->pushed_ts.has_value());
  EXPECT_EQ(h.ask(posted.body["ask_id"])->push_attempts, 0);
  EXPECT_EQ(h.relay.received().size(), 1u) << h.relay.received().back().body;

  ASSERT_TRUE(keystore::save_peer({phone.public_b64, std::string("new-phone-routing")}));
  posted = h.post("/ask", hook_card("gate-new-phone"));
  ASSERT_TRUE(h.relay.wait_for(2));
  const auto pushed = Json::parse(h.relay.received()[1].body);
  EXPECT_EQ(pushed.value("user_id", ""), "");
  EXPECT_EQ(pushed.value("owner_pubkey_b64", ""), "new-phone-routing");
  state.reset();  // its store closes while the test's folder is still there
}

// A card cleared as the test ends is still being sent to the relay, and
// the send logs into the test's folder when it settles: the folder is gone
// for good once the harness is, whatever was still on its way.
TEST(CardServerE2E, NothingSentInTheBackgroundOutlivesTheTestsFolder) {
  std::filesystem::path home;
  {
    CardServerHarness h("late-clear");
    home = h.home();
    Json card = hook_card("gate-late");
    card["no_push"] = true;
    ASSERT_EQ(h.post("/ask", card).status, 200);
    const auto listed = h.get("/asks/pending");
    ASSERT_EQ(listed.body["asks"].size(), 1u) << listed.raw;
    h.relay.set_delay(300ms);
    const auto prompt = listed.body["asks"][0]["prompt_id"].get<std::int64_t>();
    auto tapped = h.post("/internal/hook-ask-action/2/" + std::to_string(prompt) + "/accept", std::string());
    ASSERT_EQ(tapped.status, 200) << tapped.raw;
  }
  rpc_engine::persist::wait_for_card_sends();
  EXPECT_FALSE(std::filesystem::exists(home)) << home;
}

TEST(CardServerE2E, UploadOfAPng) {
  CardServerHarness h("upload");
  std::string png("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16);
  auto part = [&](const std::string& name) {
    return "--XyZ\r\nContent-Disposition: form-data; name=\"file\"; filename=\"" + name +
           "\"\r\nContent-Type: image/png\r\n\r\n" + png + "\r\n--XyZ--\r\n";
  };
  auto up = h.post("/upload", part("shot.png"), "multipart/form-data; boundary=XyZ");
  ASSERT_EQ(up.status, 200) << up.raw;
  std::string path = up.body["path"];
  EXPECT_THAT(path, testing::MatchesRegex(".*/claude_uploads/[0-9a-f]{32}[.]png"));
  EXPECT_EQ(up.body["attachment"]["kind"], "image");
  EXPECT_EQ(up.body["attachment"]["bytes"], png.size());
  auto folder = std::filesystem::path(path).parent_path();
  EXPECT_EQ(folder, h.home() / "tmp" / "claude_uploads");

  auto sneaky = h.post("/upload", part("../../../../escape.png"), "multipart/form-data; boundary=XyZ");
  ASSERT_EQ(sneaky.status, 200);
  EXPECT_EQ(std::filesystem::path(std::string(sneaky.body["path"])).parent_path(), folder);
  EXPECT_EQ(sneaky.body["filename"], "../../../../escape.png");
  EXPECT_FALSE(std::filesystem::exists(h.home() / "escape.png"));
}

TEST(CardServerE2E, BrowserRequestCannotChangeTheMode) {
  CardServerHarness h("browser");
  auto refused = h.post("/approval/mode", R"({"value":"full_auto"})", "text/plain", "Origin: http://evil.example\r\n");
  EXPECT_EQ(refused.status, 403);
  EXPECT_EQ(h.get("/approval/mode").body, Json({{"mode", "assisted"}}));
  auto ours = h.post("/approval/mode", Json{{"value", "full_auto"}});
  EXPECT_EQ(ours.body, Json({{"mode", "full_auto"}}));
  EXPECT_EQ(h.get("/approval/mode").body, Json({{"mode", "full_auto"}}));
  auto bad = h.post("/reviewer/mode", Json{{"value", 3}});
  EXPECT_EQ(bad.status, 400);
  EXPECT_FALSE(bad.body.contains("ok"));
  EXPECT_EQ(h.get("/reviewer/mode").body, Json({{"mode", "single"}}));
  EXPECT_EQ(h.get("/health").body, Json({{"ok", true}, {"brain", "keln-ask-store"}}));
}

// Another account on the computer reaches the loopback port too. Its
// connections are closed before a byte of their request is read: it can
// neither read the owner's cards nor answer them, claim them, change the
// modes or upload; the owner's own requests go on being served.
class CardServerBesideOtherAccount : public ::testing::TestWithParam<tivra_test::OtherAccount> {
 protected:
  void SetUp() override {
    if (!tivra_test::other_account_available(GetParam())) GTEST_SKIP() << "needs root to become another account";
  }
};

TEST_P(CardServerBesideOtherAccount, ItsConnectionsAreClosedUnread) {
  CardServerHarness h("other-account");
  auto posted = h.post("/ask", hook_card("gate-push"));
  ASSERT_EQ(posted.status, 200) << posted.raw;
  const std::string ask_id = posted.body["ask_id"];
  auto pending = h.get("/asks/pending");
  ASSERT_EQ(pending.body["asks"].size(), 1u) << pending.raw;
  const std::string prompt_id = std::to_string(pending.body["asks"][0]["prompt_id"].get<std::int64_t>());

  auto post = [](const std::string& target, const std::string& body, const std::string& type = "application/json") {
    return "POST " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: " + type +
           "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  };
  const std::string requests[] = {
      "GET /asks/pending HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n",
      "GET /ask/" + ask_id + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n",
      post("/internal/hook-ask-action/2/" + prompt_id + "/accept", ""),
      post("/ask/claim-approval", R"({"gate_key":"gate-push"})"),
      post("/approval/mode", R"({"value":"full_auto"})"),
      post("/reviewer/mode", R"({"value":"manual"})"),
      post("/upload",
           "--XyZ\r\nContent-Disposition: form-data; name=\"file\"; filename=\"a.txt\"\r\n\r\nhello\r\n--XyZ--\r\n",
           "multipart/form-data; boundary=XyZ"),
  };
  for (const auto& request : requests) {
    auto reply = tivra_test::request_as_other_account(GetParam(), h.port(), request);
    EXPECT_TRUE(reply.connected);
    EXPECT_EQ(reply.bytes, "") << request;
  }

  EXPECT_EQ(h.ask(ask_id)->state, "pending");
  auto claim = h.post("/ask/claim-approval", Json{{"gate_key", "gate-push"}});
  EXPECT_EQ(claim.body, Json({{"ok", true}, {"verdict", "pending"}, {"ask_id", ask_id}, {"headline", "Delete the build folder"}}));
  EXPECT_EQ(h.get("/approval/mode").body, Json({{"mode", "assisted"}}));
  EXPECT_EQ(h.get("/reviewer/mode").body, Json({{"mode", "single"}}));
  EXPECT_FALSE(std::filesystem::exists(h.home() / "tmp" / "claude_uploads"));
}

// A request whose client closed on it before the card server took it up
// (data or its FIN still unacknowledged) sits in a socket no process
// holds, which kernels before Linux 6.17 show as user 0 with no inode,
// whoever wrote it: it names no owner and is closed unread. The same
// request from a socket its client holds is served.
TEST(CardServerE2E, ARequestNoProcessHoldsIsClosedUnread) {
  CardServerHarness h("unheld-request");
  constexpr std::uint8_t kFinWait1 = 4, kLastAck = 9, kClosing = 11;
  const struct {
    const char* name;
    std::optional<std::uint8_t> state;  // none: the entry as the kernel shows it
    uid_t uid;
    bool served;
  } cases[] = {
      {"held", std::nullopt, 0, true},
      {"FIN_WAIT1 as user 0", kFinWait1, 0, false},
      {"FIN_WAIT1 as the user", kFinWait1, ::getuid(), false},
      {"CLOSING", kClosing, 0, false},
      {"LAST_ACK", kLastAck, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof at;
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
    ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&at), &len), 0);
    const std::uint16_t client_port = ntohs(at.sin_port);
    tivra_test::SocketTableStandIn older_kernel([&](const tivra_peer_owner::TableEntry& real) {
      auto shown = real;
      if (real.id.local.port == client_port && c.state) {
        shown.state = *c.state;
        shown.uid = c.uid;
        shown.inode = 0;
      }
      return std::optional(shown);
    });
    at.sin_port = htons(h.port());
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
    timeval limit{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    const std::string request = "GET /approval/mode HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    ASSERT_EQ(::send(fd, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
    std::string reply;
    char buf[4096];
    for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) reply.append(buf, static_cast<std::size_t>(n));
    ::close(fd);
    if (c.served)
      EXPECT_TRUE(reply.starts_with("HTTP/1.1 200")) << reply;
    else
      EXPECT_EQ(reply, "");
  }
}

INSTANTIATE_TEST_SUITE_P(Accounts, CardServerBesideOtherAccount,
                         ::testing::Values(tivra_test::OtherAccount::Real, tivra_test::OtherAccount::StandIn),
                         [](const auto& info) { return tivra_test::other_account_name(info.param); });
