// The desktop program's start-up against a private tmux socket: the agent
// tab it keeps alive, and the tabs it restores from the snapshot file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include "phone_sim.hpp"
#include "test_relay.hpp"
#include "tivra_base/files.hpp"
#include "tivra_base/json.hpp"
#include "tivra_base/process.hpp"
#include "tmux_sandbox/tmux_sandbox.hpp"

namespace fs = std::filesystem;
using tmux_sandbox::wait_until;
extern char** environ;

namespace {

int free_port() {
  int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(s);
  return ntohs(a.sin_port);
}

std::string read_text(const fs::path& p) {
  auto t = tivra_base::read_file(p);
  return t ? *t : std::string();
}

// The tabs file as (index -> (folder, conversation)), "none" for no
// conversation.
using SavedTabs = std::map<std::int64_t, std::pair<std::string, std::string>>;
SavedTabs saved_tabs_of(const fs::path& file) {
  SavedTabs out;
  auto parsed = tivra_base::parse_json(read_text(file));
  if (parsed && parsed->is_object() && parsed->contains("windows"))
    for (const auto& w : (*parsed)["windows"])
      out[w.value("index", -1)] = {w.value("cwd", std::string()), w["claude_session_id"].is_string()
                                                                       ? w["claude_session_id"].get<std::string>()
                                                                       : "none"};
  return out;
}

class Desktop : public ::testing::Test {
 protected:
  ~Desktop() override { stop(); }

  void start() {
    std::vector<std::string> vars;
    for (char** e = environ; *e; ++e) {
      std::string kv = *e;
      const auto name = kv.substr(0, kv.find('='));
      if (name == "HOME" || name.rfind("TMUX", 0) == 0 || name.rfind("TIVRA_", 0) == 0 ||
          name.rfind("FAKE_CLAUDE", 0) == 0)
        continue;
      if (without_locale_ && (name == "LANG" || name.rfind("LC_", 0) == 0)) continue;
      vars.push_back(kv);
    }
    for (const auto& [k, v] : box_.env()) vars.push_back(k + "=" + v);
    const auto [mark, value] = box_.process_mark();
    vars.push_back(mark + "=" + value);
    vars.push_back("TIVRA_RELAY_URL=" + (relay_ ? relay_->ws_url() : std::string("ws://127.0.0.1:9/ws")));
    // One card-server port for every start of the test, as a user's is.
    if (card_port_ == 0) card_port_ = free_port();
    vars.push_back("TIVRA_KELN_ASK_PORT=" + std::to_string(card_port_));
    for (const auto& extra : extra_vars_) vars.push_back(extra);
    vars.push_back("TIVRA_PERSIST_LOG=" + persist_log().string());
    // The terminal alone: no setup run beside it.
    vars.push_back("TIVRA_HEADLESS_SETUP_DISABLED=1");
    std::vector<char*> envp;
    for (auto& v : vars) envp.push_back(v.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, (box_.root() / "stdout.txt").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    posix_spawn_file_actions_addchdir_np(&fa, box_.root().c_str());
    // Nothing of the test's own: what the program holds is its own.
    posix_spawn_file_actions_addclosefrom_np(&fa, 3);
    char* argv[] = {const_cast<char*>(TIVRA_DESKTOP_BIN), nullptr};
    ASSERT_EQ(::posix_spawn(&pid_, TIVRA_DESKTOP_BIN, &fa, nullptr, argv, envp.data()), 0);
    posix_spawn_file_actions_destroy(&fa);
  }
  void stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
  }
  // Sends `signal` and waits for the program to end by it (a minute at
  // most, then SIGKILL).
  void end_with(int signal) {
    if (pid_ <= 0) return;
    ::kill(pid_, signal);
    int status = 0;
    if (!wait_until([&] { return ::waitpid(pid_, &status, WNOHANG) == pid_; }, std::chrono::seconds(60))) stop();
    pid_ = -1;
  }

  // A folder and a conversation of the agent's in it, as a saved tab has.
  void make_conversation(const std::string& folder, const std::string& id) const {
    fs::create_directories(folder);
    std::string project = folder;
    for (char& c : project)
      if (!std::isalnum(static_cast<unsigned char>(c))) c = '-';
    fs::create_directories(box_.config_dir() / "projects" / project);
    std::ofstream(box_.config_dir() / "projects" / project / (id + ".jsonl"))
        << R"({"type":"user","cwd":")" << folder << R"(","message":{"content":"work"}})" << "\n";
  }

  // The tabs file saving a tab at each (index, name): each in a folder of
  // its own named like it, with a conversation of its own, saved "before".
  SavedTabs save_tabs(const std::vector<std::pair<int, std::string>>& saved) const {
    SavedTabs out;
    tivra_base::Json tabs = tivra_base::Json::array();
    for (const auto& [index, name] : saved) {
      const std::string folder = (box_.root() / name).string();
      const std::string id = std::string(8, static_cast<char>('a' + index)) + "-0000-4000-8000-000000000000";
      make_conversation(folder, id);
      out[index] = {folder, id};
      tabs.push_back({{"index", index}, {"name", name}, {"raw", false}, {"claude_session_id", id}, {"cwd", folder},
                      {"saved_ts", "before"}});
    }
    fs::create_directories(tabs_file().parent_path());
    std::ofstream(tabs_file()) << tivra_base::dump_compact(tivra_base::Json{{"session", "mobile"}, {"format", 2}, {"windows", tabs}});
    return out;
  }
  fs::path tabs_file() const { return box_.home() / ".claude/tivra-tabs.json"; }

  void every_saved_tab_comes_back_once(const std::vector<int>& indices, const std::string& tmux_conf);

  // Starts the program with a stand-in for tmux: `script` is the body of a
  // shell script that ends the program (its parent) at the chosen call,
  // with `$TMUX_REAL` the real tmux to hand every other call to. Waits for
  // the program to end by SIGKILL.
  void start_until_tmux_cut(const std::string& script) {
    const auto tmux = tivra_base::find_program("tmux");
    ASSERT_TRUE(tmux);
    const auto cut = box_.root() / "tmux-cut";
    std::ofstream(cut) << "#!/bin/sh\nTMUX_REAL='" << tmux->string() << "'\n" << script;
    fs::permissions(cut, fs::perms::owner_all);
    extra_vars_ = {"TIVRA_GATE_TEST_PATHS=1", "TIVRA_TMUX_BIN=" + cut.string()};
    start();
    int status = 0;
    ASSERT_TRUE(wait_until([&] { return ::waitpid(pid_, &status, WNOHANG) == pid_; }, std::chrono::seconds(60)))
        << trace();
    pid_ = -1;
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
    extra_vars_.clear();
  }

  // A phone paired with the program through a relay of the test's; called
  // before start(), which links the program to that relay.
  void use_phone() { relay_ = std::make_unique<test_relay::TestRelay>(); }
  // Pairs the phone once the program is registered with the relay.
  void pair_phone() {
    const auto keys = box_.home() / "Library/Application Support/Tivra";
    ASSERT_TRUE(wait_until([&] {
      auto identity = tivra_base::parse_json(read_text(keys / "tivra-desktop-keypair.json"));
      if (!identity || !identity->is_object()) return false;
      desktop_box_ = identity->value("public_b64", "");
      desktop_routing_ = identity->value("ed25519_public_b64", "");
      return relay_->is_registered(desktop_routing_);
    }, std::chrono::seconds(60)))
        << trace();
    ASSERT_TRUE(phone_.connect(relay_->ws_url()));
    const tivra_base::Json peer{{"peer_pubkey_b64", phone_.box_public_b64()},
                                {"peer_routing_pubkey_b64", phone_.routing_key_b64()}};
    ASSERT_TRUE(tivra_base::atomic_write_file(keys / "tivra-desktop-peer.json", tivra_base::dump_compact(peer), 0600));
  }
  // The phone's call of `method` and the program's answer: the response's
  // "result", or {"error": its error}; {"no_answer": true} when none came
  // within a minute.
  tivra_base::Json call(const std::string& method, const tivra_base::Json& params) {
    const std::string id = "q" + std::to_string(++requests_);
    const tivra_base::Json request{{"type", "rpc-request"}, {"request_id", id}, {"method", method}, {"params", params}};
    auto sealed = phone_.seal_for(desktop_box_, tivra_base::dump_compact(request));
    if (!sealed) return {{"no_answer", true}};
    const tivra_base::Json envelope{{"type", "envelope"},
                                    {"to", desktop_routing_},
                                    {"nonce_b64", sealed->nonce_b64},
                                    {"ciphertext_b64", sealed->ciphertext_b64}};
    if (!phone_.send(tivra_base::dump_compact(envelope))) return {{"no_answer", true}};
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < until) {
      auto frame = phone_.next_frame(std::chrono::seconds(1));
      if (!frame) continue;
      auto e = tivra_base::parse_json(*frame);
      if (!e || !e->is_object() || e->value("type", "") != "envelope") continue;
      if (e->contains("mid"))
        (void)phone_.send(tivra_base::dump_compact(
            tivra_base::Json{{"type", "relay-ack"}, {"to", desktop_routing_}, {"mid", (*e)["mid"]}, {"hop", "peer"}}));
      auto plain = phone_.open_from(desktop_box_, e->value("nonce_b64", ""), e->value("ciphertext_b64", ""));
      if (!plain) continue;
      auto reply = tivra_base::parse_json(*plain);
      if (!reply || reply->value("type", "") != "rpc-response" || reply->value("request_id", "") != id) continue;
      if (reply->contains("result")) return (*reply)["result"];
      return {{"error", reply->value("error", "")}};
    }
    return {{"no_answer", true}};
  }

