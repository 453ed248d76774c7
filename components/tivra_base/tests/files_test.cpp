#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <vector>
#include <fstream>
#include <thread>

#include "tivra_base/files.hpp"
#include "tivra_test/temp_dir.hpp"

namespace fs = std::filesystem;

TEST(Files, AtomicWriteReplacesWholeFileWithMode) {
  const tivra_test::TempDir scratch("files");
  auto dir = scratch.path();
  auto target = dir / "state.json";
  ASSERT_TRUE(tivra_base::atomic_write_file(target, "first", 0600));
  ASSERT_TRUE(tivra_base::atomic_write_file(target, "second", 0600));
  EXPECT_EQ(*tivra_base::read_file(target), "second");
  struct stat st {};
  ASSERT_EQ(stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1) << "temp file left behind";
}

TEST(Files, ConcurrentWritersAcrossThreadsAndProcessesNeverLeaveAPartialFile) {
  const tivra_test::TempDir scratch("files");
  auto dir = scratch.path();
  auto target = dir / "mode.json";
  const std::string a(100000, 'a'), b(150000, 'b');
  ASSERT_TRUE(tivra_base::atomic_write_file(target, a));
  // The writing process is forked before this one starts threads: a child
  // forked while another thread holds the allocator's lock would wait for it
  // forever. It starts writing once the threads are running.
  int go[2];
  ASSERT_EQ(::pipe(go), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(go[1]);
    char c;
    if (::read(go[0], &c, 1) != 1) _exit(3);
    for (int i = 0; i < 100; ++i) (void)tivra_base::atomic_write_file(target, i % 2 ? a : b);
    _exit(0);
  }
  ::close(go[0]);
  std::atomic<bool> stop{false};
  std::atomic<int> bad{0};
  std::thread reader([&] {
    while (!stop) {
      auto got = tivra_base::read_file(target);
      if (!got || (*got != a && *got != b)) ++bad;
    }
  });
  EXPECT_EQ(::write(go[1], "x", 1), 1);
  ::close(go[1]);
  std::vector<std::thread> writers;
  for (int t = 0; t < 4; ++t)
    writers.emplace_back([&, t] {
      for (int i = 0; i < 50; ++i) ASSERT_TRUE(tivra_base::atomic_write_file(target, (i + t) % 2 ? a : b));
    });
  for (auto& w : writers) w.join();
  int status = 0;
  waitpid(child, &status, 0);
  stop = true;
  reader.join();
  EXPECT_EQ(bad.load(), 0);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
}

TEST(Files, AppendLineWritesWholeLinesUnderConcurrency) {
  const tivra_test::TempDir scratch("files");
  auto dir = scratch.path();
  auto log = dir / "sub" / "log.jsonl";
  std::vector<std::thread> threads;
  const std::string line(3000, 'x');
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 100; ++i) ASSERT_TRUE(tivra_base::append_line(log, line));
    });
  for (auto& t : threads) t.join();
  auto text = *tivra_base::read_file(log);
  EXPECT_EQ(text.size(), 800u * (line.size() + 1));
  std::size_t pos = 0;
  while (pos < text.size()) {
    auto nl = text.find('\n', pos);
    ASSERT_NE(nl, std::string::npos);
    EXPECT_EQ(nl - pos, line.size());
    pos = nl + 1;
  }
}

TEST(Files, ReadFileCapAndFolderErrors) {
  const tivra_test::TempDir scratch("files");
  auto dir = scratch.path();
  ASSERT_TRUE(tivra_base::atomic_write_file(dir / "f", std::string(100, 'z')));
  EXPECT_FALSE(tivra_base::read_file(dir / "f", 10).has_value());
  EXPECT_EQ(tivra_base::read_file(dir / "f", 10, true)->size(), 10u);
  EXPECT_FALSE(tivra_base::read_file(dir).has_value());
  EXPECT_FALSE(tivra_base::read_file(dir / "missing").has_value());
  // The tail: the last bytes of a longer file, all of a shorter one.
  ASSERT_TRUE(tivra_base::atomic_write_file(dir / "t", "head-middle-tail"));
  EXPECT_EQ(*tivra_base::read_file_tail(dir / "t", 4), "tail");
  EXPECT_EQ(*tivra_base::read_file_tail(dir / "t", 100), "head-middle-tail");
  EXPECT_FALSE(tivra_base::read_file_tail(dir, 4).has_value());
  EXPECT_FALSE(tivra_base::read_file_tail(dir / "missing", 4).has_value());
  // What is no regular file is refused at once: a named pipe with no writer
  // (which a plain open would wait on for ever), a device, a folder.
  ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
  std::filesystem::create_symlink("/dev/zero", dir / "zero");
  for (const char* name : {"pipe", "zero"}) {
    auto read = tivra_base::read_file(dir / name);
    ASSERT_FALSE(read.has_value()) << name;
    EXPECT_EQ(read.error().message(), "read " + (dir / name).string() + ": not a regular file");
    EXPECT_FALSE(tivra_base::read_file_tail(dir / name, 4).has_value()) << name;
  }
  EXPECT_EQ(tivra_base::RegularFile::open(dir).error().os_error, EISDIR);
  auto file = tivra_base::RegularFile::open(dir / "t");
  ASSERT_TRUE(file.has_value());
  EXPECT_EQ(file->size(), 16u);
}

