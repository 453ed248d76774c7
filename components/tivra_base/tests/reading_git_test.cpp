// A read of a real repository writes nothing there, takes no lock the
// user's own git needs, and runs none of the programs the repository names.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tivra_base/files.hpp"
#include "tivra_base/process.hpp"
#include "tivra_base/reading_git.hpp"
#include "tivra_test/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
namespace rg = tivra_base::reading_git;

const std::vector<std::pair<std::string, std::string>> kGitIdentity = {
    {"GIT_AUTHOR_NAME", "t"}, {"GIT_AUTHOR_EMAIL", "t@example.com"},
    {"GIT_COMMITTER_NAME", "t"}, {"GIT_COMMITTER_EMAIL", "t@example.com"},
    {"GIT_CONFIG_NOSYSTEM", "1"}};

tivra_base::ProcessResult git_here(const fs::path& cwd, std::vector<std::string> args, std::string input = {}) {
  tivra_base::ProcessSpec p;
  p.argv = {"git"};
  p.argv.insert(p.argv.end(), args.begin(), args.end());
  p.cwd = cwd;
  p.env_set = kGitIdentity;
  p.deadline = std::chrono::seconds(30);
  if (!input.empty()) p.stdin_bytes = std::move(input);
  auto r = tivra_base::run_process(p);
  EXPECT_TRUE(r) << args[0];
  return r ? std::move(*r) : tivra_base::ProcessResult{};
}

std::string file_text(const fs::path& p) { return tivra_base::read_file(p).value_or(""); }

// A repository whose configuration and attributes name a program for every
// hook a read could take: each run of it is written down in `ran`.
struct NamingRepo {
  tivra_test::TempDir dir{"reading-git"};
  fs::path root = dir / "repo";
  fs::path ran = dir / "ran";

  // A program that notes its name; git runs it as the setting names it.
  std::string program(const std::string& word) {
    const fs::path path = dir / "bin" / word;
    fs::create_directories(path.parent_path());
    EXPECT_TRUE(tivra_base::atomic_write_file(
        path, "#!/bin/sh\necho " + word + " >> '" + ran.string() + "'\ncat >/dev/null\nexit 0\n", 0700));
    return path.string();
  }

  NamingRepo() {
    fs::create_directories(root);
    git_here(root, {"init", "-q", "-b", "main"});
    EXPECT_TRUE(tivra_base::atomic_write_file(root / "a.txt", "one\n"));
    EXPECT_TRUE(tivra_base::atomic_write_file(root / ".gitattributes", "*.txt filter=mark diff=conv\n"));
    git_here(root, {"add", "."});
    git_here(root, {"commit", "-q", "-m", "first"});
    EXPECT_TRUE(tivra_base::atomic_write_file(root / "a.txt", "two\n"));
    git_here(root, {"commit", "-q", "-am", "second"});
    // A signed commit on top, so a log that checks signatures asks gpg.
    const std::string tree = git_here(root, {"rev-parse", "HEAD^{tree}"}).out.substr(0, 40);
    const std::string parent = git_here(root, {"rev-parse", "HEAD"}).out.substr(0, 40);
    const std::string commit = "tree " + tree + "\nparent " + parent +
                               "\nauthor t <t@example.com> 1700000000 +0000\ncommitter t <t@example.com> "
                               "1700000000 +0000\ngpgsig -----BEGIN PGP SIGNATURE-----\n \n AAAA\n "
                               "-----END PGP SIGNATURE-----\n\nsigned\n";
    const std::string id = git_here(root, {"hash-object", "-t", "commit", "-w", "--stdin"}, commit).out.substr(0, 40);
    git_here(root, {"update-ref", "refs/heads/main", id});
    for (const auto& [key, value] : std::vector<std::pair<std::string, std::string>>{
             {"core.fsmonitor", program("fsmonitor")},
             {"core.pager", program("pager")},
             {"pager.log", program("pager")},
             {"diff.external", program("external")},
             {"diff.conv.command", program("driver")},
             {"diff.conv.textconv", program("textconv")},
             {"filter.mark.clean", program("clean")},
             {"filter.mark.smudge", program("smudge")},
             {"filter.mark.required", "true"},
             {"gpg.program", program("gpg")},
             {"log.showSignature", "true"},
             {"core.hooksPath", (dir / "hooks").string()}})
      git_here(root, {"config", key, value});
    fs::create_directories(dir / "hooks");
    EXPECT_TRUE(tivra_base::atomic_write_file(dir / "hooks" / "post-index-change",
                                              "#!/bin/sh\necho hook >> '" + ran.string() + "'\n", 0700));
    // The index's record of a.txt no longer matches the file: git must
    // look at the content, and would write what it learned back.
    fs::last_write_time(root / "a.txt", fs::file_time_type::clock::now() - std::chrono::hours(24 * 400));
  }
};

