#include <gtest/gtest.h>

#include <random>
#include <string>
#include <thread>
#include <vector>

#include "tivra_regex/regex.hpp"

using tivra_regex::Outcome;
using tivra_regex::Regex;

TEST(Regex, ClassesAreUnicodeAware) {
  EXPECT_TRUE(Regex(R"(^\w+$)").is_match("caf\xC3\xA9"));
  EXPECT_TRUE(Regex(R"(a\sb)").is_match("a\xE3\x80\x80" "b"));  // ideographic space
  EXPECT_TRUE(Regex("\\bn\xC3\xA9\\b").is_match("x n\xC3\xA9 y"));
  EXPECT_FALSE(Regex(R"(\bcaf\b)").is_match("caf\xC3\xA9"));  // é is a word character
  EXPECT_TRUE(Regex(R"(^\d$)").is_match("\xD9\xA3"));          // Arabic-Indic three
}

TEST(Regex, DollarIsEndOfTextUnlessMultiline) {
  EXPECT_FALSE(Regex("a$").is_match("a\n"));
  EXPECT_FALSE(Regex("a$").is_match("a\nb"));
  EXPECT_TRUE(Regex("a$", {.multiline = true}).is_match("a\nb"));
  EXPECT_FALSE(Regex("^b").is_match("a\nb"));
  EXPECT_TRUE(Regex("^b", {.multiline = true}).is_match("a\nb"));
}

TEST(Regex, AlternationIsLeftmostFirstAndGroupsAreReported) {
  Regex re(R"(^\s*cd\s+(?P<dir>[^\s&|;]+)|(x|xy))");
  auto r = re.find("  cd ~/code/app && ls");
  ASSERT_EQ(r.outcome, Outcome::Match);
  EXPECT_EQ(r.captures->named("dir"), "~/code/app");
  EXPECT_FALSE(r.captures->group(2).has_value());
  auto alt = Regex("(x|xy)").find("xy");
  EXPECT_EQ(alt.captures->group(0), "x");
  EXPECT_EQ(Regex("(?i)drop").search("DROP table"), Outcome::Match);
}

TEST(Regex, FindAllWalksEveryMatch) {
  Regex re(R"(<<-?\s*['"]?([A-Za-z_][A-Za-z0-9_]*))");
  std::vector<tivra_regex::Captures> all;
  EXPECT_EQ(re.find_all("cat <<A <<-'B' x", all), Outcome::Match);
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].group(1), "A");
  EXPECT_EQ(all[1].group(1), "B");
  std::vector<tivra_regex::Captures> empties;
  EXPECT_EQ(Regex("x*").find_all("\xC3\xA9\xC3\xA9", empties), Outcome::Match);
  EXPECT_EQ(empties.size(), 3u);  // one empty match per character boundary
}

TEST(Regex, InvalidUtf8NeverBreaksASearch) {
  // Invalid sequences match nothing, but the valid text around them still does.
  const std::string bad = "rm -rf \xff\xfe /";
  EXPECT_EQ(Regex(R"(rm\s+-rf\s+\S+\s+/)").search(bad), Outcome::NoMatch);
  EXPECT_EQ(Regex(R"(\s/$)").search(bad), Outcome::Match);
  EXPECT_EQ(Regex(R"(^\w+$)").search("\xC3"), Outcome::NoMatch);
}

TEST(Regex, RunawayBacktrackingIsReportedAsLimitHit) {
  // Cubic work at every one of thousands of start positions.
  std::string subject;
  for (int i = 0; i < 20000; ++i) subject += "rm -r -f ";
  subject += "x/";
  Regex re(R"(\brm\s+[^\n/]*?-\w*r\w*\b[^\n/]*?-\w*f\w*\b[^\n/]*?(?:\s|$)/)");
  const Outcome o = re.search(subject);
  EXPECT_EQ(o, Outcome::LimitHit);
  EXPECT_FALSE(re.is_match(subject));
  EXPECT_TRUE(re.is_match_or_limit(subject));
}

