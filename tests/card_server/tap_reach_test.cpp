// A tap reaches its ask however many asks wait, a tap that finds none is
// stale, and the asks of closed tmux windows and of tmux servers that no
// longer run leave the pending list (real card server over HTTP, real tmux
// on a private socket).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>

#include <fstream>
#include <iterator>
#include <set>

#include "card_server_harness.hpp"
#include "platform/process_name.hpp"
#include "platform/process_start.hpp"
#include "rpc_engine/persist/gone_window_asks.hpp"
#include "tivra_ask_store/store.hpp"
#include "tivra_base/tmux_server.hpp"
#include "tmux_sandbox/tmux_sandbox.hpp"

namespace {

using test_net::CardServerHarness;
using tivra_ask_store::AskRecord;
using tivra_base::Json;

// A written card (no floor prose, so listing it starts no upgrade) that
// is never pushed: the relay sees clears alone.
Json yes_no() {
  Json card = test_net::hook_card("unused");
  Json fields = Json::object();
  for (const char* key : {"headline", "work_context", "why_gated", "the_other_side", "options"}) fields[key] = card[key];
  fields["tool"] = "Bash";
  fields["no_push"] = true;
  return fields;
}

AskRecord seed(const CardServerHarness& h, const std::string& gate, const std::string& window_id,
               const std::string& created_ts, const std::string& server = "") {
  auto made = tivra_ask_store::create_ask(h.db(), "hook", "mobile", window_id, 0, gate, yes_no(), created_ts, true,
                                          server);
  if (!made) throw std::runtime_error(made.error().message());
  return made->record;
}

std::int64_t prompt_of(const AskRecord& ask) { return tivra_ask_store::envelope::v1_prompt_id_for_window(ask.ask_id); }

test_net::HttpResult tap(const CardServerHarness& h, std::int64_t prompt_id, const std::string& action) {
  return h.post(fmt::format("/internal/hook-ask-action/0/{}/{}", prompt_id, action), std::string());
}

std::set<std::string> pending_ids(const CardServerHarness& h) {
  std::set<std::string> ids;
  const auto listed = h.get("/asks/pending");
  for (const auto& ask : listed.body["asks"]) ids.insert(ask["ask_id"].get<std::string>());
  return ids;
}

rpc_engine::ask_store::server::ClearHook clear_to_relay() {
  rpc_engine::persist::CardHookOptions options;
  options.read_target = [] { return rpc_engine::persist::PushTarget{"owner-1", std::string("phone-routing-key")}; };
  return rpc_engine::persist::card_clear_hook(options);
}

// When this test's own process started: a tag of it names a server that runs.
std::int64_t own_start() {
  const auto started = platform::process_start_time(::getpid());
  if (!started) throw std::runtime_error("this process's start time does not read");
  return *started;
}

std::string server_tag(std::int64_t pid, std::int64_t started) { return fmt::format("{}.{}", pid, started); }

// A tag of a tmux server that runs but is not the one listed: the listed
// server's id with another start written down, as after the clock was set.
std::string tag_beside(const std::string& server, std::int64_t shift) {
  return server_tag(*tivra_base::tmux_server::process_id(server), *tivra_base::tmux_server::started_at(server) + shift);
}

std::string persist_log(const CardServerHarness& h) {
  std::ifstream log(h.home() / "persist.log");
  return std::string((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
}

}  // namespace

TEST(TapReach, EveryPendingAskAnswersHoweverManyWait) {
  // No phone to withdraw cards from: the taps send nothing in the background.
  CardServerHarness h("tap-reach", rpc_engine::persist::PushTarget{});
  std::vector<AskRecord> asks;  // oldest first
  for (int i = 0; i < 60; ++i)
    asks.push_back(seed(h, fmt::format("gate-{:02}", i), "@3", fmt::format("2026-01-01T00:{:02}:00+00:00", i)));

  struct Case {
    std::size_t ask;
    std::string action;
    std::int64_t option;  // 0: resolved without an answer
    std::string verdict;  // the hook's claim afterwards
  };
  for (const Case& c : {Case{0, "accept", 1, "approved"}, Case{1, "reject", 2, "denied"},
                        Case{2, "option:2", 2, "denied"}, Case{3, "discuss", 0, "none"}}) {
    SCOPED_TRACE(c.action);
    const AskRecord& ask = asks[c.ask];
    auto reply = tap(h, prompt_of(ask), c.action);
    ASSERT_EQ(reply.status, 200) << reply.raw;
    EXPECT_EQ(reply.body["ask_id"], ask.ask_id);
    if (c.option) {
      EXPECT_EQ(reply.body["option"], c.option);
    }
    EXPECT_FALSE(reply.body.contains("already_resolved"));
    auto stored = h.ask(ask.ask_id);
    EXPECT_EQ(stored->state, c.option ? "answered" : "resolved");
    auto claim = h.post("/ask/claim-approval", Json{{"gate_key", ask.gate_key}});
    EXPECT_EQ(claim.body["verdict"], c.verdict) << claim.raw;
  }
  EXPECT_EQ(pending_ids(h).size(), 56u);

  // A prompt id no ask has: nothing was resolved, whatever the action.
  std::set<std::int64_t> taken;
  for (const auto& a : asks) taken.insert(prompt_of(a));
  std::int64_t unknown = 1;
  while (taken.contains(unknown)) ++unknown;
  for (const char* action : {"discuss", "accept", "reject", "option:1"}) {
    auto reply = tap(h, unknown, action);
    EXPECT_EQ(reply.status, 409) << action << ": " << reply.raw;
    EXPECT_EQ(reply.body, Json({{"ok", false}, {"error", "stale"}, {"reason", "stale"}})) << action;
  }
  // The discussed ask is no longer there to discuss.
  EXPECT_EQ(tap(h, prompt_of(asks[3]), "discuss").body["reason"], "stale");
  EXPECT_EQ(pending_ids(h).size(), 56u);

  // Answered asks are found behind fifty newer answers too.
  for (std::size_t i = 4; i < asks.size(); ++i) ASSERT_EQ(tap(h, prompt_of(asks[i]), "accept").status, 200);
  auto again = tap(h, prompt_of(asks[0]), "accept");
  EXPECT_EQ(again.status, 200) << again.raw;
  EXPECT_EQ(again.body["already_answered"], true);
  EXPECT_EQ(again.body["ask_id"], asks[0].ask_id);
  EXPECT_EQ(tap(h, prompt_of(asks[0]), "reject").body["reason"], "conflict");
}

namespace {

// A card server and a tmux server with two windows, one of which is then
// closed; asks seeded for both.
class GoneWindows : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(sandbox_.tmux({"new-session", "-d", "-s", "mobile", "-x", "80", "-y", "24"}).success());
    kept_ = sandbox_.tmux_out({"display-message", "-p", "-t", "=mobile:", "#{window_id}"});
    closed_ = sandbox_.tmux_out({"new-window", "-d", "-P", "-F", "#{window_id}", "-t", "=mobile:"});
    server_ = sandbox_.tmux_out({"display-message", "-p", "#{pid}.#{start_time}"});
    ASSERT_TRUE(kept_.starts_with("@") && closed_.starts_with("@") && kept_ != closed_) << kept_ << " " << closed_;
    ASSERT_FALSE(server_.empty());
  }

  AskRecord seed_at(const std::string& gate, const std::string& window, const std::string& server,
                    const std::string& created = "2026-01-01T00:00:00+00:00") {
    return seed(h_, gate, window, created, server);
  }

  void close_window() { ASSERT_TRUE(sandbox_.tmux({"kill-window", "-t", closed_}).success()); }

  tmux_sandbox::Sandbox sandbox_;  // first: the harness's environment goes on top
  CardServerHarness h_{"gone-windows"};
  std::string kept_, closed_, server_;
};

}  // namespace

