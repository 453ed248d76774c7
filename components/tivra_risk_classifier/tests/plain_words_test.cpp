#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "tivra_risk_classifier/plain_words.hpp"
#include "tivra_base/computer_word.hpp"

using namespace tivra_risk_classifier;

TEST(PlainWords, ReadIntents) {
  const std::pair<const char*, const char*> cases[] = {
      {"grep -rn main src", "Search your code for \"main\""},
      {"grep -r", "Search your code"},
      {"find . -name notes.txt", "Find files named notes.txt"},
      {"find .", "Find files on your " TIVRA_COMPUTER},
      {"git log --oneline", "Look at your recent saved changes"},
      {"git blame a.rs", "Inspect your project's git information"},
      {"git -C repo status", "Check what's changed in your code"},
      {"git --shallow-file repo log", "Look at your recent saved changes"},
      {"git -v log", "Inspect your project's git information"},
      {"xcode-select -p", "Look at files on your " TIVRA_COMPUTER},
      {"head -n 5 notes.txt", "Read the file 5"},
      {"/usr/bin/wc -l x", "Count the lines in your files"},
      {"sort x", "Filter and reshape some text"},
  };
  for (const auto& [cmd, want] : cases) EXPECT_EQ(friendly_read_intent(cmd), want) << cmd;
  EXPECT_EQ(friendly_read_intent("-v"), std::nullopt);
  EXPECT_EQ(friendly_read_intent("cat " + std::string(60, 'x')), "Read the file " + std::string(48, 'x'));
}

// A long line says what its words say however far in they stand, and an
// open quote past them still splits the whole line at white space.
TEST(PlainWords, ReadIntentsOfLongLines) {
  std::string options, git_options;
  for (int k = 0; k < 100; ++k) options += " -v";
  for (int k = 0; k < 100; ++k) git_options += " -P";
  std::string files;
  for (int k = 0; k < 100; ++k) files += " f" + std::to_string(k);
  const std::pair<std::string, std::string> cases[] = {
      {"grep" + options + " needle x", "Search your code for \"needle\""},
      {options + " cat x", "Read the file x"},
      {"find ." + files + " -name '*.log'", "Find files named *.log"},
      {"git" + git_options + " log", "Look at your recent saved changes"},
      {"cat" + files + " 'open", "Read the file f0"},
      {"grep" + options + " 'open", "Search your code for \"'open\""},
  };
  for (const auto& [cmd, want] : cases) EXPECT_EQ(friendly_read_intent(cmd), want) << cmd;
}

TEST(PlainWords, KillTargets) {
  EXPECT_EQ(friendly_kill_target("kill -9 1234"), "a running program (number 1234)");
  EXPECT_EQ(friendly_kill_target("pkill -f node"), "the program named 'node'");
  EXPECT_EQ(friendly_kill_target("kill"), "a running program");
  EXPECT_EQ(friendly_kill_target("/bin/kill \xD9\xA3\xD9\xA4"), "a running program (number \xD9\xA3\xD9\xA4)");
}

TEST(PlainWords, InstallTargets) {
  const std::pair<const char*, const char*> cases[] = {
      {"pip3 install requests", "add the add-on 'requests'"},
      {"pip install -e .", "add the add-on '.'"},
      {"pip install", "add extra add-ons"},
      {"pip install -r requirements.txt", "add the add-on 'requirements.txt'"},
      {"brew install wget", "install the app 'wget'"},
      {"yarn add left-pad", "add web add-ons"},
      {"xcodebuild -scheme App", "build the app"},
      {"npm run build", "set up the tools the app needs"},
  };
  for (const auto& [cmd, want] : cases) EXPECT_EQ(friendly_install_target(cmd), want) << cmd;
}

TEST(PlainWords, LaunchctlTargets) {
  using P = std::pair<std::string, std::string>;
  EXPECT_EQ(friendly_launchctl_target("launchctl kickstart -k gui/501/com.apple.Finder"),
            (P{"Restart", "a background helper"}));
  EXPECT_EQ(friendly_launchctl_target("launchctl stop com.apple.Finder"), (P{"Change", "apple.Finder"}));
  EXPECT_EQ(friendly_launchctl_target("launchctl unload ~/Library/LaunchAgents/com.korvend.tivra.relay.plist"),
            (P{"Stop", "tivra.relay.plist"}));
  EXPECT_EQ(friendly_launchctl_target("launchctl unload com.korvend.tivra.relay"),
            (P{"Stop", "the helper that links your " TIVRA_COMPUTER " to your phone"}));
  EXPECT_EQ(friendly_launchctl_target("launchctl bootout gui/501/com.korvend.backup"),
            (P{"Stop", "the backup of your work"}));
  EXPECT_EQ(friendly_launchctl_target("launchctl list"), (P{"Change", "a background helper"}));
  EXPECT_EQ(friendly_launchctl_target("launchctl load com."), (P{"Start", "a background helper"}));
}