  fs::path persist_log() const { return box_.root() / "persist.log"; }
  std::string trace() const { return read_text(box_.home() / "Library/Logs/tivra-trace.log"); }
  std::string windows() const {
    return box_.tmux_out({"list-windows", "-t", "mobile", "-F", "#{window_index}|#{window_name}|#{@tivra_tiv_tab}|#{@raw}"});
  }

  tmux_sandbox::Sandbox box_;
  pid_t pid_ = -1;
  int card_port_ = 0;
  std::vector<std::string> extra_vars_;  // name=value, set on top for every start
  bool without_locale_ = false;  // as a program started by the login item is
  std::unique_ptr<test_relay::TestRelay> relay_;
  phone_sim::PhoneSim phone_;
  std::string desktop_box_, desktop_routing_;
  int requests_ = 0;
};

// The inodes of the sockets `pid` holds, from /proc.
std::set<std::string> socket_inodes(int pid) {
  std::set<std::string> inodes;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
    std::error_code link_ec;
    const std::string target = fs::read_symlink(entry.path(), link_ec).string();
    if (!link_ec && target.rfind("socket:", 0) == 0) inodes.insert(target);
  }
  return inodes;
}

// The descriptors above the standard streams that `pid` holds open without
// close-on-exec, each with what it is; from /proc.
std::vector<std::string> kept_on_exec(int pid) {
  std::vector<std::string> kept;
  const fs::path proc = "/proc/" + std::to_string(pid);
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(proc / "fd", ec)) {
    const std::string name = entry.path().filename().string();
    if (name == "0" || name == "1" || name == "2") continue;
    std::istringstream info(read_text(proc / "fdinfo" / name));
    std::string key, flags;
    while (info >> key >> flags && key != "flags:") {
    }
    unsigned long bits = 0;
    const auto [end, parse_ec] = std::from_chars(flags.data(), flags.data() + flags.size(), bits, 8);
    // Gone meanwhile, or close-on-exec (octal 02000000 as /proc shows it).
    if (key != "flags:" || parse_ec != std::errc{} || (bits & 02000000UL) != 0) continue;
    std::error_code link_ec;
    kept.push_back(name + " -> " + fs::read_symlink(entry.path(), link_ec).string());
  }
  return kept;
}

// `pid` and the processes it started (a tab's shell and its agent), from /proc.
std::vector<int> with_children(int pid) {
  std::vector<int> all{pid};
  for (std::size_t i = 0; i < all.size(); ++i) {
    const std::string id = std::to_string(all[i]);
    std::istringstream children(read_text("/proc/" + id + "/task/" + id + "/children"));
    std::string word;
    while (children >> word)
      if (auto child = tmux_sandbox::whole_number(word)) all.push_back(*child);
  }
  return all;
}

sockaddr_in loopback_at(int port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

// One request on a fresh loopback connection; the whole reply ("" when
// nothing listens or nothing comes back within 10 s).
std::string http_exchange(int port, const std::string& request) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return "";
  timeval limit{10, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  sockaddr_in a = loopback_at(port);
  std::string reply;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
    char buf[4096];
    ssize_t n;
    while ((n = ::recv(fd, buf, sizeof buf, 0)) > 0) reply.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return reply;
}

bool listens_on(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a = loopback_at(port);
  const bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(fd);
  return connected;
}

std::string env_of(const tivra_base::Json& run, const char* name) {
  const auto& env = run["env"];
  return env.contains(name) ? env[name].get<std::string>() : std::string("<unset>");
}

}  // namespace

TEST_F(Desktop, KeepsALiveGatedAgentTabEvenAfterTheServerIsKilled) {
  start();
  ASSERT_TRUE(wait_until([&] { return box_.agent_runs().size() == 1; }, std::chrono::seconds(60))) << trace();
  const auto run = box_.agent_runs().front();
  EXPECT_EQ(env_of(run, "TIVRA_TIV_TAB"), "1");
  EXPECT_EQ(env_of(run, "CLAUDE_CONFIG_DIR"), box_.config_dir().string());
  EXPECT_EQ(box_.tmux_out({"show-options", "-wv", "-t", "mobile:0", "@tivra_tiv_tab"}), "1");
  EXPECT_NE(trace().find("[tivra-reconciler] started (cadence=8s)"), std::string::npos) << trace();

  box_.kill_server();
  ASSERT_TRUE(wait_until([&] { return box_.agent_runs().size() == 2; }, std::chrono::seconds(60))) << trace();
  EXPECT_EQ(box_.tmux_out({"show-options", "-wv", "-t", "mobile:0", "@tivra_tiv_tab"}), "1");
  EXPECT_EQ(env_of(box_.agent_runs().back(), "TIVRA_TIV_TAB"), "1");
}

TEST_F(Desktop, RestoresSavedTabsOnceAndLeavesThemOnTheNextStart) {
  const auto a = box_.root() / "a";
  const auto b = box_.root() / "b";
  fs::create_directories(a);
  fs::create_directories(b);
  const std::string id = "0123abcd-0000-0000-0000-00000000000a";
  // Where the gated agent keeps it: the agent names the folder with every
  // character outside A-Z, a-z and 0-9 as "-".
  std::string name = (box_.root() / "a").string();
  for (char& c : name)
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '-';
  fs::create_directories(box_.config_dir() / "projects" / name);
  std::ofstream(box_.config_dir() / "projects" / name / (id + ".jsonl")) << "{\"type\":\"user\"}\n";
  const std::string tabs = R"({"session":"mobile","format":2,"windows":[
    {"index":0,"name":"alpha","raw":false,"claude_session_id":")" + id + R"(","cwd":")" + a.string() + R"("},
    {"index":1,"name":"beta","raw":true,"claude_session_id":")" + id + R"(","cwd":")" + a.string() + R"("},
    {"index":3,"name":"gamma","raw":false,"claude_session_id":"ffffffff-0000","cwd":")" + b.string() + R"("}]})";
  fs::create_directories(box_.home() / ".claude");
  std::ofstream(box_.home() / ".claude/tivra-tabs.json") << tabs;

  start();
  ASSERT_TRUE(wait_until([&] { return read_text(persist_log()).find("restore complete: ") != std::string::npos; },
                         std::chrono::seconds(60)))
      << trace();
  EXPECT_NE(read_text(persist_log()).find("restore complete: 3 restored, 0 already-present, 0 failed (of 3 persisted)"),
            std::string::npos)
      << read_text(persist_log());
  ASSERT_TRUE(wait_until([&] { return box_.agent_runs().size() == 3; }, std::chrono::seconds(60))) << trace();
  EXPECT_EQ(windows(), "0|alpha|1|\n1|beta||1\n3|gamma|1|");
  for (const auto& r : box_.agent_runs()) {
    const bool resumed = r["argv"].size() == 3;
    EXPECT_EQ(resumed, r["cwd"] == a.string() && env_of(r, "TIVRA_TIV_TAB") == "1") << r.dump();
    if (resumed) {
      EXPECT_EQ(r["argv"][2], id);
    }
  }
  stop();

  start();
  ASSERT_TRUE(wait_until([&] { return read_text(persist_log()).find("0 restored, 3 already-present") != std::string::npos; },
                         std::chrono::seconds(60)))
      << read_text(persist_log());
  ASSERT_TRUE(wait_until([&] { return trace().find("[tivra-reconciler] started") != trace().rfind("[tivra-reconciler] started") ; },
                         std::chrono::seconds(60)));
  EXPECT_EQ(windows(), "0|alpha|1|\n1|beta||1\n3|gamma|1|");
  EXPECT_EQ(box_.agent_runs().size(), 3u);
}