TEST_F(GoneWindows, AsksOfAClosedWindowLeaveThePendingList) {
  const auto kept = seed_at("gate-kept", kept_, server_);
  const auto gone = seed_at("gate-gone", closed_, server_);
  // Left alone: asks of another server that still runs or of none named
  // (the listing says nothing of their windows), and one posted after the
  // listing began.
  const auto other_server = seed_at("gate-other", closed_, tag_beside(server_, 1));
  const auto no_server = seed_at("gate-untagged", closed_, "");
  const auto newer = seed_at("gate-newer", closed_, server_, "2999-01-01T00:00:00+00:00");
  close_window();

  EXPECT_EQ(rpc_engine::persist::retire_asks_of_gone_windows(h_.db(), clear_to_relay()), 1u);
  EXPECT_EQ(pending_ids(h_),
            (std::set<std::string>{kept.ask_id, other_server.ask_id, no_server.ask_id, newer.ask_id}));
  auto stored = h_.ask(gone.ask_id);
  EXPECT_EQ(stored->state, "resolved");
  EXPECT_TRUE(stored->resolved_ts.has_value());
  EXPECT_FALSE(stored->answered_option.has_value());
  // Its card leaves the phone as a tapped one does.
  ASSERT_TRUE(h_.relay.wait_for(1));
  ASSERT_EQ(h_.relay.received().size(), 1u);
  auto clear = Json::parse(h_.relay.received()[0].body);
  EXPECT_EQ(clear["decision_id"], gone.ask_id);
  EXPECT_EQ(clear["kind"], "clear");
  // The relay took it: the send logs it as dispatched.
  EXPECT_TRUE(tmux_sandbox::wait_until(
      [&] { return persist_log(h_).find("card clear: dispatched for " + gone.ask_id) != std::string::npos; }));
  // The hook's claim no longer reports it pending, and a tap finds nothing.
  EXPECT_EQ(h_.post("/ask/claim-approval", Json{{"gate_key", "gate-gone"}}).body["verdict"], "none");
  EXPECT_EQ(tap(h_, prompt_of(gone), "accept").body["reason"], "stale");
  // Nothing more goes on a second pass.
  EXPECT_EQ(rpc_engine::persist::retire_asks_of_gone_windows(h_.db(), clear_to_relay()), 0u);
}

