// The reachability probe against a name server that never answers. The
// silent server and the resolver setting pointing at it exist only inside
// network and mount namespaces this test makes for itself (the program
// runs itself again under `unshare -n -m`); the machine's own resolver
// configuration and network are never touched.
#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "own_netns/own_netns.hpp"
#include "preflight/network.hpp"
#include "tivra_test/temp_dir.hpp"

namespace preflight {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kInsideMarker = "TIVRA_TEST_INSIDE_OWN_NAMESPACES";
constexpr const char* kInnerTest = "BoundedLookupInside.OnlineGivesUpOnASilentNameServer";

bool loopback_up() {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  ifreq lo{};
  std::strncpy(lo.ifr_name, "lo", IFNAMSIZ - 1);
  bool ok = ::ioctl(fd, SIOCGIFFLAGS, &lo) == 0;
  lo.ifr_flags |= IFF_UP;
  ok = ok && ::ioctl(fd, SIOCSIFFLAGS, &lo) == 0;
  ::close(fd);
  return ok;
}

TEST(BoundedLookup, OnlineGivesUpWhenNameLookupsHang) {
  if (std::getenv(kInsideMarker)) GTEST_SKIP() << "the namespace half runs on its own";
  if (auto why = own_netns::refused({"-n", "-m"}))
    GTEST_SKIP() << "network and mount namespaces are not permitted here (" << *why << ")";
  const auto failed = own_netns::run_inside({.unshare_flags = {"-n", "-m", "--propagation", "private"},
                                             .inner_test = kInnerTest,
                                             .marker = kInsideMarker,
                                             .env_remove = {"TIVRA_PREFLIGHT_FORCE_ONLINE"},
                                             .deadline = 180s});
  EXPECT_FALSE(failed) << *failed;
}

TEST(BoundedLookupInside, OnlineGivesUpOnASilentNameServer) {
  if (!std::getenv(kInsideMarker)) GTEST_SKIP() << "runs only inside the namespaces its outer test makes";
  ASSERT_TRUE(own_netns::only_loopback_interface()) << "not a fresh network namespace";
  ASSERT_TRUE(loopback_up());

  // A name server that takes every question and answers none.
  const int silent = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(silent, 0);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_port = htons(53);
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(silent, reinterpret_cast<sockaddr*>(&at), sizeof at), 0) << std::strerror(errno);

  // Each question waits 30 s and is asked 5 times: minutes per name.
  const tivra_test::TempDir dir("lookup");
  const fs::path conf = dir / "resolv.conf";
  std::ofstream(conf) << "nameserver 127.0.0.1\noptions timeout:30 attempts:5\n";
  ASSERT_EQ(::mount(conf.c_str(), "/etc/resolv.conf", nullptr, MS_BIND, nullptr), 0) << std::strerror(errno);

  const auto started = std::chrono::steady_clock::now();
  EXPECT_FALSE(online());
  const auto took = std::chrono::steady_clock::now() - started;
  // Three hosts, each lookup bounded by a few seconds; the resolver alone
  // would take minutes.
  EXPECT_LT(took, 90s);

  ::umount2("/etc/resolv.conf", MNT_DETACH);
  ::close(silent);
}

}  // namespace
}  // namespace preflight
