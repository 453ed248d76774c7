#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>

#include <functional>
#include <mutex>
#include <thread>

#include "claude_install/claude_install.hpp"
#include "fake_http/server.hpp"
#include "setup_clock/test_support.hpp"
#include "tivra_base/process.hpp"

namespace claude_install {
namespace {

namespace fs = std::filesystem;
using setup_test::SetupSandbox;

// Answers one request with a Content-Length larger than the body it sends,
// then closes: a download cut off mid-way.
class TruncatingServer {
 public:
  explicit TruncatingServer(std::string partial) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(fd_, 1);
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this, partial = std::move(partial)] {
      int c = ::accept(fd_, nullptr, nullptr);
      if (c < 0) return;
      char buf[4096];
      (void)::read(c, buf, sizeof buf);
      std::string head = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: " +
                         std::to_string(partial.size() + 500) + "\r\n\r\n" + partial;
      (void)::write(c, head.data(), head.size());
      ::close(c);
    });
  }
  ~TruncatingServer() {
    ::shutdown(fd_, SHUT_RDWR);
    thread_.join();
    ::close(fd_);
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/install.sh"; }

 private:
  int fd_ = -1;
  unsigned short port_ = 0;
  std::thread thread_;
};

class InstallTest : public ::testing::Test {
 protected:
  void SetUp() override {
    box_.env.set("TIVRA_GATE_TEST_PATHS", "1");
    box_.env.set("TIVRA_PREFLIGHT_FORCE_ONLINE", "1");
    box_.env.set("TIVRA_INSTALL_SCRIPT_URL", server_.base_url() + "/install.sh");
    gated_ = box_.root() / "it's gated";
    box_.env.set("TIVRA_RIDE1_CONFIG_DIR", gated_.string());
    marker_ = box_.root() / "ran";
  }
  // Each case gets its own address (a route's script cannot be replaced).
  void serve_script(const std::string& text, int status = 200) {
    std::string path = "/install-" + std::to_string(++served_) + ".sh";
    fake_http::Response r;
    r.status = status;
    r.body = text;
    r.content_type = "text/plain";
    server_.script("GET", path, {r});
    box_.env.set("TIVRA_INSTALL_SCRIPT_URL", server_.base_url() + path);
  }
  InstallLog log() {
    return [this](const std::string& line) {
      std::lock_guard lock(mutex_);
      lines_.push_back(line);
    };
  }
  bool logged(const std::string& line) {
    std::lock_guard lock(mutex_);
    return std::find(lines_.begin(), lines_.end(), line) != lines_.end();
  }

  fake_http::Server server_;
  SetupSandbox box_;
  fs::path gated_, marker_;
  std::mutex mutex_;
  std::vector<std::string> lines_;
  int served_ = 0;
};

TEST_F(InstallTest, RunsTheDownloadedScriptStreamsItsLinesAndWritesTheGatedLauncher) {
  serve_script("echo installing claude\necho 'progress 50%' >&2\nmkdir -p \"$HOME/.local/bin\"\n"
               "printf '#!/bin/sh\\necho 2.0.0\\n' > \"$HOME/.local/bin/claude\"\nchmod 755 \"$HOME/.local/bin/claude\"\n");
  auto installed = install_via_official_script(log());
  ASSERT_TRUE(installed) << installed.error().message();
  EXPECT_EQ(*installed, (box_.home() / ".local/bin/claude").string());
  {
    std::lock_guard lock(mutex_);
    ASSERT_FALSE(lines_.empty());
    EXPECT_EQ(lines_.front(), "tivra: fetching " + server_.base_url() + "/install-1.sh");
    EXPECT_EQ(lines_.back(), "tivra: installed `tiv` launcher at " + (box_.home() / ".local/bin/tiv").string());
  }
  EXPECT_TRUE(logged("out: installing claude"));
  EXPECT_TRUE(logged("err: progress 50%"));

  fs::path tiv = box_.home() / ".local/bin/tiv";
  EXPECT_EQ(*tivra_base::read_file(tiv),
            "#!/bin/sh\n"
            "# Tivra gated `tiv` launcher (installed by Tivra desktop).\n"
            "cd ~/code 2>/dev/null || cd \"$HOME\"\n"
            "export PATH=$HOME/.local/bin:/opt/homebrew/bin:$PATH\n"
            "export TIVRA_TIV_TAB=1\n"
            "export CLAUDE_CONFIG_DIR='" + box_.root().string() + "/it'\\''s gated'\n"
            "exec claude\n");
  EXPECT_EQ(fs::status(tiv).permissions() & fs::perms::all, static_cast<fs::perms>(0755));

  // The launcher hands the agent the gated folder, quote and all.
  box_.script(box_.home() / ".local/bin/claude", "printf '%s|%s' \"$CLAUDE_CONFIG_DIR\" \"$TIVRA_TIV_TAB\"");
  tivra_base::ProcessSpec proc;
  proc.argv = {tiv.string()};
  proc.env_set = {{"PATH", box_.bin().string() + ":/usr/bin:/bin"}};
  auto ran = tivra_base::run_process(proc);
  ASSERT_TRUE(ran && ran->success());
  EXPECT_EQ(ran->out, gated_.string() + "|1");
}

