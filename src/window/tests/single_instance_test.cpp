#include "window/single_instance.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <barrier>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tivra_base/encoding.hpp"
#include "tivra_base/files.hpp"
#include "tivra_test/temp_dir.hpp"

namespace window {
namespace {

TEST(InstanceGuard, ALaterLaunchHandsOverToTheRunningOne) {
  const tivra_test::TempDir scratch("instance");
  auto dir = scratch.path() / "Tivra";
  std::atomic<int> handovers{0};
  auto first = InstanceGuard::claim(dir);
  ASSERT_TRUE(first.has_value()) << first.error().text;
  ASSERT_EQ(first->role, InstanceRole::First);
  ASSERT_TRUE(first->guard);
  first->guard->on_second_launch([&] { ++handovers; });

  struct stat st {};
  ASSERT_EQ(::stat(dir.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  for (int i = 1; i <= 2; ++i) {
    auto second = InstanceGuard::claim(dir);
    ASSERT_TRUE(second.has_value()) << second.error().text;
    EXPECT_EQ(second->role, InstanceRole::Second);
    EXPECT_FALSE(second->guard);
    EXPECT_EQ(second->detail, "focused");
    EXPECT_EQ(handovers.load(), i);
  }

  // Once the first instance ends, the next launch is the first again.
  first->guard.reset();
  auto again = InstanceGuard::claim(dir);
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->role, InstanceRole::First);
}

TEST(InstanceGuard, ASocketLeftByACrashedInstanceIsReplaced) {
  const tivra_test::TempDir scratch("instance");
  auto dir = scratch.path();
  // A crashed instance leaves its socket file behind but no lock holder.
  int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::string path = (dir / "tivra-desktop.sock").string();
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ::close(s);

  std::atomic<int> handovers{0};
  auto first = InstanceGuard::claim(dir);
  ASSERT_TRUE(first.has_value()) << first.error().text;
  ASSERT_EQ(first->role, InstanceRole::First);
  first->guard->on_second_launch([&] { ++handovers; });
  auto second = InstanceGuard::claim(dir);
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(second->detail, "focused");
  EXPECT_EQ(handovers.load(), 1);
}

TEST(InstanceGuard, ALongFolderPathFallsBackToAnAbstractSocket) {
  const tivra_test::TempDir scratch("instance");
  auto dir = scratch.path() / std::string(120, 'x');
  std::atomic<int> handovers{0};
  auto first = InstanceGuard::claim(dir);
  ASSERT_TRUE(first.has_value()) << first.error().text;
  first->guard->on_second_launch([&] { ++handovers; });
  auto second = InstanceGuard::claim(dir);
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(second->role, InstanceRole::Second);
  EXPECT_EQ(second->detail, "focused");
  EXPECT_EQ(handovers.load(), 1);
}

// Abstract names are shared by every user of the machine and derived from
// the folder, so anyone can take ours first. The lock alone keeps the start
// the only instance: it runs, and only the hand-over is lost.
TEST(InstanceGuard, AnAbstractNameTakenBySomeoneElseStillLeavesOneInstance) {
  const tivra_test::TempDir scratch("instance");
  auto dir = scratch.path() / std::string(120, 'x');
  const std::string name =
      "tivra-desktop-" + tivra_base::sha256_hex((dir / "tivra-desktop.sock").string()).substr(0, 32);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path + 1, name.data(), name.size());
  const int squatter = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(squatter, 0);
  ASSERT_EQ(::bind(squatter, reinterpret_cast<const sockaddr*>(&addr),
                   static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size())),
            0);