TEST(Regex, BadPatternIsLimitHitNotNoMatch) {
  Regex bad("(unclosed");
  EXPECT_FALSE(bad.compiles());
  EXPECT_EQ(bad.search("unclosed"), Outcome::LimitHit);
}

TEST(Regex, SharedAcrossThreads) {
  static const Regex re(R"(\bgit\s+push\b)");
  std::vector<std::thread> threads;
  std::atomic<int> hits{0};
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 200; ++i) hits += re.is_match("cd x && git push origin") ? 1 : 0;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(hits.load(), 1600);
}

TEST(Regex, EscapeMakesTextLiteral) {
  EXPECT_EQ(tivra_regex::escape("x-api-key"), R"(x\-api\-key)");
  EXPECT_EQ(tivra_regex::escape("api.example.com"), R"(api\.example\.com)");
  EXPECT_TRUE(Regex("^" + tivra_regex::escape("a.b*(c)") + "$").is_match("a.b*(c)"));
  EXPECT_FALSE(Regex("^" + tivra_regex::escape("a.b") + "$").is_match("axb"));
}

TEST(Regex, SlowSearchesWithinTheirStepsAreAnsweredNotGivenUp) {
  // Thousands of start positions, each well within its steps, add up to a
  // long search: it is answered all the same, however long the machine
  // takes. Only steps give a search up.
  std::string subject;
  for (int i = 0; i < 2500; ++i) subject += "a ";
  const Regex re(R"(\ba[^\n]*\d)");
  EXPECT_EQ(re.search(subject), Outcome::NoMatch);
  EXPECT_EQ(re.search(subject + "1"), Outcome::Match);
  // The same search with fewer steps than one start position needs gives
  // up, every time.
  const Regex tight(R"(\ba[^\n]*\d)", {}, tivra_regex::Limits{.match_limit = 1'000, .depth_limit = 20'000});
  for (int i = 0; i < 3; ++i) EXPECT_EQ(tight.search(subject), Outcome::LimitHit);
}

TEST(Regex, OftenUsedPatternsKeepTheirAnswers) {
  // A pattern answers the same text the same way on its first use and its
  // six hundredth: answers, groups and limit reports never change.
  Regex re(R"(^\s*cd\s+(?P<dir>[^\s&|;]+))");
  Regex runaway(R"(\brm\s+[^\n/]*?-\w*r\w*\b[^\n/]*?-\w*f\w*\b[^\n/]*?(?:\s|$)/)");
  std::string subject;
  for (int i = 0; i < 20000; ++i) subject += "rm -r -f ";
  subject += "x/";
  for (int i = 0; i < 600; ++i) {
    auto r = re.find("cd ~/x && ls");
    ASSERT_EQ(r.outcome, Outcome::Match);
    ASSERT_EQ(r.captures->named("dir"), "~/x");
    ASSERT_EQ(re.search("ls"), Outcome::NoMatch);
    ASSERT_EQ(runaway.search("rm -r -f /"), Outcome::Match);
  }
  EXPECT_EQ(runaway.search(subject), Outcome::LimitHit);
}