TEST_F(InstallTest, ACutOffOrEmptyDownloadIsNeverRun) {
  // The partial script's first line would leave a marker if run.
  TruncatingServer cut("touch '" + marker_.string() + "'\nrm -rf \"$HOME/impor");
  box_.env.set("TIVRA_INSTALL_SCRIPT_URL", cut.url());
  auto r = install_via_official_script(log());
  ASSERT_FALSE(r);
  // The host stopped answering mid-way: the network's failure.
  EXPECT_EQ(r.error().message(),
            "download host error (" + cut.url() + "): connection closed before a complete response");
  EXPECT_EQ(r.error().cause, setup_failure::Cause::Network);
  EXPECT_FALSE(fs::exists(marker_));

  serve_script("");
  EXPECT_EQ(install_via_official_script(log()).error().message(),
            "installer i/o: the downloaded install script is empty");

  serve_script("nope", 404);
  auto refused = install_via_official_script(log());
  EXPECT_EQ(refused.error().message(), "download host error (" + server_.base_url() +
                                           "/install-2.sh): curl exit status: 22; see install log "
                                           "(~/Library/Logs/tivra-trace.log)");
  EXPECT_EQ(refused.error().cause, setup_failure::Cause::Local);
}

// Offline, the download never reaches its host: a network failure whose
// text says the computer is offline, so setup runs again once it is back.
TEST_F(InstallTest, ADownloadWhileOfflineIsTheNetworksFailure) {
  const int port = static_cast<int>(fake_http::refused_port());
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/install.sh";
  box_.env.set("TIVRA_INSTALL_SCRIPT_URL", url);
  struct Case {
    const char* online;
    std::string text;
  };
  const Case cases[] = {
      {"0", "offline \u2014 Tivra can't reach the internet (network connection failed) (" + url +
                "): connection refused or unreachable (tcp connect error)"},
      {"1", "download host error (" + url + "): connection refused or unreachable (tcp connect error)"},
  };
  for (const auto& c : cases) {
    box_.env.set("TIVRA_PREFLIGHT_FORCE_ONLINE", c.online);
    auto r = install_via_official_script(log());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), c.text);
    EXPECT_EQ(r.error().cause, setup_failure::Cause::Network) << c.online;
  }

  // The script's own download failing while offline.
  serve_script("exit 7");
  box_.env.set("TIVRA_PREFLIGHT_FORCE_ONLINE", "0");
  auto r = install_via_official_script(log());
  EXPECT_EQ(r.error().message(),
            "installer exited with status exit status: 7: offline \u2014 Tivra can't reach the internet (network "
            "connection failed); see install log (~/Library/Logs/tivra-trace.log)");
  EXPECT_EQ(r.error().cause, setup_failure::Cause::Network);
}

TEST_F(InstallTest, ScriptFailuresAndMissingTools) {
  serve_script("echo done");
  auto r = install_via_official_script(log());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message().rfind("installer i/o: installer reported success but `claude` is not on PATH", 0), 0u);
  EXPECT_FALSE(fs::exists(box_.home() / ".local/bin/tiv"));

  serve_script("echo failing >&2\nexit 3");
  ::testing::internal::CaptureStderr();
  auto failed = install_via_official_script(log());
  const std::string trace = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(failed.error().message(),
            "installer exited with status exit status: 3: see install log (~/Library/Logs/tivra-trace.log)");
  EXPECT_NE(failed.error().cause, setup_failure::Cause::Network);
  EXPECT_TRUE(logged("err: failing"));
  // The log the text names holds the install's lines.
  EXPECT_NE(trace.find("[tivra-install] err: failing\n"), std::string::npos) << trace;
  EXPECT_NE(trace.find("[tivra-install] tivra: fetching " + server_.base_url()), std::string::npos) << trace;

  serve_script("sleep 60");
  setup_clock::testing::set_limit_scale(1, 300);  // 300 s → 1 s
  EXPECT_EQ(install_via_official_script(log()).error().message(), "installer timed out after 300s");
  setup_clock::testing::set_limit_scale(1, 1);

  // `which` and bash found, curl not.
  fs::path tools = box_.root() / "tools";
  fs::create_directories(tools);
  fs::create_symlink("/usr/bin/which", tools / "which");
  fs::create_symlink("/bin/bash", tools / "bash");
  box_.env.set("PATH", tools.string());
  EXPECT_EQ(install_via_official_script(log()).error().message(),
            "required tool `curl` not found on PATH \u2014 please install it and try again");
  EXPECT_EQ(server_.requests().size(), 3u);  // nothing fetched for the last one
}