TEST(ReadingGit, ReadsOfAStaleIndexWriteNothingAndRunNothingTheRepositoryNames) {
  NamingRepo repo;
  const std::string index_before = file_text(repo.root / ".git" / "index");
  const std::vector<std::pair<std::vector<std::string>, bool>> reads = {
      {{"status", "--porcelain"}, true},
      {{"diff", "HEAD~2", "HEAD"}, false},
      {{"diff", "--stat", "HEAD~2"}, true},
      {{"log", "-p", "-3"}, false},
      {{"show", "HEAD~1"}, false},
      {{"log", "-1", "--format=%H %s"}, false},
  };
  for (const auto& [args, work_tree] : reads) {
    rg::Options options;
    options.compares_work_tree = work_tree;
    options.stderr_cap = 4096;
    auto r = rg::run(repo.root, args, options);
    ASSERT_TRUE(r) << args[0] << ": " << r.error().message();
    EXPECT_TRUE(r->success()) << args[0] << ": " << r->err;
  }
  auto diff = rg::run(repo.root, {"diff", "HEAD~2", "HEAD~1"});
  ASSERT_TRUE(diff && diff->success());
  EXPECT_NE(diff->out.find("-one\n+two\n"), std::string::npos) << diff->out;  // the text as stored, unconverted
  EXPECT_FALSE(fs::exists(repo.ran)) << file_text(repo.ran);
  EXPECT_TRUE(file_text(repo.root / ".git" / "index") == index_before) << "the index was written";
  EXPECT_FALSE(fs::exists(repo.root / ".git" / "index.lock"));

  // The same reads as plain git runs them start the repository's programs
  // and rewrite the index: what the fixture would catch.
  git_here(repo.root, {"status", "--porcelain"});
  git_here(repo.root, {"log", "-1"});
  const std::string ran = file_text(repo.ran);
  for (const char* word : {"fsmonitor", "clean", "gpg", "hook"}) EXPECT_NE(ran.find(word), std::string::npos) << word;
  EXPECT_FALSE(file_text(repo.root / ".git" / "index") == index_before);
}

// A partial clone lacks its history's file contents, and a read that needs
// one would fetch it from the remote. Each row's clone allows its remote's
// protocol again in its own configuration and names a program that
// transport starts: no read runs it, whatever the read needs.
TEST(ReadingGit, APartialCloneFetchesNothingWhateverItsConfigurationAllows) {
  tivra_test::TempDir dir{"reading-git-partial"};
  const fs::path source = dir / "source", ran = dir / "ran";
  fs::create_directories(source);
  git_here(source, {"init", "-q", "-b", "main"});
  git_here(source, {"config", "uploadpack.allowFilter", "true"});
  std::string text;
  for (int i = 0; i < 200; ++i) text += "line " + std::to_string(i) + "\n";
  for (const std::string last : {"", "one more\n"}) {
    ASSERT_TRUE(tivra_base::atomic_write_file(source / "a.txt", text + last));
    git_here(source, {"add", "a.txt"});
    git_here(source, {"commit", "-q", "-m", "c"});
  }
  // Notes its run, then serves as the program it stands for: an upload
  // program, or an ssh command running the remote's command line.
  auto program = [&](const std::string& name, const std::string& then) {
    const fs::path path = dir / name;
    EXPECT_TRUE(tivra_base::atomic_write_file(path, "#!/bin/sh\necho " + name + " >> '" + ran.string() + "'\n" + then, 0700));
    return path.string();
  };
  const std::string upload = program("upload", "exec git-upload-pack \"$@\"\n");
  const std::string ssh = program("ssh", "shift\nexec sh -c \"$*\"\n");
  using Settings = std::vector<std::pair<std::string, std::string>>;
  const std::vector<std::pair<std::string, Settings>> remotes = {
      {"upload program", {{"protocol.file.allow", "always"}, {"remote.origin.uploadpack", upload}}},
      {"ssh command",
       {{"protocol.ssh.allow", "always"}, {"remote.origin.url", "ssh://localhost" + source.string()}, {"core.sshCommand", ssh}}},
      {"remote helper", {{"protocol.ext.allow", "always"}, {"remote.origin.url", "ext::" + upload + " " + source.string()}}},
  };
  int clones = 0;
  for (const auto& [name, settings] : remotes) {
    SCOPED_TRACE(name);
    const fs::path clone = dir / ("clone-" + std::to_string(++clones));
    git_here(dir.path(), {"clone", "-q", "--no-local", "--filter=blob:none", source.string(), clone.string()});
    // The first commit's content is not here. Staged as a rename of the
    // second's, status compares the two contents.
    git_here(clone, {"reset", "-q", "--soft", "HEAD~1"});
    git_here(clone, {"mv", "a.txt", "b.txt"});
    for (const auto& [key, value] : settings) git_here(clone, {"config", key, value});
    fs::remove(ran);
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"status", "--porcelain"}, {"diff", "--text", "HEAD", "HEAD@{1}"}, {"log", "-p"}, {"show", "HEAD"}}) {
      rg::Options options;
      options.compares_work_tree = args.front() == "status";
      auto r = rg::run(clone, args, options);
      ASSERT_TRUE(r) << args.front();
      EXPECT_FALSE(r->success()) << args.front() << " read what the clone lacks";
    }
    EXPECT_FALSE(fs::exists(ran)) << file_text(ran);
    // Refusing the protocols by default alone, the same read starts the
    // program: what the fixture would catch.
    git_here(clone, {"-c", "protocol.allow=never", "show", "HEAD"});
    EXPECT_TRUE(fs::exists(ran));
  }
}