TEST(Regex, RequiredWordsAreReadOnlyWhereThePatternShowsThemPlainly) {
  struct Case {
    const char* pattern;
    std::vector<std::string> words;
    bool caseless = false;
  };
  const Case cases[] = {
      {R"(\bgit\s+push\b)", {"push"}},
      {R"(^\s*launchctl\s+(list|print)\b)", {"launchctl"}},
      {R"(\b(kill|killall|pkill)\b)", {"kill"}},
      {R"(\brm\s+-r|(?:\bchmod|chown)\s+-R)", {"rm", "chmod", "chown"}},
      {R"(https?://x)", {"http"}},
      {R"(ab{2}c)", {"ab"}},
      {R"(\d+abc)", {"abc"}},
      {R"(git[|(]x|rm)", {"rm", "git"}},
      {R"(git[[:alpha:]|]|rm)", {"rm", "git"}},
      {R"(git\(|rm)", {"rm", "git("}},
      {R"(^(?:ssh\s+\S+\s+)?rm\s+(?:[^\s'"]*/)?\.claude/kill_switch['"]?\s*$)", {".claude/kill_switch"}},
      {R"((?:git)?rm)", {"rm"}},
      {R"((git)*rm)", {"rm"}},
      {R"(\bgit|x?y)", {"y", "git"}},
      {R"((?=git)git)", {"git"}},
      {R"((?P<w>git)|(?<v>hg))", {"hg", "git"}},
      {R"((?C)\bgit)", {"git"}},
      {R"((?i)\bDROP\s+TABLE)", {"table"}, true},
      // Nothing plain to read: the engine decides.
      {R"(\bgit\s+(?i)push|rm)", {}},
      {R"([;|&]|git)", {}},
      {R"(a|)", {}},
      {R"(\Qgit\E)", {}},
      {R"(\x41bc)", {}},
      {R"((\w+)\1)", {}},
      {R"((*UCP)git)", {}},
      {R"(a(?#note)b)", {}},
      {R"(a{,3}b)", {}},
      {R"(git(unclosed)", {}},
      {R"(git)x)", {}},
      {"", {}},
  };
  for (const Case& c : cases) {
    const auto got = tivra_regex::required_words(c.pattern);
    EXPECT_EQ(got.words, c.words) << c.pattern;
    if (!c.words.empty()) {
      EXPECT_EQ(got.caseless, c.caseless) << c.pattern;
    }
  }
}

TEST(Regex, CaselessWordsAreLookedForInTextsBeyondAscii) {
  // Only the Kelvin sign and the long s fold to ASCII letters: any other
  // character beyond ASCII leaves a text without the words unmatched,
  // with no search.
  const auto words = tivra_regex::required_words(R"((?i)\bkill\b)");
  EXPECT_FALSE(words.may_match("caf\xC3\xA9 \xff ls -l \xF0\x9F\x98\x80"));
  EXPECT_TRUE(words.may_match("caf\xC3\xA9 KILL"));
  EXPECT_TRUE(words.may_match("\xE2\x84\xAAill"));
  EXPECT_EQ(words.last_start("caf\xC3\xA9 \xE2\x84\xAAill ls"), 6u);
  EXPECT_EQ(words.last_start("caf\xC3\xA9 ls"), std::string_view::npos);
  EXPECT_TRUE(tivra_regex::required_words(R"((?i)\bshred\b)").may_match("\xC5\xBFHRED"));
}

// Random short texts of pieces of the words in both cases, the two
// characters beyond ASCII that fold to their letters, other characters
// beyond ASCII and invalid bytes: the words never turn away a text the
// engine matches, and an attempt at each offset answers as a search of
// the rest does.
TEST(Regex, CaselessWordsNeverTurnAwayAMatchOfRandomTexts) {
  const Regex kill(R"((?i)\bkill\s*-?s\b|\bSKIP\b)");
  const Regex plain(R"((?=)(?i)\bkill\s*-?s\b|\bSKIP\b)");
  ASSERT_FALSE(tivra_regex::required_words(kill.pattern()).words.empty());
  const std::vector<std::string> parts{"kill", "KiLL", "\xE2\x84\xAAill", "ki", "ll", "s", "S", "\xC5\xBF", "skip",
                                       "\xC5\xBFKIP", "sK", "ip", " ", "-", "\xC3\xA9", "\xff", "\xE2\x84"};
  std::mt19937 rng(7);
  std::uniform_int_distribution<std::size_t> pick(0, parts.size() - 1), length(0, 8);
  int matched = 0;
  for (int n = 0; n < 3000; ++n) {
    std::string text;
    for (std::size_t k = length(rng); k > 0; --k) text += parts[pick(rng)];
    ASSERT_EQ(kill.search(text), plain.search(text)) << text;
    matched += plain.search(text) == Outcome::Match;
    const tivra_regex::AnchoredMatcher matcher(kill, text);
    for (std::size_t offset = 0; offset <= text.size(); ++offset) {
      const auto rest = plain.find(std::string_view(text).substr(offset));
      const Outcome expected = rest.outcome == Outcome::Match && rest.captures->begin(0) == 0 ? Outcome::Match
                                                                                            : Outcome::NoMatch;
      ASSERT_EQ(matcher.at(offset), expected) << text << " at " << offset;
    }
  }
  EXPECT_GT(matched, 100);  // the texts do reach the engine's matches
}

