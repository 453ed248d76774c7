#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "fake_http/server.hpp"
#include "preflight/network.hpp"
#include "python_runtime/python_runtime.hpp"
#include "setup_clock/test_support.hpp"
#include "tivra_base/encoding.hpp"
#include "tivra_base/process.hpp"
#include "tmux_runtime/tmux_runtime.hpp"

namespace {

namespace fs = std::filesystem;
using setup_test::SetupSandbox;

// A .tar.gz holding `top`/bin/<program> as a script with `body`.
std::string make_archive(const SetupSandbox& box, const std::string& top, const std::string& program,
                         const std::string& body) {
  fs::path stage = box.root() / ("stage-" + top + std::to_string(std::rand()));
  box.script(stage / top / "bin" / program, body);
  fs::path out = stage / "out.tar.gz";
  tivra_base::ProcessSpec proc;
  proc.argv = {"/bin/tar", "-czf", out.string(), "-C", stage.string(), top};
  proc.env_set = {{"PATH", "/usr/bin:/bin"}};
  auto ran = tivra_base::run_process(proc);
  EXPECT_TRUE(ran && ran->success());
  return *tivra_base::read_file(out);
}

fake_http::Response ok_body(std::string body) {
  fake_http::Response r;
  r.body = std::move(body);
  r.content_type = "application/gzip";
  return r;
}

class RuntimesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    box_.env.set("TIVRA_GATE_TEST_PATHS", "1");
    box_.env.set("TIVRA_DOWNLOAD_BASE_URL", server_.base_url());
    box_.env.set("TIVRA_PREFLIGHT_FORCE_ONLINE", "1");
    box_.env.set("PATH", box_.bin().string());  // no system python3 or tmux through `which`
    box_.pin_system_folders(box_.root() / "system");
    setup_clock::testing::set_pause([this](std::chrono::milliseconds d) { pauses_.push_back(d); });
  }
  void TearDown() override {
    python_runtime::testing::set_pinned_digest(std::nullopt);
    tmux_runtime::testing::set_pinned_digest(std::nullopt);
  }
  std::size_t requests_to(const std::string& path) {
    std::size_t n = 0;
    for (const auto& r : server_.requests()) n += r.target == path;
    return n;
  }
  std::string url_path(const std::string& url) { return url.substr(server_.base_url().size()); }

  fake_http::Server server_;
  SetupSandbox box_;
  std::vector<std::chrono::milliseconds> pauses_;
};

TEST_F(RuntimesTest, DownloadsRetryWithPausesAndNameTheCause) {
  server_.script("GET", "/flaky", {fake_http::Response{500, "no"}, fake_http::Response{502, "no"}, ok_body("DATA")});
  auto body = preflight::fetch_with_retry(server_.base_url() + "/flaky", std::chrono::seconds(120), 3);
  ASSERT_TRUE(body) << body.error();
  EXPECT_EQ(*body, "DATA");
  EXPECT_EQ(pauses_, (std::vector<std::chrono::milliseconds>{std::chrono::seconds(2), std::chrono::seconds(4)}));

  pauses_.clear();
  server_.script("GET", "/gone", {fake_http::Response{404, ""}});
  std::string url = server_.base_url() + "/gone?x=1";
  EXPECT_EQ(preflight::fetch_with_retry(url, std::chrono::seconds(120), 3).error(),
            "download host error (" + url + "): HTTP status client error (404 Not Found) for url (" +
                server_.base_url() + "/gone) \u2014 gave up after 3 attempts");
  EXPECT_EQ(pauses_.size(), 2u);

  // Zero attempts make one; offline names the network.
  pauses_.clear();
  box_.env.set("TIVRA_PREFLIGHT_FORCE_ONLINE", "no");
  std::string closed = "http://127.0.0.1:9/archive";
  EXPECT_EQ(preflight::fetch_with_retry(closed, std::chrono::seconds(5), 0).error(),
            "offline \u2014 Tivra can't reach the internet (network connection failed) (" + closed +
                "): error sending request for url (" + closed +
                "): connection refused or unreachable (tcp connect error) \u2014 gave up after 1 attempts");
  EXPECT_TRUE(pauses_.empty());

  // Classified by what happened, whatever the words: an error status is
  // the host's answer; no answer, or no network, is a network failure.
  struct Case {
    const char* online;
    std::string url;
    bool network;
  };
  for (const auto& c : {Case{"1", url, false}, Case{"1", closed, true}, Case{"0", url, true}}) {
    box_.env.set("TIVRA_PREFLIGHT_FORCE_ONLINE", c.online);
    EXPECT_EQ(preflight::fetch_classified(c.url, std::chrono::seconds(5), 1).error().network, c.network)
        << c.url << " online=" << c.online;
  }
}