TEST_F(Desktop, SavedTabsComeBackWhenTheTmuxServerEndsWhileItRuns) {
  std::vector<std::string> folders;
  std::string tabs = R"({"session":"mobile","format":2,"windows":[)";
  int index = 0;
  for (const char* name : {"shop", "api", "docs"}) {
    folders.push_back((box_.root() / name).string());
    fs::create_directories(folders.back());
    tabs += std::string(index ? "," : "") + R"({"index":)" + std::to_string(index) + R"(,"name":")" + name +
            R"(","raw":false,"claude_session_id":null,"cwd":")" + folders.back() + R"(","saved_ts":"before"})";
    ++index;
  }
  tabs += "]}";
  const auto file = box_.home() / ".claude/tivra-tabs.json";
  fs::create_directories(file.parent_path());
  std::ofstream(file) << tabs;
  // The saved tabs as the file holds them now: (name, folder) each.
  auto saved = [&] {
    std::vector<std::pair<std::string, std::string>> out;
    auto parsed = tivra_base::parse_json(read_text(file));
    if (parsed)
      for (const auto& w : (*parsed)["windows"])
        out.emplace_back(w.value("name", std::string()), w.value("cwd", std::string()));
    return out;
  };
  auto agents_in_folders = [&](std::size_t from) {
    std::set<std::string> cwds;
    const auto runs = box_.agent_runs();
    for (std::size_t i = from; i < runs.size(); ++i) cwds.insert(runs[i]["cwd"].get<std::string>());
    return cwds == std::set<std::string>(folders.begin(), folders.end());
  };
  const std::string expected = "0|shop|1|\n1|api|1|\n2|docs|1|";

  start();
  ASSERT_TRUE(wait_until([&] { return agents_in_folders(0); }, std::chrono::seconds(60))) << trace();
  EXPECT_EQ(windows(), expected);
  const std::size_t runs_before = box_.agent_runs().size();

  box_.kill_server();
  std::size_t fewest = 3;
  auto watch = [&](const std::function<bool()>& done) {
    return wait_until(
        [&] {
          fewest = std::min(fewest, saved().size());
          return done();
        },
        std::chrono::seconds(90));
  };
  // The restore logs its end after it has made the windows and started
  // their agents: on a busy machine the line comes a moment after them.
  const std::string restored = "restore complete: 3 restored, 0 already-present, 0 failed";
  auto restored_twice = [&] {
    const std::string log = read_text(persist_log());
    return log.rfind(restored) != log.find(restored);
  };
  ASSERT_TRUE(watch([&] { return windows() == expected && agents_in_folders(runs_before) && restored_twice(); }))
      << windows() << "\n"
      << "restored at start and again after the server ended\n"
      << read_text(persist_log());
  // Until the program has saved the session again, and after.
  ASSERT_TRUE(watch([&] { return read_text(file).find("\"before\"") == std::string::npos; })) << read_text(file);
  EXPECT_EQ(fewest, 3u);
  const std::vector<std::pair<std::string, std::string>> want{
      {"shop", folders[0]}, {"api", folders[1]}, {"docs", folders[2]}};
  EXPECT_EQ(saved(), want) << read_text(file);
}

TEST_F(Desktop, ACorruptTabsFileIsReportedAndTheSessionStillComesUp) {
  fs::create_directories(box_.home() / ".claude");
  std::ofstream(box_.home() / ".claude/tivra-tabs.json") << "{\"session\":";
  start();
  ASSERT_TRUE(wait_until([&] { return box_.agent_runs().size() == 1; }, std::chrono::seconds(60))) << trace();
  EXPECT_NE(read_text(persist_log()).find("failed to parse (corrupt): "), std::string::npos) << read_text(persist_log());
  EXPECT_EQ(read_text(persist_log()).find("restore complete"), std::string::npos);
  EXPECT_EQ(read_text(box_.home() / ".claude/tivra-tabs.json"), "{\"session\":");
}

TEST_F(Desktop, EachRestoredTabStartsOneAgentWhenAStartIsCutShortAndTheServerKilled) {
  without_locale_ = true;
  fs::create_directories(box_.root() / "a");
  fs::create_directories(box_.root() / "b");
  const std::string tabs = R"({"session":"mobile","format":2,"windows":[
    {"index":0,"name":"alpha","raw":false,"claude_session_id":null,"cwd":")" + (box_.root() / "a").string() + R"("},
    {"index":1,"name":"beta","raw":true,"claude_session_id":null,"cwd":")" + (box_.root() / "b").string() + R"("},
    {"index":2,"name":"plain","raw":false,"claude_session_id":null,"cwd":""},
    {"index":3,"name":"gamma","raw":false,"claude_session_id":null,"cwd":")" + (box_.root() / "b").string() + R"("},
    {"index":5,"name":"delta","raw":false,"claude_session_id":null,"cwd":")" + (box_.root() / "a").string() + R"("}]})";
  fs::create_directories(box_.home() / ".claude");
  std::ofstream(box_.home() / ".claude/tivra-tabs.json") << tabs;
  auto count = [](const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  };
  // The runs of the agent in this server's panes, by pane.
  auto runs_by_pane = [&] {
    std::map<std::string, int> out;
    const std::string server = "," + box_.tmux_out({"display-message", "-p", "#{pid}"}) + ",";
    for (const auto& r : box_.agent_runs())
      if (env_of(r, "TMUX").find(server) != std::string::npos) ++out[env_of(r, "TMUX_PANE")];
    return out;
  };
  for (int cycle = 1; cycle <= 3; ++cycle) {
    start();
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    stop();
    box_.kill_server();
    const std::size_t restores = count(read_text(persist_log()), "restore complete: ");
    const std::size_t reconcilers = count(trace(), "[tivra-reconciler] started");
    start();
    ASSERT_TRUE(wait_until([&] { return count(read_text(persist_log()), "restore complete: ") > restores; },
                           std::chrono::seconds(60)))
        << trace();
    EXPECT_NE(read_text(persist_log()).rfind("restore complete: 5 restored, 0 already-present, 0 failed"),
              std::string::npos)
        << cycle << read_text(persist_log());
    ASSERT_TRUE(wait_until([&] { return runs_by_pane().size() == 5; }, std::chrono::seconds(60))) << cycle << trace();
    // The reconciler's first tick follows the restore at once; give it and
    // a late second launch room to show.
    ASSERT_TRUE(wait_until([&] { return count(trace(), "[tivra-reconciler] started") > reconcilers; },
                           std::chrono::seconds(60)));
    std::this_thread::sleep_for(std::chrono::seconds(2));
    for (const auto& [pane, runs] : runs_by_pane()) EXPECT_EQ(runs, 1) << "cycle " << cycle << " pane " << pane;
    EXPECT_EQ(windows(), "0|alpha|1|\n1|beta||1\n2|plain|1|\n3|gamma|1|\n5|delta|1|") << cycle;
    stop();
    box_.kill_server();
  }
}

