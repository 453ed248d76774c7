#include <sys/stat.h>

#include <gtest/gtest.h>

#include <mutex>

#include "memory_install/app_support.hpp"
#include "memory_install/memory_install.hpp"
#include "python_runtime/python_runtime.hpp"
#include "setup_clock/test_support.hpp"
#include "tivra_base/encoding.hpp"
#include "tivra_base/process.hpp"

namespace memory_install {
namespace {

namespace fs = std::filesystem;
using setup_test::SetupSandbox;

// Packs the three resources: the server sources, a lock file naming one
// local wheel by its hash, and the launcher.
class MemoryInstallTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!python_runtime::version_of("/usr/bin/python3")) GTEST_SKIP() << "no /usr/bin/python3";
    python_runtime::testing::set_system_folders(std::vector<fs::path>{"/usr/bin"});
    testing::set_dev_resource_dir(box_.root() / "build-tree");
    box_.env.set("ANTHROPIC_API_KEY", "sk-secret");
    resources_ = box_.root() / "resources";
    fs::path stage = box_.root() / "stage";
    box_.script(stage / "memory/server.py", "import os; print(os.environ.get('ANTHROPIC_API_KEY'))");
    run({"/bin/tar", "-czf", (resources_ / "memory/memory-src.tar.gz").string(), "-C", stage.string(), "memory"},
        true);
    wheel_ = box_.root() / "tivra_fake_dep-1.0-py3-none-any.whl";
    run({"/usr/bin/python3", "-c",
         "import zipfile,sys\n"
         "with zipfile.ZipFile(sys.argv[1],'w') as z:\n"
         " z.writestr('tivra_fake_dep/__init__.py','X=1\\n')\n"
         " z.writestr('tivra_fake_dep-1.0.dist-info/METADATA','Metadata-Version: 2.1\\nName: tivra-fake-dep\\nVersion: 1.0\\n')\n"
         " z.writestr('tivra_fake_dep-1.0.dist-info/WHEEL','Wheel-Version: 1.0\\nGenerator: t\\nRoot-Is-Purelib: true\\nTag: py3-none-any\\n')\n"
         " z.writestr('tivra_fake_dep-1.0.dist-info/RECORD','')\n",
         wheel_.string()});
    write_lock(tivra_base::sha256_hex(*tivra_base::read_file(wheel_)));
    box_.script(resources_ / "memory/tivra-memory-mcp.sh", "exec server");
  }
  void TearDown() override {
    python_runtime::testing::set_system_folders(std::nullopt);
    testing::set_dev_resource_dir(std::nullopt);
  }
  void run(std::vector<std::string> argv, bool with_path = false) {
    tivra_base::ProcessSpec proc;
    proc.argv = std::move(argv);
    if (with_path) proc.env_set = {{"PATH", "/usr/bin:/bin"}};
    fs::create_directories(resources_ / "memory");
    auto ran = tivra_base::run_process(proc);
    ASSERT_TRUE(ran && ran->success()) << (ran ? ran->err : ran.error().message());
  }
  void write_lock(const std::string& hash) {
    ASSERT_TRUE(tivra_base::atomic_write_file(resources_ / "memory/requirements-memory.lock.txt",
                                              wheel_.string() + " --hash=sha256:" + hash + "\n"));
  }
  Progress sink() {
    return [this](const std::string& line) {
      std::lock_guard lock(mutex_);
      lines_.push_back(line);
    };
  }

  SetupSandbox box_;
  fs::path resources_, wheel_;
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

