#include "window/single_instance.hpp"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

namespace window {
namespace {

// Every folder made here goes when the test program ends.
std::vector<std::filesystem::path>& made_dirs() {
  static std::vector<std::filesystem::path> dirs;
  return dirs;
}
struct RemoveMadeDirs : ::testing::Environment {
  void TearDown() override {
    std::error_code ec;
    for (const auto& d : made_dirs()) std::filesystem::remove_all(d, ec);
  }
};
[[maybe_unused]] const auto* const kRemoveMadeDirs = ::testing::AddGlobalTestEnvironment(new RemoveMadeDirs);

std::filesystem::path temp_dir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "tivra-instance-XXXXXX").string();
  char* made = ::mkdtemp(tmpl.data());
  EXPECT_NE(made, nullptr);
  made_dirs().emplace_back(made);
  return made;
}

TEST(InstanceGuard, ALaterLaunchHandsOverToTheRunningOne) {
  auto dir = temp_dir() / "Tivra";
  std::atomic<int> handovers{0};
  auto first = InstanceGuard::claim(dir, [&] { ++handovers; });
  ASSERT_TRUE(first.has_value()) << first.error().text;
  ASSERT_EQ(first->role, InstanceRole::First);
  ASSERT_TRUE(first->guard);

  struct stat st {};
  ASSERT_EQ(::stat(dir.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  for (int i = 1; i <= 2; ++i) {
    auto second = InstanceGuard::claim(dir, [] { ADD_FAILURE() << "a later launch must not listen"; });
    ASSERT_TRUE(second.has_value()) << second.error().text;
    EXPECT_EQ(second->role, InstanceRole::Second);
    EXPECT_FALSE(second->guard);
    EXPECT_EQ(second->detail, "focused");
    EXPECT_EQ(handovers.load(), i);
  }

  // Once the first instance ends, the next launch is the first again.
  first->guard.reset();
  auto again = InstanceGuard::claim(dir, nullptr);
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->role, InstanceRole::First);
}

TEST(InstanceGuard, ASocketLeftByACrashedInstanceIsReplaced) {
  auto dir = temp_dir();
  // A crashed instance leaves its socket file behind but no lock holder.
  int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::string path = (dir / "tivra-desktop.sock").string();
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ::close(s);

  std::atomic<int> handovers{0};
  auto first = InstanceGuard::claim(dir, [&] { ++handovers; });
  ASSERT_TRUE(first.has_value()) << first.error().text;
  EXPECT_EQ(first->role, InstanceRole::First);
  auto second = InstanceGuard::claim(dir, nullptr);
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(second->detail, "focused");
  EXPECT_EQ(handovers.load(), 1);
}

TEST(InstanceGuard, ALongFolderPathFallsBackToAnAbstractSocket) {
  auto dir = temp_dir() / std::string(120, 'x');
  std::atomic<int> handovers{0};
  auto first = InstanceGuard::claim(dir, [&] { ++handovers; });
  ASSERT_TRUE(first.has_value()) << first.error().text;
  auto second = InstanceGuard::claim(dir, nullptr);
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(second->role, InstanceRole::Second);
  EXPECT_EQ(second->detail, "focused");
  EXPECT_EQ(handovers.load(), 1);
}

}  // namespace
}  // namespace window