// Tabs saved at `indices`, each in a folder of its own with a conversation
// of its own, named with text tmux would read as formats ("#H" is the host
// name, "#{session_name}" the session's, "#(…)" runs a command). After a
// reboot a start ends at the first tmux call after the one that made the
// new session (the desktop is killed there); the next start brings every
// saved tab back once, at its index, in its folder, with its conversation
// and its name, whatever base-index the user's tmux configuration sets.
void Desktop::every_saved_tab_comes_back_once(const std::vector<int>& indices, const std::string& tmux_conf) {
  const std::string ran = (box_.root() / "format-ran").string();
  const std::vector<std::string> names{"fix #Hotfix", "notes #{session_name}", "#(touch " + ran + ")", "ends;"};
  ASSERT_EQ(indices.size(), names.size());
  std::vector<std::string> folders, ids;
  tivra_base::Json saved = tivra_base::Json::array();
  for (std::size_t i = 0; i < indices.size(); ++i) {
    folders.push_back((box_.root() / ("tab" + std::to_string(indices[i]))).string());
    ids.push_back("0000000" + std::to_string(i) + "-0000-4000-8000-000000000000");
    make_conversation(folders[i], ids[i]);
    saved.push_back({{"index", indices[i]}, {"name", names[i]}, {"raw", false}, {"claude_session_id", ids[i]},
                       {"cwd", folders[i]}});
  }
  fs::create_directories(box_.home() / ".claude");
  std::ofstream(box_.home() / ".claude/tivra-tabs.json")
      << tivra_base::dump_compact(tivra_base::Json{{"session", "mobile"}, {"format", 2}, {"windows", saved}});
  if (!tmux_conf.empty()) std::ofstream(box_.home() / ".tmux.conf") << tmux_conf;
  auto listed = [&](std::size_t count) {
    std::string out;
    for (std::size_t i = 0; i < count; ++i) out += (i ? "\n" : "") + std::to_string(indices[i]) + "|" + names[i] + "|1|";
    return out;
  };

  // The first call after the session is made ends the desktop before tmux sees it.
  const auto made = box_.root() / "tmux-cut.made";
  ASSERT_NO_FATAL_FAILURE(start_until_tmux_cut(
      "[ -e '" + made.string() + "' ] && { kill -KILL \"$PPID\"; exit 1; }\n"
      "case \" $* \" in *\" new-session \"*) \"$TMUX_REAL\" \"$@\"; s=$?; : > '" + made.string() +
      "'; exit $s;; esac\nexec \"$TMUX_REAL\" \"$@\"\n"));
  EXPECT_EQ(windows(), listed(1)) << "the first tab, made and launched at its index";

  start();
  ASSERT_TRUE(wait_until([&] { return read_text(persist_log()).find("restore complete: ") != std::string::npos; },
                         std::chrono::seconds(60)))
      << trace();
  EXPECT_NE(read_text(persist_log()).find("restore complete: 3 restored, 1 already-present, 0 failed (of 4 persisted)"),
            std::string::npos)
      << read_text(persist_log());
  // The runs of the agent by the index of the window it runs in.
  auto runs_by_window = [&] {
    std::map<std::string, std::vector<tivra_base::Json>> out;
    for (const auto& r : box_.agent_runs())
      out[box_.tmux_out({"display-message", "-p", "-t", env_of(r, "TMUX_PANE"), "#{window_index}"})].push_back(r);
    return out;
  };
  ASSERT_TRUE(wait_until([&] { return runs_by_window().size() == indices.size(); }, std::chrono::seconds(60)))
      << trace();
  ASSERT_TRUE(wait_until([&] { return trace().find("[tivra-reconciler] started") != std::string::npos; },
                         std::chrono::seconds(60)));
  std::this_thread::sleep_for(std::chrono::seconds(2));  // room for a second launch to show
  const auto runs = runs_by_window();
  for (std::size_t i = 0; i < indices.size(); ++i) {
    const std::string index = std::to_string(indices[i]);
    ASSERT_EQ(runs.count(index), 1u) << index;
    ASSERT_EQ(runs.at(index).size(), 1u) << "tab " << index << " started once";
    EXPECT_EQ(runs.at(index).front()["cwd"], folders[i]) << index;
    EXPECT_EQ(runs.at(index).front()["argv"], tivra_base::Json::array({"claude", "--resume", ids[i]})) << index;
  }
  EXPECT_EQ(windows(), listed(indices.size()));
  EXPECT_FALSE(fs::exists(ran)) << "a name ran as a command";
  EXPECT_EQ(box_.tmux_out({"show-options", "-gv", "base-index"}),
            tmux_conf.find("base-index 1") != std::string::npos ? "1" : "0")
      << "the user's base-index is the user's again";
}

TEST_F(Desktop, EverySavedTabComesBackOnceWhenTheFirstWasClosedBefore) {
  every_saved_tab_comes_back_once({1, 2, 4, 5}, "");
}

TEST_F(Desktop, EverySavedTabComesBackOnceWhateverBaseIndexTheUserSets) {
  every_saved_tab_comes_back_once({0, 1, 2, 3}, "set -g base-index 1\n");
}

// tmux opens a new server's first pane in view-mode to show a line of the
// user's ~/.tmux.conf it refuses (an option it no longer knows), and keys
// sent to a pane in a mode never reach its shell.
TEST_F(Desktop, EverySavedTabComesBackOnceThoughTheUsersTmuxConfHoldsALineTmuxRefuses) {
  every_saved_tab_comes_back_once({1, 2, 4, 5}, "set -g utf8 on\n");
}

TEST_F(Desktop, EverySavedTabComesBackOnceUnderBaseIndexOneAndALineTmuxRefuses) {
  every_saved_tab_comes_back_once({1, 2, 4, 5}, "set -g mouse-select-pane on\nset -g base-index 1\n");
}

// On a first start the seeded tab's agent starts at once, not when the
// reconciler finds the tab without one.
TEST_F(Desktop, TheFirstTabsAgentStartsAtOnceThoughTheUsersTmuxConfHoldsALineTmuxRefuses) {
  std::ofstream(box_.home() / ".tmux.conf") << "set -g utf8 on\n";
  start();
  ASSERT_TRUE(wait_until([&] { return box_.agent_runs().size() == 1; }, std::chrono::seconds(60))) << trace();
  EXPECT_EQ(box_.tmux_out({"display-message", "-p", "-t", env_of(box_.agent_runs().front(), "TMUX_PANE"),
                           "#{window_index}|#{pane_in_mode}"}),
            "0|0");
  EXPECT_NE(trace().find("[tivra-relay] seed: first Claude tab launched in mobile:0"), std::string::npos) << trace();
  EXPECT_EQ(trace().find("re-launching"), std::string::npos) << trace();
}