TEST(ReadingGit, TheUsersOwnAddNeverFindsTheIndexLockedByAReport) {
  tivra_test::TempDir dir{"reading-git-add"};
  git_here(dir.path(), {"init", "-q"});
  for (int i = 0; i < 40; ++i) ASSERT_TRUE(tivra_base::atomic_write_file(dir / ("f" + std::to_string(i)), "x"));
  git_here(dir.path(), {"add", "."});
  std::atomic<bool> done{false};
  std::atomic<int> reads{0};
  std::thread reports([&] {
    while (!done.load()) {
      rg::Options options;
      options.compares_work_tree = true;
      if (auto r = rg::run(dir.path(), {"status", "--porcelain"}, options); r && r->success()) ++reads;
    }
  });
  int failures = 0;
  std::string first_error;
  for (int i = 0; i < 60 || reads.load() < 10; ++i) {
    // Every round leaves the index's records of unchanged files stale, as
    // a checkout or a build touching files does, and adds one changed file.
    const auto when = fs::file_time_type::clock::now() - std::chrono::hours(1 + i);
    for (int k = 0; k < 40; ++k) fs::last_write_time(dir / ("f" + std::to_string(k)), when);
    const fs::path file = dir / ("g" + std::to_string(i % 5));
    ASSERT_TRUE(tivra_base::atomic_write_file(file, std::string(1 + i % 7, 'y')));
    auto add = git_here(dir.path(), {"add", file.filename().string()});
    if (!add.success()) {
      ++failures;
      if (first_error.empty()) first_error = add.err;
    }
    if (i > 2000) break;
  }
  done = true;
  reports.join();
  EXPECT_GE(reads.load(), 10);
  EXPECT_EQ(failures, 0) << first_error;
}

TEST(ReadingGit, DiffCommandsGetTheirOptionsAndFilterNamesMustFitASetting) {
  const std::vector<std::string> prefix(rg::words({}));
  auto after_prefix = [&](const std::vector<std::string>& args) {
    auto all = rg::words(args);
    return std::vector<std::string>(all.begin() + static_cast<std::ptrdiff_t>(prefix.size()), all.end());
  };
  using V = std::vector<std::string>;
  const V shown = {"--no-ext-diff", "--no-textconv", "--no-color", "--ignore-submodules=dirty", "--submodule=short"};
  auto with_shown = [&](std::string command, std::string arg) {
    V out{std::move(command)};
    out.insert(out.end(), shown.begin(), shown.end());
    out.push_back(std::move(arg));
    return out;
  };
  EXPECT_EQ(after_prefix({"diff", "a..b"}), with_shown("diff", "a..b"));
  EXPECT_EQ(after_prefix({"log", "-1"}), with_shown("log", "-1"));
  EXPECT_EQ(after_prefix({"diff-tree", "HEAD"}), with_shown("diff-tree", "HEAD"));
  EXPECT_EQ(after_prefix({"status", "--porcelain"}), (V{"status", "--ignore-submodules=dirty", "--porcelain"}));
  EXPECT_EQ(after_prefix({"rev-list", "HEAD"}), (V{"rev-list", "HEAD"}));

  EXPECT_EQ(rg::filters_off({"lfs"}),
            (std::optional<V>(V{"-c", "filter.lfs.clean=", "-c", "filter.lfs.smudge=", "-c", "filter.lfs.process=", "-c",
                                "filter.lfs.required=false"})));
  EXPECT_FALSE(rg::filters_off({"a=b"}));
  EXPECT_FALSE(rg::filters_off({"a\nb"}));
}

}  // namespace