TEST(Regex, TextsWithoutTheRequiredWordsGetTheEnginesAnswer) {
  // "(?=)" in front hides the words from the reading without changing what
  // the pattern matches: both forms must answer alike.
  const char* patterns[] = {
      R"(\bgit\s+(?:-[cC]\s+\S+\s+)*push\b)",
      R"(\b(kill|killall|pkill)\b)",
      R"(^\s*(?:rm|git\s+clean)\s+-\w*f)",
      R"(https?://(?P<host>[^/\s]+))",
      R"(\bdd\s+[^\n]*\bof=|\bshred\b)",
      R"(^(?:ssh\s+\S+\s+)?rm\s+(?:-\w+\s+)*(?:[^\s'"]*/)?\.claude/kill_switch['"]?\s*$)",
      R"((?:^|\s)['"]?(?:/|~|\$HOME|\.\.(?:/|$)))",
      R"((?i)\bkill\b|\bDROP\s+(?:TABLE|DATABASE)\b)",
      R"((?i)\bshred\s+-u\b)",
  };
  const char* subjects[] = {"ls -la",
                            "git push origin main",
                            "GIT PUSH",
                            "cd x && git -c a=b push -f",
                            "rm -rf /",
                            "pkill node",
                            "xgit pushy",
                            "curl https://example.com/x",
                            "",
                            "dd if=a of=b",
                            "shred x",
                            "\xC3 git push",
                            "ssh box rm -f ~/.claude/kill_switch",
                            "cat $HOME/x",
                            "Drop Table users; KILL 1",
                            "xkil Kil dROP tABLEs kIlL",
                            // The Kelvin sign folds to k under Unicode case rules.
                            "\xE2\x84\xAAill 1",
                            // And the long s to s.
                            "\xC5\xBFhred -u x",
                            "caf\xC3\xA9 SHRED -U x",
                            "caf\xC3\xA9 \xff ls"};
  for (const char* pattern : patterns) {
    const Regex fast(pattern);
    const Regex plain(std::string("(?=)") + pattern);
    ASSERT_FALSE(tivra_regex::required_words(pattern).words.empty()) << pattern;
    for (const char* subject : subjects) {
      for (std::size_t start : {std::size_t{0}, std::size_t{3}}) {
        EXPECT_EQ(fast.search(subject, start), plain.search(subject, start)) << pattern << " / " << subject;
        const auto a = fast.find(subject, start);
        const auto b = plain.find(subject, start);
        ASSERT_EQ(a.outcome, b.outcome) << pattern << " / " << subject;
        if (a.captures) {
          EXPECT_EQ(a.captures->group(0), b.captures->group(0)) << pattern << " / " << subject;
        }
      }
      std::vector<tivra_regex::Captures> all_fast, all_plain;
      EXPECT_EQ(fast.find_all(subject, all_fast), plain.find_all(subject, all_plain)) << pattern << " / " << subject;
      EXPECT_EQ(all_fast.size(), all_plain.size()) << pattern << " / " << subject;
    }
  }
}