// A start ends while its restore types the first launch line (the tmux
// command that would make tab 0 is held, and the desktop killed there).
// The session also holds what an earlier start left: tab 1's window made,
// named, tagged and told its conversation, but never launched, and tabs
// 2, 3 and 4 alike, except that the user has since run a line in tab 2's
// shell, typed a line into tab 3's and not sent it, and run a line in tab
// 4's and cleared its screen. The next start makes tab 0 and launches tab
// 1 once each, in its own folder with its own conversation, leaves tabs 2
// to 4 as they are (tab 3's line still there), and its snapshot keeps
// every tab's folder and conversation, theirs too.
TEST_F(Desktop, TabsLeftBeforeTheirLaunchStartTheirAgentOnceAtTheNextStart) {
  const std::vector<std::string> names{"alpha", "beta", "gamma", "delta", "epsilon"};
  const std::vector<std::string> ids{"aaaaaaaa-0000-4000-8000-00000000000a", "bbbbbbbb-0000-4000-8000-00000000000b",
                                     "cccccccc-0000-4000-8000-00000000000c", "dddddddd-0000-4000-8000-00000000000d",
                                     "eeeeeeee-0000-4000-8000-00000000000e"};
  std::vector<std::string> folders;
  std::string tabs = R"({"session":"mobile","format":2,"windows":[)";
  for (std::size_t i = 0; i < names.size(); ++i) {
    folders.push_back((box_.root() / names[i]).string());
    make_conversation(folders[i], ids[i]);
    tabs += std::string(i ? "," : "") + R"({"index":)" + std::to_string(i) + R"(,"name":")" + names[i] +
            R"(","raw":false,"claude_session_id":")" + ids[i] + R"(","cwd":")" + folders[i] + R"("})";
  }
  tabs += "]}";
  const auto file = box_.home() / ".claude/tivra-tabs.json";
  fs::create_directories(file.parent_path());
  std::ofstream(file) << tabs;

  // What the earlier start left.
  ASSERT_TRUE(box_.tmux({"new-session", "-d", "-s", "mobile", "-n", "beta", "-x", "200", "-y", "50"}).success());
  ASSERT_TRUE(box_.tmux({"move-window", "-s", "=mobile:0", "-t", "=mobile:1"}).success());
  for (std::size_t i : {2u, 3u, 4u})
    ASSERT_TRUE(box_.tmux({"new-window", "-d", "-t", "=mobile:" + std::to_string(i), "-n", names[i]}).success());
  for (std::size_t i : {1u, 2u, 3u, 4u}) {
    const std::string target = "=mobile:" + std::to_string(i);
    ASSERT_TRUE(box_.tmux({"set-option", "-w", "-t", target, "@tivra_tiv_tab", "1"}).success());
    ASSERT_TRUE(box_.tmux({"set-option", "-w", "-t", target, "@tivra_resume", ids[i]}).success());
  }
  auto pane = [&](int index, const char* format) {
    return box_.tmux_out({"display-message", "-p", "-t", "=mobile:" + std::to_string(index), format});
  };
  auto screen = [&](int index) { return box_.tmux_out({"capture-pane", "-p", "-t", "=mobile:" + std::to_string(index)}); };
  for (int i : {1, 3, 4}) ASSERT_TRUE(wait_until([&] { return !screen(i).empty(); })) << i;
  ASSERT_TRUE(box_.tmux({"send-keys", "-t", "=mobile:2", "echo used", "Enter"}).success());
  ASSERT_TRUE(wait_until([&] { return pane(2, "#{cursor_y}") == "2"; })) << pane(2, "#{cursor_y}");
  const std::string used_shell = pane(2, "#{pane_pid}");
  // Later than a shell draws its first prompt: a line typed into tab 3 and
  // not sent, and tab 4's screen cleared after a line was run. Both show
  // the prompt on the first line with nothing scrolled off.
  std::this_thread::sleep_for(std::chrono::seconds(6));
  ASSERT_TRUE(box_.tmux({"send-keys", "-t", "=mobile:3", "-l", "echo unsent"}).success());
  ASSERT_TRUE(wait_until([&] { return screen(3).find("echo unsent") != std::string::npos; }));
  ASSERT_TRUE(box_.tmux({"send-keys", "-t", "=mobile:4", "echo ran", "Enter"}).success());
  ASSERT_TRUE(wait_until([&] { return pane(4, "#{cursor_y}") == "2"; })) << screen(4);
  ASSERT_TRUE(box_.tmux({"send-keys", "-t", "=mobile:4", "clear", "Enter"}).success());
  ASSERT_TRUE(wait_until([&] { return pane(4, "#{cursor_y}") == "0"; })) << screen(4);
  ASSERT_EQ(pane(4, "#{history_size}"), "0");

  // The first send-keys ends the desktop before tmux sees it.
  ASSERT_NO_FATAL_FAILURE(start_until_tmux_cut(
      "case \" $* \" in *\" send-keys \"*) kill -KILL \"$PPID\"; exit 1;; esac\nexec \"$TMUX_REAL\" \"$@\"\n"));
  EXPECT_EQ(windows(), "1|beta|1|\n2|gamma|1|\n3|delta|1|\n4|epsilon|1|") << "nothing of tab 0 without its launch line";
  EXPECT_TRUE(box_.agent_runs().empty());

  start();
  // The runs of the agent by the index of the window it runs in.
  auto runs_by_window = [&] {
    std::map<std::string, std::vector<tivra_base::Json>> out;
    for (const auto& r : box_.agent_runs())
      out[box_.tmux_out({"display-message", "-p", "-t", env_of(r, "TMUX_PANE"), "#{window_index}"})].push_back(r);
    return out;
  };
  ASSERT_TRUE(wait_until([&] { return runs_by_window().size() == 2; }, std::chrono::seconds(60))) << trace();
  ASSERT_TRUE(wait_until([&] { return trace().find("[tivra-reconciler] started") != std::string::npos; },
                         std::chrono::seconds(60)));
  std::this_thread::sleep_for(std::chrono::seconds(2));  // room for a second launch to show
  const auto runs = runs_by_window();
  for (const std::string index : {"0", "1"}) {
    ASSERT_EQ(runs.count(index), 1u) << index;
    ASSERT_EQ(runs.at(index).size(), 1u) << "tab " << index << " started once";
    const auto& run = runs.at(index).front();
    const std::size_t i = index == "0" ? 0 : 1;
    EXPECT_EQ(run["cwd"], folders[i]);
    EXPECT_EQ(run["argv"], tivra_base::Json::array({"claude", "--resume", ids[i]}));
    EXPECT_EQ(env_of(run, "TIVRA_TIV_TAB"), "1");
  }
  for (const std::string index : {"2", "3", "4"}) EXPECT_EQ(runs.count(index), 0u) << "tab " << index << " is left as it is";
  EXPECT_EQ(pane(2, "#{pane_pid}"), used_shell);
  EXPECT_NE(screen(3).find("echo unsent"), std::string::npos) << "the line typed is still there";
  EXPECT_EQ(windows(), "0|alpha|1|\n1|beta|1|\n2|gamma|1|\n3|delta|1|\n4|epsilon|1|");
  for (const std::string tab : {"2 (\"gamma\")", "3 (\"delta\")", "4 (\"epsilon\")"})
    EXPECT_NE(read_text(persist_log()).find("restored window " + tab + " never started its agent and has been used "
                                            "since — left as it is"),
              std::string::npos)
        << tab << read_text(persist_log());

  // The snapshot ticker's first snapshot, 30 s after the restore.
  auto saved = [&] {
    std::map<std::string, std::pair<std::string, std::string>> out;
    auto parsed = tivra_base::parse_json(read_text(file));
    if (parsed && parsed->contains("windows"))
      for (const auto& w : (*parsed)["windows"])
        if (!w.value("saved_ts", std::string()).empty())
          out[std::to_string(w.value("index", -1))] = {
              w.value("cwd", std::string()),
              w["claude_session_id"].is_string() ? w["claude_session_id"].get<std::string>() : "none"};
    return out;
  };
  ASSERT_TRUE(wait_until([&] { return saved().size() == names.size(); }, std::chrono::seconds(90))) << read_text(file);
  std::map<std::string, std::pair<std::string, std::string>> kept;
  for (std::size_t i = 0; i < names.size(); ++i) kept[std::to_string(i)] = {folders[i], ids[i]};
  EXPECT_EQ(saved(), kept) << read_text(file);
}

// A start while tmux is slow: the call that makes tab 1's window runs past
// its deadline (cut to 2 s), yet tmux makes the window. A stalled server
// makes it whole, just late; a slow after-new-window hook of the user's
// holds the rest of the command list, which is dropped when the call is
// ended, so the window is left right after its making. Either way tab 1
// comes back once, in its folder with its conversation, and the next
// snapshot saves each tab once, at its own index.
TEST_F(Desktop, ATabATimedOutTmuxCallMadeAnywayIsNeverDoubled) {
  struct Case {
    const char* what;
    std::string tmux_conf;
    std::string held_answer;  // a stand-in that runs tmux, then holds a new-window's answer
  };
  const std::string hold = "case \" $* \" in *\" new-window \"*) \"$TMUX_REAL\" \"$@\"; s=$?; sleep 4; exit $s;; esac\n"
                           "exec \"$TMUX_REAL\" \"$@\"\n";
  const Case cases[] = {
      {"a stalled server", "", hold},
      {"a slow after-new-window hook", "set-hook -g after-new-window 'run-shell \"sleep 4\"'\n", ""},
  };
  const auto file = tabs_file();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    stop();
    box_.kill_server();
    const SavedTabs tabs = save_tabs({{0, "alpha"}, {1, "beta"}});
    std::ofstream(box_.home() / ".tmux.conf") << c.tmux_conf;
    const std::size_t runs_before = box_.agent_runs().size();
    extra_vars_ = {"TIVRA_GATE_TEST_PATHS=1", "TIVRA_TMUX_DEADLINE_MS=2000"};
    if (!c.held_answer.empty()) {
      const auto tmux = tivra_base::find_program("tmux");
      ASSERT_TRUE(tmux);
      const auto stand_in = box_.root() / "tmux-slow";
      std::ofstream(stand_in) << "#!/bin/sh\nTMUX_REAL='" << tmux->string() << "'\n" << c.held_answer;
      fs::permissions(stand_in, fs::perms::owner_all);
      extra_vars_.push_back("TIVRA_TMUX_BIN=" + stand_in.string());
    }
    const std::size_t logged_before = read_text(persist_log()).size();
    start();
    ASSERT_TRUE(wait_until([&] { return read_text(persist_log()).find("tmux did not answer in time", logged_before) !=
                                        std::string::npos; },
                           std::chrono::seconds(60)))
        << "the case did not make a call run past its deadline\n" << read_text(persist_log());
    // The runs of the agent since this start, by the index of the window each runs in.
    auto runs_by_window = [&] {
      std::map<std::string, std::vector<tivra_base::Json>> out;
      const auto all = box_.agent_runs();
      for (std::size_t i = runs_before; i < all.size(); ++i)
        out[box_.tmux_out({"display-message", "-p", "-t", env_of(all[i], "TMUX_PANE"), "#{window_index}"})].push_back(
            all[i]);
      return out;
    };
    ASSERT_TRUE(wait_until([&] { return runs_by_window().size() == tabs.size(); }, std::chrono::seconds(60)))
        << trace() << read_text(persist_log());
    // The ticker's first snapshot, 30 s after the restore.
    ASSERT_TRUE(wait_until([&] { return read_text(file).find("\"before\"") == std::string::npos; },
                           std::chrono::seconds(90)))
        << read_text(file);
    const auto runs = runs_by_window();
    for (const auto& [at, tab] : tabs) {
      const std::string index = std::to_string(at);
      ASSERT_EQ(runs.count(index), 1u) << index;
      ASSERT_EQ(runs.at(index).size(), 1u) << "tab " << index << " started once";
      EXPECT_EQ(runs.at(index).front()["cwd"], tab.first) << index;
      EXPECT_EQ(runs.at(index).front()["argv"], tivra_base::Json::array({"claude", "--resume", tab.second})) << index;
    }
    EXPECT_EQ(windows(), "0|alpha|1|\n1|beta|1|");
    EXPECT_EQ(saved_tabs_of(file), tabs) << read_text(file);
  }
}