TEST_F(GoneWindows, AListingThatFailsOrDoesNotReadWholeResolvesNothing) {
  const auto fake_tmux = h_.home() / "fake-tmux";
  struct Case {
    const char* name;
    std::string script;  // empty: the real tmux, its server gone
  };
  const std::string tag = server_;
  for (const Case& c : {Case{"server gone", ""},
                        Case{"tmux fails", "echo 'no server running' >&2\nexit 1\n"},
                        Case{"empty listing", "exit 0\n"},
                        Case{"a line without its server", "printf '@0\\t" + tag + "\\n@7\\n'\n"},
                        Case{"two servers", "printf '@0\\t" + tag + "\\n@7\\t1.1700000000\\n'\n"}}) {
    SCOPED_TRACE(c.name);
    const auto ask = seed_at(std::string("gate-") + c.name, closed_, server_);
    std::optional<fake_claude::ScopedEnv> bin;
    if (!c.script.empty()) {
      std::ofstream(fake_tmux) << "#!/bin/sh\n" << c.script;
      std::filesystem::permissions(fake_tmux, std::filesystem::perms::owner_all);
      bin.emplace("TIVRA_TMUX_BIN", fake_tmux.string());
    } else {
      sandbox_.kill_server();
    }
    EXPECT_EQ(rpc_engine::persist::retire_asks_of_gone_windows(h_.db(), clear_to_relay()), 0u);
    EXPECT_EQ(h_.ask(ask.ask_id)->state, "pending");
  }
  EXPECT_TRUE(h_.relay.received().empty());
}

