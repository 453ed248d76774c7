#include "window/commands.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <set>
#include <stdexcept>
#include <thread>

#include "fake_app.hpp"

namespace window {
namespace {

using testing::FakeApp;

// Services that record which operation ran (and with what) and answer with
// fixed, recognisable values.
struct Recorder {
  std::mutex mu;
  std::vector<std::string> calls;
  void note(std::string what) {
    std::lock_guard lock(mu);
    calls.push_back(std::move(what));
  }
  std::vector<std::string> take() {
    std::lock_guard lock(mu);
    return std::exchange(calls, {});
  }
};

std::shared_ptr<WindowServices> recording_services(Recorder& rec) {
  auto s = std::make_shared<WindowServices>();
  s->get_pair_payload = [&rec]() -> Result<PairPayload> {
    rec.note("get_pair_payload");
    return PairPayload{"tivra://pair?x=1", "UE5H"};
  };
  s->start_relay = [&rec]() -> Result<void> {
    rec.note("start_relay");
    return {};
  };
  s->pair_status = [&rec]() -> Result<PairStatus> {
    rec.note("pair_status");
    PairStatus st;
    st.desktop_pubkey = "D";
    st.desktop_routing_pubkey = "R";
    st.relay_reconnects = 2;
    return st;
  };
  s->reset_pairing = [&rec]() -> Result<void> {
    rec.note("reset_pairing");
    return {};
  };
  s->dev_set_peer = [&rec](const std::string& k) -> Result<void> {
    rec.note("dev_set_peer " + k);
    return {};
  };
  s->send_imessage_pair_link = [&rec](const std::string& url) -> Result<void> {
    rec.note("send_imessage_pair_link " + url);
    return {};
  };
  s->detect_claude_cli = [&rec] {
    rec.note("detect_claude_cli");
    return ClaudeStatus{true, "/bin/claude", "1.0.0", std::nullopt};
  };
  s->verify_claude_cli = [&rec] {
    rec.note("verify_claude_cli");
    return VerifyResult{true, 42, "ok", std::nullopt};
  };
  s->install_claude_cli = [&rec](AppHandle& app) {
    rec.note("install_claude_cli");
    (void)app.emit("claude-install-log", "line 1");
    return InstallResult{true, "/home/u/.local/bin/claude", std::nullopt};
  };
  s->tmux_status = [&rec] {
    rec.note("tmux_status");
    return TmuxStatus{true, "/usr/bin/tmux", "tmux 3.3a", false, "system tmux"};
  };
  s->ensure_tmux = [&rec]() -> Result<std::string> {
    rec.note("ensure_tmux");
    return std::string("/usr/bin/tmux");
  };
  s->first_run_done = [&rec] {
    rec.note("first_run_done");
    return true;
  };
  s->run_first_run_setup = [&rec](AppHandle&, std::function<void(Result<Json>)> done) {
    rec.note("run_first_run_setup");
    done(Json{{"steps", Json::array()}, {"ready", true}});
  };
  s->get_keep_awake_setting = [&rec] {
    rec.note("get_keep_awake_setting");
    return KeepAwakeSetting{false};
  };
  s->set_keep_awake = [&rec](bool on) {
    rec.note(std::string("set_keep_awake ") + (on ? "true" : "false"));
    return KeepAwakeSetting{on};
  };
  s->power_recommendation = [&rec] {
    rec.note("power_recommendation");
    return SleepAdvice{false, "sleeps"};
  };
  s->get_keep_alive_setting = [&rec] {
    rec.note("get_keep_alive_setting");
    return KeepAliveSetting{true, std::nullopt};
  };
  s->set_keep_alive = [&rec](bool on) {
    rec.note(std::string("set_keep_alive ") + (on ? "true" : "false"));
    return KeepAliveSetting{on, std::string("blocked")};
  };
  s->doctor = [&rec] {
    rec.note("doctor");
    return DoctorReport{false, {{"tmux", true, "ok"}, {"relay", false, "down"}}};
  };
  s->send_support_report = [&rec]() -> Result<std::string> {
    rec.note("send_support_report");
    return std::unexpected(std::string("relay status 500: boom"));
  };
  s->uninstall_tivra = [&rec]() -> Result<Json> {
    rec.note("uninstall_tivra");
    return Json{{"ok", true}, {"steps", Json::array()}, {"preserved_user_data", Json::array()}};
  };
  s->get_self_update_status = [&rec] {
    rec.note("get_self_update_status");
    return Json{{"last_status", "never"}};
  };
  s->get_claude_update_status = [&rec] {
    rec.note("get_claude_update_status");
    return Json{{"last_status", "never"}};
  };
  s->connector_from_wire = [](const std::string& id) -> std::optional<std::string> {
    if (id == "slack" || id == "github") return id;
    return std::nullopt;
  };
  s->current_pair_routing = []() -> Result<PairRouting> { return PairRouting{"P", "D", "R"}; };
  s->connectors_list = [&rec](const PairRouting& r) -> Result<Json> {
    rec.note("connectors_list " + r.peer_routing_pubkey_b64);
    return Json::array({Json{{"id", "slack"}}});
  };
  s->connector_status = [&rec](const std::string& id, const PairRouting&) -> Result<Json> {
    rec.note("connector_status " + id);
    return Json{{"id", id}, {"connected", false}};
  };
  s->connector_disconnect = [&rec](const std::string& id, const PairRouting&) -> Result<void> {
    rec.note("connector_disconnect " + id);
    return {};
  };
  s->connector_connect_slack = [&rec](const PairRouting&) -> Result<std::string> {
    rec.note("connector_connect_slack");
    return std::string("connected as T1");
  };
  s->connector_connect_perplexity = [&rec](const std::string& key, const PairRouting&) -> Result<void> {
    rec.note("connector_connect_perplexity " + key);
    return {};
  };
  return s;
}

// Calls one command and waits for its single reply.
struct Outcome {
  bool handled = false;
  bool answered_inline = false;
  std::thread::id reply_thread;
  CallResult result;
};

Outcome call(const CommandHandler& handler, std::string_view name, const Json& args) {
  auto promise = std::make_shared<std::promise<std::pair<CallResult, std::thread::id>>>();
  auto future = promise->get_future();
  std::atomic<int> replies{0};
  Outcome out;
  out.handled = handler.handle(name, args, [promise, &replies](CallResult r) {
    if (replies.fetch_add(1) == 0) promise->set_value({std::move(r), std::this_thread::get_id()});
  });
  if (!out.handled) return out;
  out.answered_inline = future.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
  EXPECT_EQ(future.wait_for(std::chrono::seconds(10)), std::future_status::ready) << name;
  auto [r, tid] = future.get();
  out.result = std::move(r);
  out.reply_thread = tid;
  return out;
}

struct Case {
  std::string name;
  Json args;
  bool sync;
  std::string expected_call;
  Json expected_reply;  // or, for failures, null with expected_error set
  std::string expected_error;
};

TEST(CommandTable, EveryCommandIsRoutedWithItsArgumentsAndReplyForm) {
  Recorder rec;
  FakeApp app;
  CommandHandler handler(recording_services(rec), app);
  const Json none = Json::object();
  const std::vector<Case> cases = {
      {"get_pair_payload", none, true, "get_pair_payload", Json::parse(R"({"url":"tivra://pair?x=1","qr_png_b64":"UE5H"})"), ""},
      {"start_relay", none, false, "start_relay", nullptr, ""},
      {"pair_status", none, false, "pair_status",
       Json::parse(R"({"paired":false,"peer_pubkey":null,"desktop_pubkey":"D","desktop_routing_pubkey":"R",)"
                   R"("relay_connected":false,"relay_last_error":null,"relay_state":null,)"
                   R"("relay_last_inbound_secs_ago":null,"relay_reconnects":2,"relay_rpcs_in":0})"),
       ""},
      {"reset_pairing", none, true, "reset_pairing", nullptr, ""},
      {"dev_set_peer", Json{{"peerPubkeyB64", "AAAA"}}, true, "dev_set_peer AAAA", nullptr, ""},
      {"send_imessage_pair_link", Json{{"url", "tivra://pair?n=1"}}, false, "send_imessage_pair_link tivra://pair?n=1",
       nullptr, ""},
      {"detect_claude_cli", none, false, "detect_claude_cli",
       Json::parse(R"({"found":true,"path":"/bin/claude","version":"1.0.0","error":null})"), ""},
      {"verify_claude_cli", none, false, "verify_claude_cli",
       Json::parse(R"({"ok":true,"latency_ms":42,"reply_excerpt":"ok","error":null})"), ""},
      {"install_claude_cli", none, false, "install_claude_cli",
       Json::parse(R"({"ok":true,"installed_path":"/home/u/.local/bin/claude","error":null})"), ""},
      {"tmux_status", none, false, "tmux_status",
       Json::parse(R"({"ok":true,"path":"/usr/bin/tmux","version":"tmux 3.3a","managed":false,"detail":"system tmux"})"),
       ""},
      {"ensure_tmux", none, false, "ensure_tmux", "/usr/bin/tmux", ""},
      {"first_run_done", none, true, "first_run_done", true, ""},
      {"run_first_run_setup", none, false, "run_first_run_setup", Json::parse(R"({"steps":[],"ready":true})"), ""},
      {"get_keep_awake_setting", none, true, "get_keep_awake_setting", Json::parse(R"({"keep_awake":false})"), ""},
      {"set_keep_awake", Json{{"enabled", true}}, true, "set_keep_awake true", Json::parse(R"({"keep_awake":true})"), ""},
      {"power_recommendation", none, true, "power_recommendation", Json::parse(R"({"ok":false,"detail":"sleeps"})"), ""},
      {"get_keep_alive_setting", none, true, "get_keep_alive_setting", Json::parse(R"({"keep_alive":true})"), ""},
      {"set_keep_alive", Json{{"enabled", false}}, true, "set_keep_alive false",
       Json::parse(R"({"keep_alive":false,"login_item_error":"blocked"})"), ""},
      {"doctor", none, false, "doctor",
       Json::parse(R"({"all_ok":false,"checks":[{"name":"tmux","ok":true,"detail":"ok"},)"
                   R"({"name":"relay","ok":false,"detail":"down"}]})"),
       ""},
      {"send_support_report", none, false, "send_support_report", nullptr, "relay status 500: boom"},
      {"uninstall_tivra", none, false, "uninstall_tivra",
       Json::parse(R"({"ok":true,"steps":[],"preserved_user_data":[]})"), ""},
      {"get_self_update_status", none, true, "get_self_update_status", Json::parse(R"({"last_status":"never"})"), ""},
      {"get_claude_update_status", none, true, "get_claude_update_status", Json::parse(R"({"last_status":"never"})"),
       ""},
      {"connectors_list", none, false, "connectors_list P", Json::parse(R"([{"id":"slack"}])"), ""},
      {"connector_status", Json{{"id", "github"}}, false, "connector_status github",
       Json::parse(R"({"id":"github","connected":false})"), ""},
      {"connector_disconnect", Json{{"id", "slack"}}, false, "connector_disconnect slack", nullptr, ""},
      {"connector_connect_slack", none, false, "connector_connect_slack", "connected as T1", ""},
      {"connector_connect_perplexity", Json{{"apiKey", "pplx-1"}}, false, "connector_connect_perplexity pplx-1",
       nullptr, ""},
  };
  ASSERT_EQ(cases.size(), COMMAND_COUNT);
  std::set<std::string> covered;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Outcome out = call(handler, c.name, c.args);
    ASSERT_TRUE(out.handled);
    EXPECT_EQ(is_sync_command(c.name), c.sync);
    // Sync commands answer on the calling (main) thread before returning;
    // async ones answer later from a task.
    if (c.sync) {
      EXPECT_TRUE(out.answered_inline);
      EXPECT_EQ(out.reply_thread, std::this_thread::get_id());
    } else {
      EXPECT_NE(out.reply_thread, std::this_thread::get_id());
    }
    if (c.expected_error.empty()) {
      ASSERT_TRUE(out.result.has_value()) << out.result.error();
      EXPECT_EQ(out.result->dump(), c.expected_reply.dump());
    } else {
      ASSERT_FALSE(out.result.has_value());
      EXPECT_EQ(out.result.error(), c.expected_error);
    }
    EXPECT_EQ(rec.take(), std::vector<std::string>{c.expected_call});
    covered.insert(c.name);
  }
  std::set<std::string> names(command_names().begin(), command_names().end());
  EXPECT_EQ(covered, names);
  app.wait_idle();
  ASSERT_EQ(app.events.size(), 1u);
  EXPECT_EQ(app.events[0].first, "claude-install-log");
}

TEST(CommandTable, UnknownNamesAndOtherLetterCasesAreNotHandled) {
  Recorder rec;
  FakeApp app;
  CommandHandler handler(recording_services(rec), app);
  for (std::string_view name : {"", "Doctor", "DOCTOR", "doctor ", "get_pair_payloa", "get_pair_payload_", "quit"}) {
    bool replied = false;
    EXPECT_FALSE(handler.handle(name, Json::object(), [&](CallResult) { replied = true; })) << name;
    EXPECT_FALSE(replied);
  }
  app.wait_idle();
  EXPECT_TRUE(rec.take().empty());
  EXPECT_EQ(app.spawned, 0);
  EXPECT_EQ(unknown_command_error("Doctor"), "command Doctor not found");
}

TEST(CommandTable, BadArgumentsNameTheArgumentAndTheCommandAndRunNothing) {
  Recorder rec;
  FakeApp app;
  CommandHandler handler(recording_services(rec), app);
  struct Bad {
    std::string command;
    Json args;
    std::string error;
  };
  const std::vector<Bad> bad = {
      {"set_keep_awake", Json::object(), "invalid args `enabled` for command `set_keep_awake`: missing required key"},
      {"set_keep_awake", Json{{"enabled", "true"}},
       "invalid args `enabled` for command `set_keep_awake`: expected a boolean, found a string"},
      {"set_keep_awake", nullptr, "invalid args `enabled` for command `set_keep_awake`: missing required key"},
      {"set_keep_alive", Json{{"enabled", 1}},
       "invalid args `enabled` for command `set_keep_alive`: expected a boolean, found a number"},
      {"dev_set_peer", Json{{"peer_pubkey_b64", "AAAA"}},
       "invalid args `peerPubkeyB64` for command `dev_set_peer`: missing required key"},
      {"send_imessage_pair_link", Json{{"url", nullptr}},
       "invalid args `url` for command `send_imessage_pair_link`: expected a string, found null"},
      {"connector_status", Json::object(), "invalid args `id` for command `connector_status`: missing required key"},
      {"connector_disconnect", Json{{"id", Json::array()}},
       "invalid args `id` for command `connector_disconnect`: expected a string, found an array"},
      {"connector_connect_perplexity", Json{{"api_key", "k"}},
       "invalid args `apiKey` for command `connector_connect_perplexity`: missing required key"},
  };
  for (const auto& b : bad) {
    SCOPED_TRACE(b.command + " " + b.args.dump());
    Outcome out = call(handler, b.command, b.args);
    ASSERT_TRUE(out.handled);
    ASSERT_FALSE(out.result.has_value());
    EXPECT_EQ(out.result.error(), b.error);
  }
  EXPECT_TRUE(rec.take().empty());
}

TEST(CommandTable, ConnectorCommandsCheckTheIdFirstThenThePairedPhone) {
  Recorder rec;
  FakeApp app;
  auto services = recording_services(rec);
  std::string routing_error = "no phone paired yet \u2014 scan the QR first";
  services->current_pair_routing = [&]() -> Result<PairRouting> { return std::unexpected(routing_error); };
  CommandHandler handler(services, app);

  for (const char* cmd : {"connector_status", "connector_disconnect"}) {
    Outcome unknown = call(handler, cmd, Json{{"id", "myspace"}});
    ASSERT_FALSE(unknown.result.has_value());
    EXPECT_EQ(unknown.result.error(), "unknown connector: myspace");
  }
  for (auto [cmd, args] : std::vector<std::pair<std::string, Json>>{{"connectors_list", Json::object()},
                                                                    {"connector_status", Json{{"id", "slack"}}},
                                                                    {"connector_disconnect", Json{{"id", "slack"}}},
                                                                    {"connector_connect_slack", Json::object()},
                                                                    {"connector_connect_perplexity", Json{{"apiKey", "k"}}}}) {
    Outcome out = call(handler, cmd, args);
    ASSERT_FALSE(out.result.has_value()) << cmd;
    EXPECT_EQ(out.result.error(), routing_error) << cmd;
  }
  routing_error = "load peer: keystore I/O: Permission denied";
  Outcome unreadable = call(handler, "connectors_list", Json::object());
  EXPECT_EQ(unreadable.result.error(), routing_error);
  EXPECT_TRUE(rec.take().empty());  // no connector was touched
}

TEST(CommandTable, FailuresAndCrashesOfServingOperationsReachTheCaller) {
  Recorder rec;
  FakeApp app;
  auto services = recording_services(rec);
  services->ensure_tmux = []() -> Result<std::string> { throw std::runtime_error("worker panicked"); };
  services->reset_pairing = []() -> Result<void> { return std::unexpected(std::string("keystore I/O: denied")); };
  services->doctor = nullptr;  // not built
  services->detect_claude_cli = []() -> ClaudeStatus { throw std::runtime_error("bad"); };
  CommandHandler handler(services, app);

  EXPECT_EQ(call(handler, "ensure_tmux", Json::object()).result.error(), "ensure_tmux join error: worker panicked");
  EXPECT_EQ(call(handler, "reset_pairing", Json::object()).result.error(), "keystore I/O: denied");
  EXPECT_EQ(call(handler, "doctor", Json::object()).result.error(), "doctor is not available in this build");
  EXPECT_EQ(call(handler, "detect_claude_cli", Json::object()).result.error(), "detect_claude_cli failed: bad");
}

TEST(CommandTable, AsyncCommandsRunConcurrently) {
  FakeApp app;
  auto services = std::make_shared<WindowServices>();
  std::promise<void> both_inside;
  std::atomic<int> inside{0};
  auto gate = both_inside.get_future().share();
  services->doctor = [&] {
    if (inside.fetch_add(1) == 1) both_inside.set_value();
    gate.wait_for(std::chrono::seconds(5));
    return DoctorReport{true, {}};
  };
  CommandHandler handler(services, app);
  std::atomic<int> done{0};
  handler.handle("doctor", Json::object(), [&](CallResult) { ++done; });
  handler.handle("doctor", Json::object(), [&](CallResult) { ++done; });
  EXPECT_EQ(gate.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  app.wait_idle();
  EXPECT_EQ(done.load(), 2);
}

}  // namespace
}  // namespace window