// A shell the user opened in the program's session, idle since, is saved
// with the tabs; after a restart of the desktop it is still the user's
// shell: nothing is typed into it.
TEST_F(Desktop, AShellTheUserOpenedInTheSessionIsNeverTypedInto) {
  start();
  ASSERT_TRUE(wait_until([&] { return box_.agent_runs().size() == 1; }, std::chrono::seconds(60))) << trace();
  ASSERT_TRUE(box_.tmux({"new-window", "-d", "-t", "=mobile:=1", "-c", box_.root().string()}).success());
  auto name_of = [&](int index) {
    return box_.tmux_out({"display-message", "-p", "-t", "=mobile:" + std::to_string(index), "#{window_name}"});
  };
  auto screen = [&] { return box_.tmux_out({"capture-pane", "-p", "-t", "=mobile:1"}); };
  ASSERT_TRUE(wait_until([&] { return !screen().empty(); }));
  // The tabs file as a snapshot saves the two windows.
  const auto file = box_.home() / ".claude/tivra-tabs.json";
  fs::create_directories(file.parent_path());
  std::ofstream(file) << tivra_base::dump_compact(tivra_base::Json{
      {"session", "mobile"},
      {"format", 2},
      {"windows", tivra_base::Json::array({{{"index", 0}, {"name", name_of(0)}, {"raw", false},
                                            {"claude_session_id", nullptr}, {"cwd", box_.home().string()}},
                                           {{"index", 1}, {"name", name_of(1)}, {"raw", false},
                                            {"claude_session_id", nullptr}, {"cwd", box_.root().string()}}})}});
  const std::string shown = screen();
  stop();

  start();
  ASSERT_TRUE(wait_until([&] { return read_text(persist_log()).find("restore complete: 0 restored, 2 already-present") !=
                                      std::string::npos; },
                         std::chrono::seconds(60)))
      << read_text(persist_log());
  ASSERT_TRUE(wait_until([&] { return trace().find("[tivra-reconciler] started") != trace().rfind("[tivra-reconciler] started"); },
                         std::chrono::seconds(60)));
  std::this_thread::sleep_for(std::chrono::seconds(2));  // room for a launch to show
  EXPECT_EQ(box_.agent_runs().size(), 1u);
  EXPECT_EQ(screen(), shown) << "nothing was typed into the user's shell";
  EXPECT_EQ(read_text(persist_log()).find("left before its agent started"), std::string::npos) << read_text(persist_log());
}

// Two tabs whose agents work in one folder, and two in "my app" and
// "my_app" (one project folder for both): each agent keeps its own
// transcript in the gated folder, and the hook's map names the first two
// windows'. The tabs file saves each tab's own session; after the desktop
// and the tmux server end, the next start resumes each tab's own
// conversation, the snapshot taken then (nothing typed yet, no map entry of
// the new server) keeps each tab's own, and so does the start after a
// second hard restart.
TEST_F(Desktop, EveryRestartResumesEachTabsOwnConversation) {
  const auto code = box_.root() / "code", spaced = box_.root() / "my app", underscored = box_.root() / "my_app";
  for (const auto& f : {code, spaced, underscored}) fs::create_directories(f);
  auto project = [&](const fs::path& work) {
    std::string name = work.string();
    for (char& c : name)
      if (!std::isalnum(static_cast<unsigned char>(c))) c = '-';
    return box_.config_dir() / "projects" / name;
  };
  start();
  ASSERT_TRUE(wait_until([&] { return box_.agent_runs().size() == 1; }, std::chrono::seconds(60))) << trace();

  const std::string agent = (fake_claude::bin_dir() / "claude").string();
  // Window index -> its conversation. Tab 2 is used after tab 1, and "my_app"
  // after "my app": the newest of each project folder is not the first tab's.
  std::map<std::string, std::string> own;
  std::set<std::string> known;
  const std::vector<std::pair<std::string, fs::path>> tabs{
      {"1", code}, {"2", code}, {"3", spaced}, {"4", underscored}};
  for (const auto& [index, work] : tabs) {
    const std::string target = "mobile:" + index;
    ASSERT_TRUE(box_.tmux({"new-window", "-d", "-t", target, "-c", work.string(), "-e",
                           "CLAUDE_CONFIG_DIR=" + box_.config_dir().string(), agent})
                    .success());
    // A tab as the program tags it: a window without such a mark is the user's.
    ASSERT_TRUE(box_.tmux({"set-option", "-w", "-t", target, "@tivra_tiv_tab", "1"}).success());
    ASSERT_TRUE(wait_until([&] { return box_.tmux_out({"capture-pane", "-p", "-t", target}).find("ready") != std::string::npos; }));
    ASSERT_TRUE(box_.tmux({"send-keys", "-t", target, "work in tab " + index, "Enter"}).success());
    const auto proj = project(work);
    std::optional<fs::path> made;
    ASSERT_TRUE(wait_until([&] {
      std::error_code ec;
      for (const auto& e : fs::directory_iterator(proj, ec))
        if (!known.contains(e.path().string())) made = e.path();
      return made.has_value();
    }));
    known.insert(made->string());
    own[index] = made->stem().string();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // the next is the newer
  }
  const std::string server = box_.tmux_out({"display-message", "-p", "#{pid}.#{start_time}"});
  std::string map = "{";
  for (const char* index : {"1", "2"}) {
    const std::string id = box_.tmux_out({"display-message", "-p", "-t", std::string("mobile:") + index, "#{window_id}"});
    const auto transcript = project(code) / (own[index] + ".jsonl");
    map += (map.size() > 1 ? "," : "") +
           ("\"" + id + "\":{\"transcript_path\":\"" + transcript.string() + "\",\"server\":\"" + server + "\"}");
  }
  std::ofstream(box_.config_dir() / "tivra-pane-sessions.json") << map << "}";

  // The tabs file as (index -> saved session) for the windows of `own`.
  const auto file = box_.home() / ".claude/tivra-tabs.json";
  auto saved = [&] {
    std::map<std::string, std::string> out;
    auto parsed = tivra_base::parse_json(read_text(file));
    if (parsed && parsed->contains("windows"))
      for (const auto& w : (*parsed)["windows"]) {
        const std::string index = std::to_string(w.value("index", -1));
        if (own.contains(index))
          out[index] = w["claude_session_id"].is_string() ? w["claude_session_id"].get<std::string>() : "none";
      }
    return out;
  };
  auto saved_ts = [&] {
    auto parsed = tivra_base::parse_json(read_text(file));
    return parsed && parsed->contains("windows") && !(*parsed)["windows"].empty()
               ? (*parsed)["windows"][0].value("saved_ts", std::string())
               : std::string();
  };
  // The snapshot ticker saves the tabs every 30 s.
  ASSERT_TRUE(wait_until([&] { return saved() == own; }, std::chrono::seconds(90))) << read_text(file);

  for (int restart = 1; restart <= 2; ++restart) {
    SCOPED_TRACE(restart);
    stop();
    box_.kill_server();
    const std::string before_ts = saved_ts();
    const std::size_t before = box_.agent_runs().size();
    start();
    std::map<std::string, std::string> resumed;
    ASSERT_TRUE(wait_until([&] {
      resumed.clear();
      const auto runs = box_.agent_runs();
      for (std::size_t i = before; i < runs.size(); ++i) {
        const auto& argv = runs[i]["argv"];
        if (argv.size() != 3) continue;
        resumed[box_.tmux_out({"display-message", "-p", "-t", env_of(runs[i], "TMUX_PANE"), "#{window_index}"})] = argv[2];
      }
      return resumed.size() == own.size();
    }, std::chrono::seconds(60))) << trace();
    EXPECT_EQ(resumed, own);
    // The first snapshot after the restore, with nothing typed in any tab.
    ASSERT_TRUE(wait_until([&] { return saved_ts() != before_ts; }, std::chrono::seconds(90))) << read_text(file);
    EXPECT_EQ(saved(), own) << read_text(file);
  }
}