TEST_F(GoneWindows, AsksOfATmuxServerThatNoLongerRunsLeaveThePendingList) {
  // An id no process has: a child that has ended and been reaped.
  const pid_t ended = ::fork();
  ASSERT_GE(ended, 0);
  if (ended == 0) ::_exit(0);
  ASSERT_EQ(::waitpid(ended, nullptr, 0), ended);
  const std::int64_t me = ::getpid();
  const std::int64_t started = own_start();

  struct Case {
    const char* name;
    std::string server;
    bool resolved;
    std::string created = "2026-01-01T00:00:00+00:00";
  };
  std::vector<Case> cases = {
      {"no process has its id", server_tag(ended, started), true},
      {"a second ask of that server", server_tag(ended, started), true},
      {"its id taken by another program", server_tag(me, started - 3600), true},
      {"a tmux has its id", tag_beside(server_, 1), false},
      {"a tmux has its id, the clock set since it wrote its start", tag_beside(server_, -3600), false},
      {"of none named", "", false},
      {"an id no process can have", server_tag(4294967296LL, started), false},
      {"stopped, but posted after the listing began", server_tag(ended, started), false, "2999-01-01T00:00:00+00:00"},
      {"of the listed server, its window open", server_, false},
  };
  // A process of another user still tells its name.
  if (::getuid() != 0 && ::kill(1, 0) != 0 && errno == EPERM && platform::process_name(1) &&
      !platform::process_name(1)->starts_with("tmux"))
    cases.push_back({"another user's program has its id", server_tag(1, 1), true});

  std::vector<std::pair<const Case*, AskRecord>> asks;
  for (const Case& c : cases) {
    // Every ask on a window id our server has open: a stopped server's
    // window ids say nothing of ours.
    asks.emplace_back(&c, seed_at(fmt::format("gate-{}", asks.size()), kept_, c.server, c.created));
  }
  std::multiset<std::string> asked;
  auto running = [&](std::string_view server) {
    asked.insert(std::string(server));
    return rpc_engine::terminal::tmux_server_running(server);
  };

  std::size_t expected = 0;
  for (const Case& c : cases) expected += c.resolved ? 1 : 0;
  EXPECT_EQ(rpc_engine::persist::retire_asks_of_gone_windows(h_.db(), clear_to_relay(), running), expected);
  std::set<std::string> cleared_expected;
  for (const auto& [c, ask] : asks) {
    EXPECT_EQ(h_.ask(ask.ask_id)->state, c->resolved ? "resolved" : "pending") << c->name;
    if (c->resolved) cleared_expected.insert(ask.ask_id);
  }
  // Each other server is judged once; the listed one answered the listing.
  EXPECT_EQ(asked.count(server_tag(ended, started)), 1u);
  EXPECT_EQ(asked.count(server_), 0u);
  EXPECT_EQ(asked.count(""), 0u);
  // The resolved asks' cards leave the phone.
  ASSERT_TRUE(h_.relay.wait_for(cleared_expected.size()));
  std::set<std::string> cleared;
  for (const auto& sent : h_.relay.received()) cleared.insert(Json::parse(sent.body)["decision_id"].get<std::string>());
  EXPECT_EQ(cleared, cleared_expected);
}

TEST_F(GoneWindows, ARestartedTmuxServerLetsTheOldServersAsksGoAndKeepsItsOwn) {
  const auto old_ask = seed_at("gate-old", kept_, server_);
  const auto old_pid = tivra_base::tmux_server::process_id(server_);
  ASSERT_TRUE(old_pid);
  sandbox_.kill_server();
  // The old server's process is gone once its parent has reaped it.
  ASSERT_TRUE(tmux_sandbox::wait_until([&] { return ::kill(static_cast<pid_t>(*old_pid), 0) != 0; }));
  ASSERT_TRUE(sandbox_.tmux({"new-session", "-d", "-s", "mobile", "-x", "80", "-y", "24"}).success());
  const auto window = sandbox_.tmux_out({"display-message", "-p", "-t", "=mobile:", "#{window_id}"});
  const auto server = sandbox_.tmux_out({"display-message", "-p", "#{pid}.#{start_time}"});
  ASSERT_NE(server, server_);
  const auto new_ask = seed_at("gate-new", window, server);

  EXPECT_EQ(rpc_engine::persist::retire_asks_of_gone_windows(h_.db(), clear_to_relay()), 1u);
  EXPECT_EQ(pending_ids(h_), (std::set<std::string>{new_ask.ask_id}));
  EXPECT_EQ(h_.ask(old_ask.ask_id)->state, "resolved");
  ASSERT_TRUE(h_.relay.wait_for(1));
  ASSERT_EQ(h_.relay.received().size(), 1u);
  auto clear = Json::parse(h_.relay.received()[0].body);
  EXPECT_EQ(clear["decision_id"], old_ask.ask_id);
  EXPECT_EQ(clear["kind"], "clear");
  EXPECT_NE(persist_log(h_).find("ask " + old_ask.ask_id + " resolved: its tmux server " + server_ + " no longer runs"),
            std::string::npos);
  EXPECT_EQ(h_.post("/ask/claim-approval", Json{{"gate_key", "gate-old"}}).body["verdict"], "none");
}