TEST(Reachability, TheForceVariableDecidesWithoutProbing) {
  setup_test::EnvGuard env;
  const std::pair<const char*, bool> cases[] = {{"1", true}, {"TRUE", true}, {"true", true},
                                                {"yes", false}, {"", false},  {"0", false}};
  for (const auto& [value, expected] : cases) {
    env.set("TIVRA_PREFLIGHT_FORCE_ONLINE", value);
    EXPECT_EQ(preflight::online(), expected) << value;
  }
}

TEST_F(RuntimesTest, PythonInstallsVerifiedAndRecoversAHalfTree) {
  std::string archive = make_archive(box_, "python", "python3", "echo 'Python 3.12.11'");
  server_.script("GET", url_path(python_runtime::download_url()), {ok_body(archive)});

  // Nothing on the system and no build pinned: nothing is downloaded, and
  // both the status and the failure name the package manager.
  auto st = python_runtime::status();
  EXPECT_FALSE(st.ok);
  const std::string ask_user =
      "no system Python 3.11+ found. Install Python 3.11 or later with your system's package manager (for example: "
      "sudo apt install python3 python3-venv), then tap Fix.";
  EXPECT_EQ(st.detail, ask_user);
  auto unpinned = python_runtime::ensure();
  EXPECT_EQ(unpinned.error().cause, setup_failure::Cause::NeedsUser);
  EXPECT_EQ(unpinned.error().text, ask_user);
  EXPECT_EQ(requests_to(url_path(python_runtime::download_url())), 0u);

  // With a build pinned the status promises the download; a wrong digest
  // refuses it before anything is written, and that is no network failure.
  python_runtime::testing::set_pinned_digest(std::string(64, 'a'));
  EXPECT_EQ(python_runtime::status().detail,
            "no system Python 3.11+ found. Tivra will download a private Python for Claude on first use (no action "
            "needed), or you can install one with your system's package manager (for example: sudo apt install "
            "python3 python3-venv).");
  auto refused = python_runtime::ensure();
  EXPECT_EQ(refused.error().cause, setup_failure::Cause::Local);
  EXPECT_EQ(refused.error().text, "python download integrity check FAILED: expected sha256 " + std::string(64, 'a') +
                                      ", got " + tivra_base::sha256_hex(archive) + " (" +
                                      std::to_string(archive.size()) +
                                      " bytes). Refusing to extract or run an unverified interpreter.");
  EXPECT_FALSE(fs::exists(python_runtime::install_dir() / "python-download.tar.gz"));

  // A half-unpacked tree from an earlier run is replaced; the digest
  // compares in either letter case.
  box_.script(python_runtime::install_dir() / "python/lib/leftover", "");
  std::string digest = tivra_base::sha256_hex(archive);
  for (auto& c : digest) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  python_runtime::testing::set_pinned_digest(digest);
  auto installed = python_runtime::ensure();
  ASSERT_TRUE(installed) << installed.error().text;
  EXPECT_EQ(*installed, python_runtime::managed_python_path());
  EXPECT_FALSE(fs::exists(python_runtime::install_dir() / "python/lib/leftover"));
  EXPECT_FALSE(fs::exists(python_runtime::install_dir() / "python-download.tar.gz"));
  st = python_runtime::status();
  EXPECT_TRUE(st.ok && st.managed);
  EXPECT_EQ(st.version, "3.12");
  EXPECT_EQ(st.detail, python_runtime::managed_python_path().string() + " (managed Python 3.12)");

  // Installed: a bad digest no longer matters and the tree stays.
  python_runtime::testing::set_pinned_digest(std::string(64, 'b'));
  EXPECT_EQ(python_runtime::ensure(), python_runtime::managed_python_path());
  EXPECT_EQ(requests_to(url_path(python_runtime::download_url())), 2u);  // the refused one, then the install
}

TEST_F(RuntimesTest, PythonVersionsAndSystemInterpreters) {
  EXPECT_EQ(python_runtime::parse_version("Python 3.13.0rc1"), std::make_pair(3u, 13u));
  EXPECT_EQ(python_runtime::parse_version("Python 3"), std::nullopt);
  EXPECT_EQ(python_runtime::parse_version("Python 3.x"), std::nullopt);
  EXPECT_EQ(python_runtime::parse_version("python 3.12"), std::nullopt);
  // The version on standard error counts; too old ones are listed.
  box_.script(box_.root() / "system/python3", "echo 'Python 3.11.4' >&2");
  EXPECT_EQ(python_runtime::resolve(), box_.root() / "system/python3");
  auto old = box_.script(box_.root() / "system/python3", "echo 'Python 3.9.6'");
  EXPECT_EQ(python_runtime::resolve().error(),
            "found Python, but none new enough (need 3.11+): " + old.string() + " (Python 3.9)");
  EXPECT_EQ(python_runtime::status().detail.rfind("found Python, but none new enough", 0), 0u);
}