// The agent of the only tab exits, and the user keeps working in its shell:
// a program in the background and one stopped with Ctrl-Z. The desktop's
// relaunch starts the agent in a new tab and ends neither job nor shell.
TEST_F(Desktop, ARelaunchNeverEndsTheJobsOfTheTabsShell) {
  start();
  ASSERT_TRUE(wait_until([&] { return box_.agent_runs().size() == 1; }, std::chrono::seconds(60))) << trace();
  auto command = [&](const std::string& target) {
    return box_.tmux_out({"display-message", "-p", "-t", target, "#{pane_current_command}"});
  };
  ASSERT_TRUE(wait_until([&] { return command("mobile:0") == "claude"; }));
  ASSERT_TRUE(box_.tmux({"send-keys", "-t", "mobile:0", "/exit", "Enter"}).success());
  ASSERT_TRUE(wait_until([&] { return command("mobile:0") == "sh"; }));
  const std::string first_pane = box_.tmux_out({"display-message", "-p", "-t", "mobile:0", "#{pane_id}"});
  const auto shell_pid = tmux_sandbox::whole_number(box_.tmux_out({"display-message", "-p", "-t", "mobile:0", "#{pane_pid}"}));
  ASSERT_TRUE(shell_pid.has_value());
  const int shell = *shell_pid;
  std::optional<int> background, stopped;
  struct Cleanup {
    std::optional<int>& a;
    std::optional<int>& b;
    ~Cleanup() {
      for (auto pid : {a, b})
        if (pid) ::kill(*pid, SIGKILL);
    }
  } cleanup{background, stopped};
  ASSERT_TRUE(box_.tmux({"send-keys", "-t", "mobile:0", "sleep 777 &", "Enter"}).success());
  ASSERT_TRUE(wait_until([&] { return (background = tmux_sandbox::child_process(shell, {"sleep", "777"})).has_value(); }));
  ASSERT_TRUE(box_.tmux({"send-keys", "-t", "mobile:0", "sleep 776", "Enter"}).success());
  ASSERT_TRUE(wait_until([&] { return (stopped = tmux_sandbox::child_process(shell, {"sleep", "776"})).has_value(); }));
  ASSERT_TRUE(box_.tmux({"send-keys", "-t", "mobile:0", "C-z"}).success());
  ASSERT_TRUE(wait_until([&] { return tmux_sandbox::process_state(*stopped) == 'T'; }));

  // The reconciler relaunches once the seeded tab's grace has passed.
  ASSERT_TRUE(wait_until([&] { return box_.agent_runs().size() == 2; }, std::chrono::seconds(120))) << trace();
  EXPECT_NE(env_of(box_.agent_runs().back(), "TMUX_PANE"), first_pane) << trace();
  EXPECT_EQ(env_of(box_.agent_runs().back(), "TIVRA_TIV_TAB"), "1");
  EXPECT_EQ(box_.tmux_out({"display-message", "-p", "-t", "mobile:0", "#{pane_pid}"}), std::to_string(shell));
  EXPECT_EQ(::kill(*background, 0), 0) << "the background job lives";
  EXPECT_EQ(tmux_sandbox::process_state(*stopped), 'T') << "the stopped job is still there, stopped";
  EXPECT_NE(trace().find("keeps the user's jobs — the agent starts in a new tab at index 1"), std::string::npos)
      << trace();
}