  auto first = InstanceGuard::claim(dir);
  ASSERT_TRUE(first.has_value()) << first.error().text;
  ASSERT_EQ(first->role, InstanceRole::First);
  ASSERT_TRUE(first->guard);
  auto second = InstanceGuard::claim(dir);
  ASSERT_TRUE(second.has_value()) << second.error().text;
  EXPECT_EQ(second->role, InstanceRole::Second);
  EXPECT_NE(second->detail, "focused");
  ::close(squatter);
}


TEST(InstanceGuard, AHandOverBeforeTheApplicationExistsIsRunWhenItDoes) {
  const tivra_test::TempDir scratch("instance");
  auto dir = scratch.path();
  auto first = InstanceGuard::claim(dir);
  ASSERT_TRUE(first.has_value()) << first.error().text;
  ASSERT_EQ(first->role, InstanceRole::First);

  // Start-up claims the guard long before the window exists: the later
  // launch is answered at once and ends.
  auto early = InstanceGuard::claim(dir);
  ASSERT_TRUE(early.has_value());
  EXPECT_EQ(early->role, InstanceRole::Second);
  EXPECT_EQ(early->detail, "focused");

  std::atomic<int> handovers{0};
  first->guard->on_second_launch([&] { ++handovers; });
  EXPECT_EQ(handovers.load(), 1) << "the waiting hand-over runs once the handler is there";
  first->guard->on_second_launch([&] { ++handovers; });
  EXPECT_EQ(handovers.load(), 1) << "and only once";
  ASSERT_TRUE(InstanceGuard::claim(dir).has_value());
  EXPECT_EQ(handovers.load(), 2);
}

// Something in the way of the lock or the socket, and how to make it in
// the instance folder (`outside` is a path beside that folder).
struct InstanceEntryCase {
  const char* what;
  std::function<void(const std::filesystem::path& dir, const std::filesystem::path& outside)> make;
};

void write_instance_file(const std::filesystem::path& p, const std::string& text) { std::ofstream(p) << text; }

TEST(InstanceGuard, WhatStandsWhereTheLockOrSocketBelongsIsReplacedNeverFollowed) {
  const std::vector<InstanceEntryCase> cases = {
      {"lock a link to a file",
       [](auto& dir, auto& outside) {
         write_instance_file(outside, "keep me");
         std::filesystem::create_symlink(outside, dir / "tivra-desktop.lock");
       }},
      {"lock a dangling link",
       [](auto& dir, auto& outside) { std::filesystem::create_symlink(outside, dir / "tivra-desktop.lock"); }},
      {"lock an empty folder", [](auto& dir, auto&) { std::filesystem::create_directory(dir / "tivra-desktop.lock"); }},
      {"socket an empty folder",
       [](auto& dir, auto&) { std::filesystem::create_directory(dir / "tivra-desktop.sock"); }},
      {"socket a link to a file",
       [](auto& dir, auto& outside) {
         write_instance_file(outside, "keep me");
         std::filesystem::create_symlink(outside, dir / "tivra-desktop.sock");
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const tivra_test::TempDir scratch("instance");
    auto root = scratch.path();
    auto dir = root / "Tivra";
    ASSERT_TRUE(tivra_base::ensure_private_dir(dir).has_value());
    const auto outside = root / "outside";
    c.make(dir, outside);
    const bool outside_existed = std::filesystem::exists(outside);

    auto first = InstanceGuard::claim(dir);
    ASSERT_TRUE(first.has_value()) << first.error().text;
    ASSERT_EQ(first->role, InstanceRole::First);
    std::atomic<int> handovers{0};
    first->guard->on_second_launch([&] { ++handovers; });
    EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(dir / "tivra-desktop.lock")));
    EXPECT_EQ(std::filesystem::exists(outside), outside_existed) << "the link was followed";
    if (outside_existed) {
      EXPECT_EQ(tivra_base::read_file(outside).value_or(""), "keep me");
    }

    auto second = InstanceGuard::claim(dir);
    ASSERT_TRUE(second.has_value()) << second.error().text;
    EXPECT_EQ(second->role, InstanceRole::Second);
    EXPECT_EQ(second->detail, "focused");
    EXPECT_EQ(handovers.load(), 1);
  }
}

TEST(InstanceGuard, WhatCannotBeReplacedIsAnErrorNamingIt) {
  // A folder with something in it where the lock or the socket belongs.
  for (const char* entry : {"tivra-desktop.lock", "tivra-desktop.sock"}) {
    SCOPED_TRACE(entry);
    const tivra_test::TempDir scratch("instance");
    auto dir = scratch.path() / "Tivra";
    ASSERT_TRUE(tivra_base::ensure_private_dir(dir).has_value());
    std::filesystem::create_directory(dir / entry);
    write_instance_file(dir / entry / "notes", "x");
    auto claim = InstanceGuard::claim(dir);
    ASSERT_FALSE(claim.has_value());
    EXPECT_NE(claim.error().text.find((dir / entry).string() + " is a folder with files in it"), std::string::npos)
        << claim.error().text;
    EXPECT_TRUE(std::filesystem::exists(dir / entry / "notes")) << "nothing inside is removed";
  }

  // The instance folder itself a file, or a link to a folder.
  const tivra_test::TempDir scratch("instance");
  auto root = scratch.path();
  write_instance_file(root / "file", "x");
  auto claim = InstanceGuard::claim(root / "file");
  ASSERT_FALSE(claim.has_value());
  EXPECT_NE(claim.error().text.find((root / "file").string()), std::string::npos) << claim.error().text;
  std::filesystem::create_directory(root / "real");
  std::filesystem::create_directory_symlink(root / "real", root / "link");
  claim = InstanceGuard::claim(root / "link");
  ASSERT_FALSE(claim.has_value());
  EXPECT_NE(claim.error().text.find((root / "link").string() + " is not a folder"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(root / "real" / "tivra-desktop.lock"));
}

// Launches that meet an odd lock entry at the same moment all repair it;
// exactly one of them may end up holding the lock.
TEST(InstanceGuard, LaunchesRacingOverAReplacedLockLeaveExactlyOneFirst) {
  constexpr int kLaunches = 6;
  for (int round = 0; round < 20; ++round) {
    const tivra_test::TempDir scratch("instance");
    auto dir = scratch.path();
    if (round % 2) std::filesystem::create_directory(dir / "tivra-desktop.lock");
    else std::filesystem::create_symlink(dir / "nowhere", dir / "tivra-desktop.lock");
    std::vector<std::optional<std::expected<InstanceClaim, InstanceError>>> claims(kLaunches);
    std::barrier start(kLaunches);
    std::vector<std::thread> launches;
    for (int i = 0; i < kLaunches; ++i)
      launches.emplace_back([&, i] {
        start.arrive_and_wait();
        claims[static_cast<std::size_t>(i)] = InstanceGuard::claim(dir);
      });
    for (auto& t : launches) t.join();
    int firsts = 0;
    for (const auto& c : claims) {
      ASSERT_TRUE(c && c->has_value()) << (c ? c->error().text : "no claim");
      if ((*c)->role == InstanceRole::First) ++firsts;
      else EXPECT_EQ((*c)->detail, "focused");
    }
    EXPECT_EQ(firsts, 1) << "round " << round;
  }
}

// A later start in a terminal asks for a pairing code: a running instance
// without a window answers with a fresh pairing's link, one with a window
// brings it forward instead, one still starting says so (and brings the
// window forward once it can).
TEST(InstanceGuard, ALaterStartInATerminalAsksForAPairingCode) {
  const tivra_test::TempDir scratch("instance");
  auto dir = scratch.path();
  auto first = InstanceGuard::claim(dir);
  ASSERT_TRUE(first.has_value()) << first.error().text;
  ASSERT_EQ(first->role, InstanceRole::First);

  auto early = InstanceGuard::claim(dir, HandOverAsk::PairingCode);
  ASSERT_TRUE(early.has_value());
  EXPECT_EQ(early->detail, kHandOverStarting);
  EXPECT_FALSE(early->pairing_link);
  std::atomic<int> focused{0};
  first->guard->on_second_launch([&] { ++focused; });
  EXPECT_EQ(focused.load(), 1);

  auto windowed = InstanceGuard::claim(dir, HandOverAsk::PairingCode);
  ASSERT_TRUE(windowed.has_value());
  EXPECT_EQ(windowed->detail, kHandOverFocused);
  EXPECT_FALSE(windowed->pairing_link);
  EXPECT_EQ(focused.load(), 2);

  std::atomic<int> made{0};
  first->guard->on_pairing_code_request([&]() -> std::expected<std::string, std::string> {
    return "tivra://pair?nonce=" + std::to_string(++made);
  });
  auto code = InstanceGuard::claim(dir, HandOverAsk::PairingCode);
  ASSERT_TRUE(code.has_value());
  EXPECT_EQ(code->role, InstanceRole::Second);
  EXPECT_EQ(code->detail, kHandOverPairingCode);
  EXPECT_EQ(code->pairing_link, "tivra://pair?nonce=1");
  EXPECT_EQ(focused.load(), 2) << "a code is all a start without a window is asked for";

  auto focus = InstanceGuard::claim(dir);
  ASSERT_TRUE(focus.has_value());
  EXPECT_EQ(focus->detail, kHandOverFocused);
  EXPECT_EQ(made.load(), 1) << "a start that only asks to focus voids no code";
  EXPECT_EQ(focused.load(), 3);

  first->guard->on_pairing_code_request(
      []() -> std::expected<std::string, std::string> { return std::unexpected(std::string("load_peer: bad\nrecord")); });
  auto none = InstanceGuard::claim(dir, HandOverAsk::PairingCode);
  ASSERT_TRUE(none.has_value());
  EXPECT_EQ(none->detail, std::string(kHandOverNoPairingCode) + "load_peer: badrecord");
  EXPECT_FALSE(none->pairing_link);
}

// A running instance of an earlier version knows only "focus" and closes
// on anything else: the later start then asks it to bring its window
// forward, as it understands.
TEST(InstanceGuard, AnEarlierVersionIsAskedToFocusInstead) {
  const tivra_test::TempDir scratch("instance");
  auto dir = scratch.path();
  const int lock = ::open((dir / "tivra-desktop.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(lock, 0);
  ASSERT_EQ(::flock(lock, LOCK_EX), 0);
  const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string path = (dir / "tivra-desktop.sock").string();
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(listener, 4), 0);
  std::vector<std::string> requests;
  std::thread earlier([&] {
    for (int i = 0; i < 2; ++i) {
      const int conn = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
      if (conn < 0) return;
      char buf[64];
      const ssize_t n = ::recv(conn, buf, sizeof buf, 0);
      requests.emplace_back(buf, n > 0 ? static_cast<std::size_t>(n) : 0);
      if (requests.back() == "focus\n") (void)!::send(conn, "ok\n", 3, MSG_NOSIGNAL);
      ::close(conn);
    }
  });
  auto claim = InstanceGuard::claim(dir, HandOverAsk::PairingCode);
  earlier.join();
  ::close(listener);
  ::close(lock);
  ASSERT_TRUE(claim.has_value()) << claim.error().text;
  EXPECT_EQ(claim->role, InstanceRole::Second);
  EXPECT_EQ(claim->detail, kHandOverFocused);
  EXPECT_FALSE(claim->pairing_link);
  EXPECT_EQ(requests, (std::vector<std::string>{"pair-code\n", "focus\n"}));
}

}  // namespace
}  // namespace window
