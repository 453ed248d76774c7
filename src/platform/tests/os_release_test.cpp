#include <gtest/gtest.h>

#include "platform/os_version.hpp"

namespace platform {
namespace {

TEST(OsRelease, ReleaseNameFromOsReleaseText) {
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"NAME=\"Ubuntu\"\nVERSION_ID=\"22.04\"\nPRETTY_NAME=\"Ubuntu 22.04.3 LTS\"\n", "Ubuntu 22.04.3 LTS"},
      {"# comment\nNAME=Debian\nVERSION_ID='12'\n", "Debian 12"},
      {"VERSION_ID=9.3\n", "9.3"},
      {"PRETTY_NAME=\"  \"\nVERSION_ID=\"\"\n", std::nullopt},
      {"PRETTY_NAME=\"Say \\\"hi\\\"\"", "Say \"hi\""},
      {"", std::nullopt},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(version_from_os_release(text), want) << text;
}

}  // namespace
}  // namespace platform