// The desktop ends while its tab runs on in tmux (Quit's SIGTERM, then a
// crash's SIGKILL) and starts again: neither the tmux server nor the tab
// holds a socket of the ended program, nothing listens on the card
// server's port in between, and each start's card server answers its
// health check and takes an ask on that same port.
TEST_F(Desktop, ARestartWithTheTabAliveServesCardsAtOnce) {
  extra_vars_ = {"TIVRA_DECISION_CARD_UPGRADE_DISABLE=1", "TIVRA_PERMISSION_CARD_UPGRADE_DISABLE=1"};
  int asks = 0;
  auto serves_cards = [&] {
    const bool healthy = wait_until([&] {
      return http_exchange(card_port_, "GET /health HTTP/1.0\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n")
                 .rfind("HTTP/1.1 200", 0) == 0;
    }, std::chrono::seconds(60));
    EXPECT_TRUE(healthy) << read_text(persist_log()) << trace();
    if (!healthy) return false;
    const std::string body = tivra_base::dump_compact(tivra_base::Json{
        {"gate_key", "restart-" + std::to_string(++asks)},
        {"window", {{"tmux_session", "mobile"}, {"window_id", "@0"}, {"window_index", 0}}},
        {"headline", "Delete the build folder"},
        {"work_context", "Claude wants to remove the build folder so it can rebuild it."},
        {"why_gated", "It deletes files."},
        {"the_other_side", "The next build makes it again."}});
    const std::string reply = http_exchange(
        card_port_, "POST /ask HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nContent-Length: " +
                        std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
    EXPECT_EQ(reply.rfind("HTTP/1.1 200", 0), 0u) << reply;
    return reply.find("\"ask_id\"") != std::string::npos;
  };

  start();
  ASSERT_TRUE(serves_cards());
  for (const int sig : {SIGTERM, SIGKILL}) {
    ASSERT_TRUE(wait_until([&] { return !box_.agent_runs().empty(); }, std::chrono::seconds(60))) << trace();
    const auto server = tmux_sandbox::whole_number(box_.tmux_out({"display-message", "-p", "#{pid}"}));
    const auto pane = tmux_sandbox::whole_number(box_.tmux_out({"display-message", "-p", "-t", "mobile:0", "#{pane_pid}"}));
    ASSERT_TRUE(server && pane);
    const std::set<std::string> ours = socket_inodes(pid_);
    ASSERT_FALSE(ours.empty()) << "the card server's listener at least";
    for (const auto& kept : kept_on_exec(pid_)) ADD_FAILURE() << "the desktop holds without close-on-exec: " << kept;
    std::vector<int> holders = with_children(*pane);
    holders.push_back(*server);
    for (int holder : holders)
      for (const auto& inode : socket_inodes(holder))
        EXPECT_FALSE(ours.contains(inode)) << "process " << holder << " holds the desktop's " << inode << " (signal "
                                           << sig << ")";

    end_with(sig);
    EXPECT_FALSE(listens_on(card_port_)) << "something still listens after the end by signal " << sig;
    ASSERT_EQ(box_.tmux_out({"display-message", "-p", "#{pid}"}), std::to_string(*server)) << "the tabs ran on";

    start();
    ASSERT_TRUE(serves_cards()) << "after the end by signal " << sig;
  }
  EXPECT_EQ(read_text(persist_log()).find(" in use"), std::string::npos) << read_text(persist_log());
}

// Windows the user opens in the program's session are theirs, whatever
// folder they are in: one in the folder of a tab the phone then closes
// (whose conversation no tab owns from then on) and one in a folder with no
// conversation at all. The snapshot saves neither as a tab, and after the
// computer restarts neither comes back as an agent tab: the closed tab's
// conversation is resumed nowhere.
TEST_F(Desktop, TheUsersWindowsAreNoTabsAcrossARestartOfTheComputer) {
  use_phone();
  const SavedTabs tabs = save_tabs({{0, "alpha"}, {1, "beta"}});
  const auto file = tabs_file();
  start();
  ASSERT_TRUE(wait_until([&] { return box_.agent_runs().size() == tabs.size(); }, std::chrono::seconds(60))) << trace();
  ASSERT_NO_FATAL_FAILURE(pair_phone());

  const auto empty = box_.root() / "scratch";
  fs::create_directories(empty);
  ASSERT_TRUE(box_.tmux({"new-window", "-d", "-t", "=mobile:=7", "-n", "notes", "-c", tabs.at(0).first}).success());
  ASSERT_TRUE(box_.tmux({"new-window", "-d", "-t", "=mobile:=8", "-n", "scratch", "-c", empty.string()}).success());
  const auto closed = call("tmux.killWindow", {{"index", 0}});
  ASSERT_EQ(closed, (tivra_base::Json{{"ok", true}})) << closed;
  // The snapshot the close starts: the tab left, and nothing of the user's.
  ASSERT_TRUE(wait_until([&] { return !saved_tabs_of(file).contains(0); })) << read_text(file);
  EXPECT_EQ(saved_tabs_of(file), (SavedTabs{{1, tabs.at(1)}})) << read_text(file);

  // The computer restarts: the tmux server is gone with the program.
  stop();
  box_.kill_server();
  const std::size_t logged = read_text(persist_log()).size();
  start();
  ASSERT_TRUE(wait_until([&] { return read_text(persist_log()).find("restore complete: ", logged) != std::string::npos; },
                         std::chrono::seconds(60)))
      << read_text(persist_log());
  EXPECT_NE(read_text(persist_log()).find("restore complete: 1 restored, 0 already-present, 0 failed (of 1 persisted)",
                                          logged),
            std::string::npos)
      << read_text(persist_log());
  ASSERT_TRUE(wait_until([&] { return box_.agent_runs().size() == tabs.size() + 1; }, std::chrono::seconds(60)))
      << trace();
  ASSERT_TRUE(wait_until([&] { return trace().find("[tivra-reconciler] started") != trace().rfind("[tivra-reconciler] started"); },
                         std::chrono::seconds(60)));
  std::this_thread::sleep_for(std::chrono::seconds(2));  // room for another tab's launch to show
  const auto runs = box_.agent_runs();
  ASSERT_EQ(runs.size(), tabs.size() + 1);
  EXPECT_EQ(runs.back()["argv"], tivra_base::Json::array({"claude", "--resume", tabs.at(1).second}));
  EXPECT_EQ(runs.back()["cwd"], tabs.at(1).first);
  EXPECT_EQ(windows(), "1|beta|1|");
}

// A restore's call for tab 3 gets no answer in time and makes nothing;
// the user then opens a shell at index 3 under the tab's name. That shell
// is never the tab: nothing is typed into it, and the tab is made again
// once its wait is over, at the next free index, in its folder with its
// conversation. The snapshot saves the tab there and the shell not at all.
TEST_F(Desktop, AUsersShellWhereATabTmuxDidNotAnswerForWasToBeIsNeverTypedInto) {
  SavedTabs tab = save_tabs({{0, "alpha"}, {3, "gamma"}});
  const auto file = tabs_file();
  // The first call that makes tab 3 gets no answer: tmux never sees it.
  const auto tmux = tivra_base::find_program("tmux");
  ASSERT_TRUE(tmux);
  const auto armed = box_.root() / "armed";
  std::ofstream(armed) << "";
  const auto stand_in = box_.root() / "tmux-unanswered";
  std::ofstream(stand_in) << "#!/bin/sh\ncase \" $* \" in *\" new-window \"*\"=mobile:=3 \"*) if [ -e '" << armed.string()
                          << "' ]; then rm -f '" << armed.string() << "'; sleep 10; exit 1; fi;; esac\nexec '"
                          << tmux->string() << "' \"$@\"\n";
  fs::permissions(stand_in, fs::perms::owner_all);
  extra_vars_ = {"TIVRA_GATE_TEST_PATHS=1", "TIVRA_TMUX_DEADLINE_MS=2000", "TIVRA_TMUX_BIN=" + stand_in.string()};
  start();
  ASSERT_TRUE(wait_until([&] { return read_text(persist_log()).find("restore of window 3 (\"gamma\"): tmux did not "
                                                                    "answer in time") != std::string::npos; },
                         std::chrono::seconds(60)))
      << read_text(persist_log());

  ASSERT_TRUE(box_.tmux({"new-window", "-d", "-t", "=mobile:=3", "-n", "gamma", "-c", box_.root().string()}).success());
  auto at3 = [&](const char* format) { return box_.tmux_out({"display-message", "-p", "-t", "=mobile:3", format}); };
  auto screen = [&] { return box_.tmux_out({"capture-pane", "-p", "-t", "=mobile:3"}); };
  ASSERT_TRUE(wait_until([&] { return !screen().empty(); }));
  const std::string shell = at3("#{pane_pid}"), shown = screen();

  // The tab's agent, wherever it runs: made again once its wait is over.
  auto runs_of = [&](const std::string& id) {
    std::vector<tivra_base::Json> out;
    for (const auto& r : box_.agent_runs())
      if (r["argv"] == tivra_base::Json::array({"claude", "--resume", id})) out.push_back(r);
    return out;
  };
  ASSERT_TRUE(wait_until([&] { return runs_of(tab[3].second).size() == 1; }, std::chrono::seconds(150)))
      << read_text(persist_log()) << trace();
  const auto made = runs_of(tab[3].second).front();
  EXPECT_EQ(made["cwd"], tab[3].first);
  EXPECT_EQ(box_.tmux_out({"display-message", "-p", "-t", env_of(made, "TMUX_PANE"), "#{window_index}"}), "4");
  std::this_thread::sleep_for(std::chrono::seconds(2));  // room for a second launch to show
  EXPECT_EQ(runs_of(tab[3].second).size(), 1u);
  EXPECT_EQ(runs_of(tab[0].second).size(), 1u);
  EXPECT_EQ(box_.agent_runs().size(), 2u);
  EXPECT_EQ(at3("#{pane_pid}"), shell);
  EXPECT_EQ(at3("#{@tivra_agent_pane}|#{@tivra_tiv_tab}"), "|");
  EXPECT_EQ(screen(), shown) << "nothing was typed into the user's shell";
  EXPECT_EQ(read_text(persist_log()).find("started it now"), std::string::npos) << read_text(persist_log());
  // The ticker's snapshot after the tab was made.
  ASSERT_TRUE(wait_until([&] { return saved_tabs_of(file) == SavedTabs{{0, tab[0]}, {4, tab[3]}}; },
                         std::chrono::seconds(60)))
      << read_text(file);
}

// The phone asks for a new tab and tmux stops at its new-window: the
// server is stopped (SIGSTOP) for 12 s. The call and the look for its window
// after it get no answer, so the phone is told the tab is still coming, not
// that it failed, and so is a retry while tmux is still stopped. Once tmux
// runs again the desktop finds the tab the first request made, and the next
// retry is answered with that tab: one tab, one agent. A later request makes
// a tab of its own.
TEST_F(Desktop, ThePhonesNewTabDuringAStoppedServerIsMadeOnce) {
  use_phone();
  const auto tmux = tivra_base::find_program("tmux");
  ASSERT_TRUE(tmux);
  const auto armed = box_.root() / "armed";
  const auto stopped = box_.root() / "stopped";
  const auto stand_in = box_.root() / "tmux-stopping";
  std::ofstream(stand_in) << "#!/bin/sh\nTMUX_REAL='" << tmux->string() << "'\ncase \" $* \" in *\" new-window \"*) "
                          << "if [ -e '" << armed.string() << "' ]; then rm -f '" << armed.string()
                          << "'; pid=$(\"$TMUX_REAL\" -S \"$2\" display-message -p '#{pid}'); kill -STOP \"$pid\"; "
                          << "printf %s \"$pid\" > '" << stopped.string() << ".new'; mv '" << stopped.string() << ".new' '"
                          << stopped.string() << "'; fi;; esac\nexec \"$TMUX_REAL\" \"$@\"\n";
  fs::permissions(stand_in, fs::perms::owner_all);
  extra_vars_ = {"TIVRA_GATE_TEST_PATHS=1", "TIVRA_TMUX_BIN=" + stand_in.string()};
  start();
  ASSERT_TRUE(wait_until([&] { return box_.agent_runs().size() == 1; }, std::chrono::seconds(60))) << trace();
  ASSERT_NO_FATAL_FAILURE(pair_phone());

  // Whatever happens below, the server runs again before the test ends.
  struct Resume {
    int pid = 0;
    ~Resume() {
      if (pid > 0) ::kill(pid, SIGCONT);
    }
  } resume;
  std::ofstream(armed) << "";
  const auto stop_began = std::chrono::steady_clock::now();
  const auto first = call("tmux.newWindow", {{"source", "plus-button"}});
  ASSERT_TRUE(fs::exists(stopped)) << "tmux was not stopped at the new-window\n" << first;
  resume.pid = tmux_sandbox::whole_number(read_text(stopped)).value_or(0);
  ASSERT_GT(resume.pid, 0);
  EXPECT_EQ(first.value("ok", true), false) << first;
  EXPECT_EQ(first.value("pending", false), true) << first;
  EXPECT_NE(first.value("error", std::string()).find("still coming"), std::string::npos) << first;
  const auto retry = call("tmux.newWindow", {{"source", "plus-button"}});
  EXPECT_EQ(retry.value("pending", false), true) << retry;
  ASSERT_EQ(tmux_sandbox::process_state(resume.pid), 'T') << "the server ran again before the retry was answered";
  std::this_thread::sleep_until(stop_began + std::chrono::seconds(12));
  ::kill(resume.pid, SIGCONT);

  auto runs_in_window = [&](const std::string& index) {
    std::size_t n = 0;
    for (const auto& r : box_.agent_runs())
      if (box_.tmux_out({"display-message", "-p", "-t", env_of(r, "TMUX_PANE"), "#{window_index}"}) == index) ++n;
    return n;
  };
  ASSERT_TRUE(wait_until([&] { return runs_in_window("1") == 1; }, std::chrono::seconds(60))) << trace();
  const auto again = call("tmux.newWindow", {{"source", "plus-button"}});
  EXPECT_EQ(again, (tivra_base::Json{{"ok", true}, {"index", 1}, {"raw", false}})) << again << trace();
  std::this_thread::sleep_for(std::chrono::seconds(2));  // room for a second tab or launch to show
  EXPECT_EQ(box_.agent_runs().size(), 2u);
  EXPECT_EQ(box_.tmux_out({"list-windows", "-t", "=mobile", "-F", "#{window_index}|#{@tivra_tiv_tab}"}), "0|1\n1|1");

  const auto another = call("tmux.newWindow", {{"source", "plus-button"}});
  EXPECT_EQ(another, (tivra_base::Json{{"ok", true}, {"index", 2}, {"raw", false}})) << another;
  ASSERT_TRUE(wait_until([&] { return runs_in_window("2") == 1; }, std::chrono::seconds(60))) << trace();
}