// The launcher goes only where nothing is or our own launcher is; a
// `tiv` of the user's stays byte for byte, whatever it is.
TEST_F(InstallTest, TheLauncherReplacesOnlyTivrasOwn) {
  const fs::path tiv = box_.home() / ".local/bin/tiv";
  const fs::path elsewhere = box_.root() / "elsewhere/tiv";
  const std::string ours = tiv_launcher_text(gated_);
  const std::string first_form = std::string(ours).replace(ours.find("export CLAUDE_CONFIG_DIR"),
                                                           ours.find("exec claude") - ours.find("export CLAUDE_CONFIG_DIR"),
                                                           "");
  std::string edited = ours;
  edited.insert(edited.find("exec claude"), "export EDITOR=vim\n");
  auto file = [&](const std::string& text) {
    return [&, text] { ASSERT_TRUE(tivra_base::atomic_write_file(tiv, text, 0755)); };
  };
  struct Case {
    const char* what;
    std::function<void()> put;
    bool replaced;
  };
  const Case cases[] = {
      {"nothing there", [] {}, true},
      {"our launcher for another gated folder", file(tiv_launcher_text(box_.root() / "old 'gated'")), true},
      {"our first launcher, naming no folder", file(first_form), true},
      {"our launcher edited by hand", file(edited), false},
      {"the user's own script", file("#!/bin/sh\nexec tmux attach\n"), false},
      {"our text with a stray quote", file(std::string(ours).insert(ours.find("exec"), "'\n")), false},
      {"a link to our launcher's text",
       [&] {
         fs::create_directories(elsewhere.parent_path());
         ASSERT_TRUE(tivra_base::atomic_write_file(elsewhere, ours, 0755));
         fs::create_symlink(elsewhere, tiv);
       },
       false},
      {"a dangling link", [&] { fs::create_symlink(box_.root() / "gone", tiv); }, false},
      {"a folder", [&] { fs::create_directories(tiv / "inner"); }, false},
  };
  for (const auto& c : cases) {
    fs::remove_all(tiv.parent_path());
    fs::remove_all(elsewhere.parent_path());
    fs::create_directories(tiv.parent_path());
    c.put();
    const auto type_before = fs::symlink_status(tiv).type();
    const std::string before = fs::is_regular_file(tiv) ? tivra_base::read_file(tiv).value_or("?") : "";
    auto wrote = install_tiv_launcher(box_.home(), log());
    if (c.replaced) {
      ASSERT_TRUE(wrote) << c.what << ": " << wrote.error().message();
      EXPECT_EQ(fs::symlink_status(tiv).type(), fs::file_type::regular) << c.what;
      EXPECT_EQ(tivra_base::read_file(tiv).value_or(""), ours) << c.what;
      EXPECT_TRUE(is_own_tiv_launcher(tiv)) << c.what;
      continue;
    }
    ASSERT_FALSE(wrote) << c.what;
    EXPECT_EQ(wrote.error().message(), "installer i/o: " + tiv.string() + " is not Tivra's launcher \u2014 left as it is")
        << c.what;
    EXPECT_EQ(fs::symlink_status(tiv).type(), type_before) << c.what;
    if (type_before == fs::file_type::regular) {
      EXPECT_EQ(tivra_base::read_file(tiv).value_or(""), before) << c.what;
    }
    EXPECT_FALSE(is_own_tiv_launcher(tiv)) << c.what;
    if (fs::exists(elsewhere)) {
      EXPECT_EQ(tivra_base::read_file(elsewhere).value_or(""), ours) << c.what << ": written through the link";
    }
  }

  // A whole install with the user's own `tiv` in place: the agent is
  // installed, the launcher left, and the log says so.
  fs::remove_all(tiv.parent_path());
  box_.script(tiv, "exec tmux attach");
  const std::string users = *tivra_base::read_file(tiv);
  serve_script("mkdir -p \"$HOME/.local/bin\"\nprintf '#!/bin/sh\\necho 2.0.0\\n' > \"$HOME/.local/bin/claude\"\n"
               "chmod 755 \"$HOME/.local/bin/claude\"\n");
  auto installed = install_via_official_script(log());
  ASSERT_TRUE(installed) << installed.error().message();
  EXPECT_EQ(*tivra_base::read_file(tiv), users);
  EXPECT_TRUE(logged("tivra: warning \u2014 could not install `tiv` launcher: installer i/o: " + tiv.string() +
                     " is not Tivra's launcher \u2014 left as it is (claude itself installed fine)"));
}

}  // namespace
}  // namespace claude_install