TEST(Files, EnsurePrivateDirTightensModeAndRefusesSymlinks) {
  const tivra_test::TempDir scratch("files");
  auto dir = scratch.path();
  auto priv = dir / "a" / "private";
  ASSERT_TRUE(tivra_base::ensure_private_dir(priv));
  struct stat st {};
  ASSERT_EQ(stat(priv.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  chmod(priv.c_str(), 0777);
  ASSERT_TRUE(tivra_base::ensure_private_dir(priv));
  ASSERT_EQ(stat(priv.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  fs::create_symlink(priv, dir / "link");
  EXPECT_FALSE(tivra_base::ensure_private_dir(dir / "link").has_value());
}

TEST(Files, WhatWeWriteIsPrivateWhateverTheUmask) {
  const tivra_test::TempDir scratch("files");
  auto dir = scratch.path();
  const mode_t old_mask = umask(022);
  auto mode_of = [](const fs::path& p) {
    struct stat st {};
    return stat(p.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 0777) : -1;
  };
  fs::create_directory(dir / "had");
  chmod((dir / "had").c_str(), 0755);
  ASSERT_TRUE(tivra_base::create_dirs(dir / "had" / "new" / "deeper"));
  EXPECT_EQ(mode_of(dir / "had"), 0755) << "a folder the user already had keeps its mode";
  EXPECT_EQ(mode_of(dir / "had" / "new"), 0700);
  EXPECT_EQ(mode_of(dir / "had" / "new" / "deeper"), 0700);

  ASSERT_TRUE(tivra_base::append_line(dir / "logs" / "a.log", "one"));
  EXPECT_EQ(mode_of(dir / "logs"), 0700);
  EXPECT_EQ(mode_of(dir / "logs" / "a.log"), 0600);
  ASSERT_TRUE(tivra_base::atomic_write_file(dir / "state.json", "{}"));
  EXPECT_EQ(mode_of(dir / "state.json"), 0600);

  // A log an older version left readable by everyone is narrowed on the next line.
  chmod((dir / "logs" / "a.log").c_str(), 0644);
  ASSERT_TRUE(tivra_base::append_line(dir / "logs" / "a.log", "two"));
  EXPECT_EQ(mode_of(dir / "logs" / "a.log"), 0600);
  EXPECT_EQ(*tivra_base::read_file(dir / "logs" / "a.log"), "one\ntwo\n");

  std::ofstream(dir / "plain") << "x";
  EXPECT_FALSE(tivra_base::create_dirs(dir / "plain" / "sub").has_value());
  umask(old_mask);
}

// A private temporary folder is made in $TMPDIR, open to its owner alone,
// and goes with everything in it when its last owner does.
TEST(Files, APrivateTempDirIsPrivateAndGoesWithItsContents) {
  const tivra_test::TempDir scratch("files");
  const char* old = std::getenv("TMPDIR");
  const std::string kept = old ? old : "";
  setenv("TMPDIR", scratch.string().c_str(), 1);
  fs::path made;
  {
    auto dir = tivra_base::PrivateTempDir::create("tivra-private-");
    ASSERT_TRUE(dir) << dir.error().message();
    made = dir->path();
    EXPECT_EQ(made.parent_path(), scratch.path());
    EXPECT_TRUE(made.filename().string().starts_with("tivra-private-"));
    struct stat st {};
    ASSERT_EQ(stat(made.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    fs::create_directories(made / "a" / "b");
    std::ofstream(made / "a" / "b" / "file") << "x";
    auto moved = std::move(*dir);
    EXPECT_TRUE(fs::exists(made)) << "a moved-from folder removes nothing";
  }
  if (old) setenv("TMPDIR", kept.c_str(), 1);
  else unsetenv("TMPDIR");
  EXPECT_FALSE(fs::exists(made));
  EXPECT_TRUE(fs::is_empty(scratch.path()));
}