// An anchored attempt at an offset answers what a search of the rest of the
// text answers about a match beginning at its start.
TEST(Regex, AnchoredAttemptsAgreeWithASearchOfTheRest) {
  const std::vector<std::string> patterns{
      R"(\bsudo\s+(?:-n\s+)?(?:reboot|shutdown)\b)", R"(\bgit\s+reset\s+(?:[^\n]*\s)?--hard\b)", "b", "x*",
      R"(\w+$)", R"((?i)\bFIND\b)", R"(c\z)", R"((?i)\bSKIP\b)"};
  const std::vector<std::string> texts{"sudo sudo -n reboot", "env git reset a --hard", "abab",
                                       "caf\xC3\xA9 find", "ab\xff" "cd", "\xC3\xA9" "b", "git reset --hard\n", "abc\xff", "",
                                       "a \xC5\xBF\xE2\x84\xAAip \xC3\xA9 skip", "\xE2\x84\xAAs\xff skip ski"};
  for (const auto& p : patterns) {
    const Regex re(p);
    for (const auto& text : texts) {
      const tivra_regex::AnchoredMatcher matcher(re, text);
      for (std::size_t offset = 0; offset <= text.size(); ++offset) {
        const auto rest = re.find(std::string_view(text).substr(offset));
        const Outcome expected = rest.outcome == Outcome::Match && rest.captures->begin(0) == 0 ? Outcome::Match
                                                                                              : Outcome::NoMatch;
        EXPECT_EQ(matcher.at(offset), expected) << p << " in '" << text << "' at " << offset;
      }
    }
  }
}

TEST(Regex, AnchoredAttemptsReadOnlyFromTheirOffset) {
  const Regex re(R"(\bsudo\s+reboot\b)");
  const std::string text = "xsudo sudo reboot";
  const tivra_regex::AnchoredMatcher matcher(re, text);
  EXPECT_EQ(matcher.at(0), Outcome::NoMatch);  // a match further on does not count
  EXPECT_EQ(matcher.at(1), Outcome::NoMatch);
  EXPECT_EQ(matcher.at(6), Outcome::Match);
  EXPECT_EQ(matcher.at(7), Outcome::NoMatch);
  // Nothing before the offset is seen: "\b" holds at "sudo" in "xsudo".
  EXPECT_EQ(tivra_regex::AnchoredMatcher(re, "xsudo reboot").at(1), Outcome::Match);
  EXPECT_EQ(matcher.at(text.size() + 1), Outcome::NoMatch);
  // An invalid sequence ends what a match reads, and no "$" holds before it.
  const std::string bad = "ab\xff" "cd";
  EXPECT_EQ(tivra_regex::AnchoredMatcher(Regex("ab$"), bad).at(0), Outcome::NoMatch);
  EXPECT_EQ(tivra_regex::AnchoredMatcher(Regex("abcd"), bad).at(0), Outcome::NoMatch);
  EXPECT_EQ(tivra_regex::AnchoredMatcher(Regex("cd$"), bad).at(3), Outcome::Match);
  // A pattern that cannot be compiled is not known to miss.
  EXPECT_EQ(tivra_regex::AnchoredMatcher(Regex("(unclosed"), "(unclosed").at(0), Outcome::LimitHit);
}

TEST(Regex, AnchoredAttemptsGiveUpOnTheirSteps) {
  const Regex re(R"((a+)+$)");
  const std::string text = "x" + std::string(40, 'a') + "!";
  const tivra_regex::AnchoredMatcher matcher(re, text);
  EXPECT_EQ(matcher.at(0), Outcome::NoMatch);
  EXPECT_EQ(matcher.at(1), Outcome::LimitHit);
  // A character every match needs, missing from the long rest, is looked
  // for first, as a search does: no runaway attempt, no limit reached.
  std::string chain = "git branch ";
  for (int k = 0; k < 150000; ++k) chain += "x ";
  EXPECT_EQ(tivra_regex::AnchoredMatcher(Regex(R"(\bgit\s+branch\s+(?:[^\n]*\s)?-D\b)"), chain).at(0),
            Outcome::NoMatch);
}