TEST_F(MemoryInstallTest, RealVenvAndHashLockedPipThenDetect) {
  EXPECT_FALSE(detect());
  auto installed = install(resources_, sink());
  ASSERT_TRUE(installed) << installed.error().text;
  const fs::path support = box_.home() / "Library/Application Support/Tivra";
  EXPECT_EQ(installed->venv_dir, (support / "memory-venv").string());
  EXPECT_EQ(installed->launcher, (support / "tivra-memory-mcp.sh").string());
  EXPECT_EQ(detect(), "memory ready (venv " + (support / "memory-venv/bin/python3").string() + ", launcher " +
                          (support / "tivra-memory-mcp.sh").string() + ")");
  EXPECT_EQ(*tivra_base::read_file(support / "tivra-memory-mcp.sh"), "#!/bin/sh\nexec server\n");
  EXPECT_EQ(fs::status(support / "tivra-memory-mcp.sh").permissions() & fs::perms::all, static_cast<fs::perms>(0755));

  std::vector<std::string> tivra_lines;
  bool pip_out = false;
  {
    std::lock_guard lock(mutex_);
    for (const auto& l : lines_) {
      if (l.rfind("tivra: ", 0) == 0) tivra_lines.push_back(l);
      if (l.rfind("out: Successfully installed tivra-fake-dep-1.0", 0) == 0) pip_out = true;
    }
  }
  EXPECT_TRUE(pip_out);
  EXPECT_EQ(tivra_lines, (std::vector<std::string>{
                             "tivra: memory package at " + (resources_ / "memory/memory-src.tar.gz").string(),
                             "tivra: hash-locked memory deps at " +
                                 (resources_ / "memory/requirements-memory.lock.txt").string(),
                             "tivra: using python at /usr/bin/python3",
                             "tivra: unpacking the memory package\u2026",
                             "tivra: creating the memory Python environment\u2026",
                             "tivra: installing verified memory dependencies\u2026",
                             "tivra: installed memory launcher " + (support / "tivra-memory-mcp.sh").string()}));

  // A lock whose hash does not match the wheel: pip refuses; the venv is
  // reused. pip's step failing while the computer is offline is the
  // network's (it downloads the packages), and the text says so.
  write_lock(std::string(64, '0'));
  lines_.clear();
  const std::string refused =
      "installing the memory deps into the venv failed: i/o error: installing verified memory dependencies exited "
      "exit status: 1";
  box_.env.set("TIVRA_PREFLIGHT_FORCE_ONLINE", "1");
  auto online = install(resources_, sink());
  EXPECT_EQ(online.error().text, refused);
  EXPECT_EQ(online.error().cause, setup_failure::Cause::Unclassified);
  box_.env.set("TIVRA_PREFLIGHT_FORCE_ONLINE", "0");
  auto offline = install(resources_, sink());
  EXPECT_EQ(offline.error().text,
            "offline \u2014 Tivra can't reach the internet (network connection failed): " + refused);
  EXPECT_EQ(offline.error().cause, setup_failure::Cause::Network);
  std::lock_guard lock(mutex_);
  EXPECT_NE(std::find(lines_.begin(), lines_.end(), "tivra: reusing existing memory venv"), lines_.end());
}

// Under a umask that leaves new folders 0755, the unpacked sources and the
// venv are still ours alone from the moment they exist.
TEST_F(MemoryInstallTest, InstalledFoldersArePrivateUnderUmask022) {
  const mode_t old = ::umask(022);
  auto installed = install(resources_, sink());
  ::umask(old);
  ASSERT_TRUE(installed) << installed.error().text;
  const fs::path support = box_.home() / "Library/Application Support/Tivra";
  for (const fs::path& dir : {support, support / "memory-src", support / "memory-venv"}) {
    struct stat st {};
    ASSERT_EQ(::stat(dir.c_str(), &st), 0) << dir;
    EXPECT_EQ(st.st_mode & 0777, 0700u) << dir;
  }
}

TEST_F(MemoryInstallTest, MissingResourcesAndNoHome) {
  auto r = install(box_.root() / "elsewhere", sink());
  EXPECT_EQ(r.error().text, "bundled memory resource not found: no memory-src.tar.gz in any of: " +
                          (box_.root() / "elsewhere/memory/memory-src.tar.gz").string() + ", " +
                          (box_.root() / "build-tree/memory/memory-src.tar.gz").string());
  box_.env.unset("HOME");
  EXPECT_FALSE(detect());
  EXPECT_EQ(stable_launcher_path().error(), "could not resolve HOME");
}