TEST_F(RuntimesTest, TmuxInstallsOnceForConcurrentCallersAndRefusesABadDigest) {
  std::string archive = make_archive(box_, "tmux", "tmux", "echo 'tmux 3.5a'");
  server_.script("GET", url_path(tmux_runtime::download_url()), {ok_body(archive)});

  // No archive is pinned for this system: the status and the failure ask
  // for the system's tmux, and nothing is downloaded.
  const std::string ask_user =
      "no tmux found on PATH or in the standard install locations \u2014 install tmux with your system's package "
      "manager (for example: sudo apt install tmux), then tap Fix.";
  auto st = tmux_runtime::status();
  EXPECT_EQ(tmux_runtime::to_json(st).dump(),
            tivra_base::Json({{"ok", false}, {"path", nullptr}, {"version", nullptr}, {"managed", false},
                              {"detail", ask_user}})
                .dump());
  auto unpinned = tmux_runtime::ensure();
  EXPECT_EQ(unpinned.error().cause, setup_failure::Cause::NeedsUser);
  EXPECT_EQ(unpinned.error().text, ask_user);
  EXPECT_EQ(requests_to(url_path(tmux_runtime::download_url())), 0u);

  // A refused archive is no network failure.
  tmux_runtime::testing::set_pinned_digest(std::string(64, 'd'));
  auto refused = tmux_runtime::ensure();
  EXPECT_EQ(refused.error().cause, setup_failure::Cause::Local);
  EXPECT_NE(refused.error().text.find("tmux download integrity check FAILED"), std::string::npos);

  tmux_runtime::testing::set_pinned_digest(tivra_base::sha256_hex(archive));
  std::vector<std::string> results(2);
  std::vector<std::thread> callers;
  for (int i = 0; i < 2; ++i)
    callers.emplace_back([&results, i] {
      auto r = tmux_runtime::ensure();
      results[i] = r ? r->string() : r.error().text;
    });
  for (auto& t : callers) t.join();
  EXPECT_EQ(results[0], tmux_runtime::managed_tmux_path().string());
  EXPECT_EQ(results[1], tmux_runtime::managed_tmux_path().string());
  EXPECT_EQ(requests_to(url_path(tmux_runtime::download_url())), 2u);  // the refused one, then one install

  st = tmux_runtime::status();
  EXPECT_TRUE(st.ok && st.managed);
  EXPECT_EQ(st.detail, tmux_runtime::managed_tmux_path().string() + " (managed tmux tmux 3.5a)");

  // A bad digest later leaves the working tree untouched.
  fs::remove_all(tmux_runtime::managed_tmux_path());
  box_.script(tmux_runtime::install_dir() / "tmux/bin/keep", "");
  tmux_runtime::testing::set_pinned_digest(std::string(64, 'c'));
  EXPECT_NE(tmux_runtime::ensure().error().text.find("Refusing to extract or run an unverified tmux."),
            std::string::npos);
  EXPECT_TRUE(fs::exists(tmux_runtime::install_dir() / "tmux/bin/keep"));

  // A system tmux new enough is described first, though ensure prefers
  // the managed one when it runs.
  tmux_runtime::testing::set_pinned_digest(tivra_base::sha256_hex(archive));
  ASSERT_TRUE(tmux_runtime::ensure());
  auto system = box_.script(box_.root() / "system/tmux", "echo 'tmux 3.4'");
  st = tmux_runtime::status();
  EXPECT_FALSE(st.managed);
  EXPECT_EQ(st.detail, system.string() + " (tmux 3.4)");
  EXPECT_EQ(tmux_runtime::ensure(), tmux_runtime::managed_tmux_path());
  EXPECT_EQ(tmux_runtime::managed_tmux_if_runnable(), tmux_runtime::managed_tmux_path());
}

TEST_F(RuntimesTest, TmuxVersionRules) {
  struct Case {
    const char* text;
    bool new_enough;
  };
  box_.script(box_.root() / "system/tmux", "echo 'tmux 3.0a'");
  EXPECT_EQ(tmux_runtime::resolve().error(),
            "found tmux, but none new enough (need 3.1+): " + (box_.root() / "system/tmux").string() + " (tmux 3.0a)");
  for (const auto& c : {Case{"tmux 3.1c", true}, Case{"tmux 3.5a", true}, Case{"tmux 4.0", true},
                        Case{"tmux next-3.6", true}, Case{"tmux 3", false}, Case{"tmux 2.9a", false}}) {
    box_.script(box_.root() / "system/tmux", std::string("echo '") + c.text + "'");
    EXPECT_EQ(tmux_runtime::resolve().has_value(), c.new_enough) << c.text;
  }
  box_.script(box_.root() / "system/tmux", "echo 'tmux master'");
  EXPECT_EQ(tmux_runtime::resolve().error(), "no tmux found on PATH or in the standard install locations");
}

}  // namespace
