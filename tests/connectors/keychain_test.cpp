// The keychain store: the Linux file backend (modes under any umask) and
// the `security` tool backend against a fake tool, which must never see a
// secret on its command line.
#include <sys/stat.h>

#include <atomic>
#include <thread>

#include "connectors/keychain.hpp"
#include "fixture.hpp"

namespace {
using namespace connectors_test;
namespace kc = connectors::keychain;

class Keychain : public ConnectorFixture {};

TEST_F(Keychain, FileStoreKeepsValuesPrivateUnderAnyUmask) {
  for (mode_t mask : {mode_t{022}, mode_t{000}}) {
    const mode_t old = ::umask(mask);
    fs::remove_all(home_ / "Library");
    ASSERT_TRUE(kc::write_generic_password("TIVRA_OPENAI_API_KEY", "sk-first"));
    ASSERT_TRUE(kc::write_generic_password("TIVRA_OPENAI_API_KEY", "sk-second  \r\n"));
    ::umask(old);
    const auto dir = home_ / "Library/Application Support/Tivra/keychain";
    EXPECT_EQ(mode_of(dir), 0700u) << mask;
    EXPECT_EQ(mode_of(dir / "TIVRA_OPENAI_API_KEY"), 0600u) << mask;
    std::size_t files = 0;
    for ([[maybe_unused]] auto& e : fs::directory_iterator(dir)) ++files;
    EXPECT_EQ(files, 1u);  // no temp file left beside the item
  }
  EXPECT_EQ(*kc::read_generic_password_inner("TIVRA_OPENAI_API_KEY", std::nullopt), "sk-second  ");
  auto missing = kc::read_generic_password_inner("TIVRA_GEMINI_API_KEY", "tivra");
  EXPECT_EQ(missing.error().message(), "keychain item 'TIVRA_GEMINI_API_KEY' not found");
  ASSERT_TRUE(kc::write_generic_password("ELEVENLABS_API_KEY", "\n"));
  EXPECT_EQ(kc::read_generic_password_inner("ELEVENLABS_API_KEY", std::nullopt).error().kind, kc::KeychainError::Kind::NotFound);
  EXPECT_FALSE(kc::elevenlabs_present());
  EXPECT_TRUE(kc::delete_generic_password("TIVRA_OPENAI_API_KEY"));
  EXPECT_TRUE(kc::delete_generic_password("TIVRA_OPENAI_API_KEY"));
  EXPECT_FALSE(kc::read_optional("TIVRA_OPENAI_API_KEY"));
}

// A stand-in for /usr/bin/security: items are files; every command line is
// logged; an interactive session reads its command from standard input and
// lingers a moment so the process list can be inspected meanwhile.
const char* kFakeSecurity = R"SH(#!/bin/bash
dir="$(dirname "$0")"
printf '%s\n' "$*" >> "$dir/argv.log"
case "$1" in
  -i)
    line=$(cat)
    sleep 0.4
    if [ -f "$dir/refuse" ]; then echo "security: SecKeychainItemCreateFromContent: refused" >&2; exit 1; fi
    svc=$(printf '%s' "$line" | sed -E 's/.* -s ([^ ]+) -w .*/\1/')
    val=$(printf '%s' "$line" | sed -E "s/.* -w '(.*)'\$/\1/")
    printf '%s' "$val" > "$dir/item.$svc" ;;
  find-generic-password)
    [ -f "$dir/item.$3" ] || exit 44
    cat "$dir/item.$3"; echo ;;
  delete-generic-password)
    [ -f "$dir/item.$6" ] || exit 44
    rm -f "$dir/item.$6" ;;
esac
)SH";

bool secret_in_any_cmdline(const std::string& secret) {
  std::error_code ec;
  for (auto& e : fs::directory_iterator("/proc", ec)) {
    const auto name = e.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    if (slurp(e.path() / "cmdline").find(secret) != std::string::npos) return true;
  }
  return false;
}

TEST_F(Keychain, SecurityToolGetsTheSecretOnStandardInputOnly) {
  const auto tool_dir = home_ / "bin";
  fs::create_directories(tool_dir);
  write_script(tool_dir / "security", kFakeSecurity);
  kc::use_backend_for_tests(platform::keychain::security_tool(tool_dir / "security"));
  const std::string secret = "sk-DISTINCT-keychain-secret-7731";

  std::atomic<bool> done{false};
  std::atomic<bool> seen{false};
  std::thread watcher([&] {
    while (!done)
      if (secret_in_any_cmdline(secret)) seen = true;
  });
  auto written = kc::write_generic_password("TIVRA_OPENAI_API_KEY", secret);
  done = true;
  watcher.join();
  ASSERT_TRUE(written) << written.error().message();
  EXPECT_FALSE(seen);
  const std::string argv_log = slurp(tool_dir / "argv.log");
  EXPECT_EQ(argv_log.find(secret), std::string::npos);

  EXPECT_EQ(*kc::read_generic_password_inner("TIVRA_OPENAI_API_KEY", "tivra"), secret);
  EXPECT_NE(slurp(tool_dir / "argv.log").find("find-generic-password -s TIVRA_OPENAI_API_KEY -a tivra -w"), std::string::npos);
  EXPECT_EQ(kc::read_generic_password_inner("TIVRA_GEMINI_API_KEY", std::nullopt).error().message(),
            "keychain item 'TIVRA_GEMINI_API_KEY' not found");
  EXPECT_TRUE(kc::delete_generic_password("TIVRA_OPENAI_API_KEY"));
  EXPECT_TRUE(kc::delete_generic_password("TIVRA_OPENAI_API_KEY"));  // absent: still fine
  EXPECT_NE(slurp(tool_dir / "argv.log").find("delete-generic-password -a tivra -s TIVRA_OPENAI_API_KEY"), std::string::npos);

  write_script(tool_dir / "refuse", "");
  auto refused = kc::write_generic_password("TIVRA_OPENAI_API_KEY", secret);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(),
            "keychain read failed for 'TIVRA_OPENAI_API_KEY': security: SecKeychainItemCreateFromContent: refused");

  kc::use_backend_for_tests(platform::keychain::security_tool(tool_dir / "missing"));
  for (auto r : {kc::write_generic_password("X_KEY", "v"), kc::delete_generic_password("X_KEY")})
    EXPECT_TRUE(!r && r.error().kind == kc::KeychainError::Kind::Failed && r.error().service == "X_KEY");
  EXPECT_EQ(kc::read_generic_password_inner("X_KEY", std::nullopt).error().kind, kc::KeychainError::Kind::Failed);
  EXPECT_FALSE(kc::elevenlabs_present());
  kc::use_backend_for_tests(nullptr);
}

}  // namespace