// The resources the build packs: installed from the build tree's resource
// folder, the launcher starts a memory server that answers the agent's
// handshake and keeps a note across two starts.
TEST_F(MemoryInstallTest, PackedServerInstallsAndAnswersOverItsLauncher) {
  testing::set_dev_resource_dir(std::nullopt);
  auto installed = install(std::nullopt, sink());
  ASSERT_TRUE(installed) << installed.error().text;
  ASSERT_TRUE(detect());

  auto talk = [&](const std::string& requests) {
    tivra_base::ProcessSpec proc;
    proc.argv = {installed->launcher};
    proc.stdin_bytes = requests;
    proc.deadline = std::chrono::seconds(30);
    auto ran = tivra_base::run_process(proc);
    EXPECT_TRUE(ran && ran->success()) << (ran ? ran->err : ran.error().message());
    return ran ? ran->out : std::string();
  };
  const std::string init =
      R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-03-26"}})" "\n"
      R"({"jsonrpc":"2.0","method":"notifications/initialized"})" "\n";
  const std::string first = talk(init +
      R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"remember","arguments":{"text":"deploys go through staging"}}})" "\n");
  EXPECT_NE(first.find(R"("serverInfo": {"name": "tivra-memory")"), std::string::npos) << first;
  EXPECT_NE(first.find(R"("id": 2, "result": {"content": [{"type": "text", "text": "remembered"}])"), std::string::npos)
      << first;
  const std::string second = talk(init +
      R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":"recall","arguments":{"query":"STAGING"}}})" "\n");
  EXPECT_NE(second.find(R"("text": "deploys go through staging")"), std::string::npos) << second;
}

// A venv that a Python without ensurepip left behind has an interpreter
// but no pip: it is made again, private as a new one, never reused; when
// the Python cannot make one, its own words on what to install reach the
// error, every time.
TEST_F(MemoryInstallTest, AVenvWithoutPipIsMadeAgainAndPythonsHintIsKept) {
  const fs::path venv = box_.home() / "Library/Application Support/Tivra/memory-venv";
  run({"/usr/bin/python3", "-m", "venv", "--without-pip", venv.string()});
  ASSERT_TRUE(fs::is_regular_file(venv / "bin/python3"));
  const mode_t old = ::umask(022);
  auto installed = install(resources_, sink());
  ::umask(old);
  ASSERT_TRUE(installed) << installed.error().text;
  struct stat st {};
  ASSERT_EQ(::stat(venv.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);  // made again, still ours alone
  {
    std::lock_guard lock(mutex_);
    EXPECT_NE(std::find(lines_.begin(), lines_.end(), "tivra: the memory venv has no working pip \u2014 creating it again"),
              lines_.end());
    EXPECT_EQ(std::find(lines_.begin(), lines_.end(), "tivra: reusing existing memory venv"), lines_.end());
  }
  run({(venv / "bin/python3").string(), "-m", "pip", "--version"});

  // Debian's Python without python3-venv: prints its advice, leaves a
  // venv with an interpreter only, and fails.
  fs::remove_all(venv);
  run({"/usr/bin/python3", "-m", "venv", "--without-pip", venv.string()});
  const fs::path system = box_.root() / "debian";
  box_.script(system / "python3",
              "if [ \"$1 $2\" = \"-m venv\" ]; then\n"
              "  /usr/bin/python3 -m venv --without-pip \"$3\"\n"
              "  echo 'The virtual environment was not created successfully because ensurepip is not'\n"
              "  echo 'available.  On Debian/Ubuntu systems, you need to install the python3-venv'\n"
              "  echo 'package using the following command.'\n"
              "  echo\n"
              "  echo '    apt install python3.11-venv'\n"
              "  exit 1\n"
              "fi\n"
              "exec /usr/bin/python3 \"$@\"");
  python_runtime::testing::set_system_folders(std::vector<fs::path>{system});
  const std::string want =
      "creating the memory venv failed: i/o error: creating the memory Python environment exited exit status: 1; "
      "Python says: apt install python3.11-venv";
  for (int attempt = 0; attempt < 2; ++attempt) EXPECT_EQ(install(resources_, sink()).error().text, want) << attempt;
}

}  // namespace
}  // namespace memory_install
