// Real requests with their overrides pointing at plain http on an address
// that is not this computer's loopback: a fake server listens there, and
// nothing may reach it. The address exists only inside a network namespace
// this test makes for itself (the test program runs itself again under
// `unshare -n`), so nothing here ever touches the machine's real network.
#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "connectors/api_keys.hpp"
#include "fake_http/server.hpp"
#include "net/http_client.hpp"
#include "own_netns/own_netns.hpp"
#include "rpc_engine/metrics/reports.hpp"
#include "tivra_test/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kInsideMarker = "TIVRA_TEST_INSIDE_OWN_NETNS";
constexpr const char* kOffHostAddress = "10.211.7.9";
constexpr const char* kInnerTest = "IsolatedNetworkInside.PlainHttpOverridesNeverReachAnotherHost";

class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    ::setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    if (old_) ::setenv(name_, old_->c_str(), 1);
    else ::unsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// Brings lo up and gives it an extra /32 address (as the alias "lo:1").
std::optional<std::string> add_off_host_address() {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return "socket: " + std::string(std::strerror(errno));
  auto fail = [fd](const char* step) {
    std::string text = std::string(step) + ": " + std::strerror(errno);
    ::close(fd);
    return std::optional<std::string>(text);
  };
  ifreq lo{};
  std::strncpy(lo.ifr_name, "lo", IFNAMSIZ - 1);
  if (::ioctl(fd, SIOCGIFFLAGS, &lo) != 0) return fail("SIOCGIFFLAGS");
  lo.ifr_flags |= IFF_UP;
  if (::ioctl(fd, SIOCSIFFLAGS, &lo) != 0) return fail("SIOCSIFFLAGS");
  ifreq alias{};
  std::strncpy(alias.ifr_name, "lo:1", IFNAMSIZ - 1);
  auto* addr = reinterpret_cast<sockaddr_in*>(&alias.ifr_addr);
  addr->sin_family = AF_INET;
  ::inet_pton(AF_INET, kOffHostAddress, &addr->sin_addr);
  if (::ioctl(fd, SIOCSIFADDR, &alias) != 0) return fail("SIOCSIFADDR");
  ifreq mask{};
  std::strncpy(mask.ifr_name, "lo:1", IFNAMSIZ - 1);
  auto* m = reinterpret_cast<sockaddr_in*>(&mask.ifr_netmask);
  m->sin_family = AF_INET;
  m->sin_addr.s_addr = 0xffffffffu;
  if (::ioctl(fd, SIOCSIFNETMASK, &mask) != 0) return fail("SIOCSIFNETMASK");
  ::close(fd);
  return std::nullopt;
}

TEST(IsolatedNetwork, NothingReachesAPlainHttpHostOffThisComputer) {
  if (std::getenv(kInsideMarker)) GTEST_SKIP() << "the namespace half runs on its own";
  if (auto why = own_netns::refused({"-n"})) GTEST_SKIP() << "network namespaces are not permitted here (" << *why << ")";
  const auto failed = own_netns::run_inside({.unshare_flags = {"-n"}, .inner_test = kInnerTest, .marker = kInsideMarker});
  EXPECT_FALSE(failed) << *failed;
}

TEST(IsolatedNetworkInside, PlainHttpOverridesNeverReachAnotherHost) {
  if (!std::getenv(kInsideMarker)) GTEST_SKIP() << "runs only inside the namespace its outer test makes";
  ASSERT_TRUE(own_netns::only_loopback_interface()) << "not a fresh network namespace: refusing to add an address";
  if (auto failed = add_off_host_address()) FAIL() << *failed;

  fake_http::Server server(kOffHostAddress);
  server.set_handler([](const fake_http::Request&) {
    return fake_http::Response{200, R"({"five_hour":{"utilization":1},"data":[]})"};
  });

  // The fake answers a plain request: the address works in here.
  net::HttpRequest control;
  control.url = server.base_url() + "/control";
  control.total_timeout = 10s;
  control.no_proxy = true;
  auto answered = net::perform(control);
  ASSERT_TRUE(answered) << answered.error().message();
  ASSERT_EQ(server.requests().size(), 1u);

  tivra_test::TempDir home{"netns"};
  ASSERT_FALSE(home.path().empty());
  ScopedEnv home_env("HOME", home.path().string());
  ScopedEnv config("TIVRA_RIDE1_CONFIG_DIR", home.path().string());
  std::ofstream(home.path() / ".credentials.json")
      << R"({"claudeAiOauth":{"accessToken":"agent-secret-token","expiresAt":4102444800000}})";

  // Plan limits with the agent's sign-in token.
  ScopedEnv usage("TIVRA_CLAUDE_USAGE_BASE_URL", server.base_url());
  const auto limits = rpc_engine::metrics::claude_limits();
  EXPECT_EQ(limits["available"], false) << limits.dump();
  EXPECT_TRUE(limits["reason"].get<std::string>().starts_with("Could not read Claude usage limits: ")) << limits.dump();

  // A provider key check for each key provider.
  using connectors::api_keys::Provider;
  const std::pair<const char*, Provider> providers[] = {{"TIVRA_OPENAI_BASE_URL", Provider::OpenAi},
                                                         {"TIVRA_GEMINI_BASE_URL", Provider::Gemini},
                                                         {"TIVRA_PERPLEXITY_BASE_URL", Provider::Perplexity},
                                                         {"TIVRA_ELEVENLABS_BASE_URL", Provider::ElevenLabs}};
  for (const auto& [variable, provider] : providers) {
    ScopedEnv base(variable, server.base_url());
    const auto checked = connectors::api_keys::validate_key(provider, "provider-secret-key");
    ASSERT_FALSE(checked) << variable;
    EXPECT_EQ(checked.error().kind, connectors::api_keys::KeyError::Kind::Unreachable) << variable;
  }

  const auto seen = server.requests();
  EXPECT_EQ(seen.size(), 1u);
  for (const auto& r : seen) EXPECT_EQ(r.target, "/control");
}

}  // namespace
