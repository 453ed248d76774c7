// The pane prompt parser over screens shaped like the agent's own menus.
#include <gtest/gtest.h>

#include "rpc_engine/pane_parser/pane_parser.hpp"

using namespace rpc_engine::pane_parser;

namespace {

const std::string kThird = "No, and explain what should be done instead of this";

std::string menu(const std::string& l1, const std::string& l2, const std::string& l3, const std::string& below = "") {
  return "Some earlier output\n"
         "╭──────────────────────────────╮\n"
         "│ Do you want to run this?     │\n"
         "│ " + l1 + " │\n"
         "│ " + l2 + " │\n"
         "│ " + l3 + " │\n"
         "╰──────────────────────────────╯\n" +
         below +
         "  Enter to select · ↑↓ to navigate · Esc to cancel\n";
}

}  // namespace

TEST(PaneParser, FramedMenuWithSelector) {
  auto r = detect_pane_prompt_options_with_reason(menu("❯ 1. Yes", "2. Yes, and don't ask again", "3. " + kThird));
  EXPECT_EQ(r.reason, "active-prompt") << r.detail;
  ASSERT_EQ(r.options.size(), 3u);
  EXPECT_EQ(r.options[0], (PaneOption{"Yes", 1}));
  EXPECT_EQ(r.options[1], (PaneOption{"Yes, and don't ask again", 2}));
  EXPECT_EQ(r.options[2].label, kThird.substr(0, 37) + "…");
  EXPECT_EQ(r.detail, "selector-on='│ ❯ 1. Yes │' options=1.Yes, 2.Yes, and don't ask again, 3." + kThird.substr(0, 37) + "…");
}

TEST(PaneParser, ReasonsThatStopTheSearch) {
  EXPECT_EQ(detect_pane_prompt_options_with_reason(menu("1. Yes", "2. No", "3. Later")).reason, "no-active-selector");
  EXPECT_EQ(detect_pane_prompt_options_with_reason(menu("❯ 1. Yes", "2. No", "4. Later")).reason,
            "non-contiguous-numbering");
  EXPECT_EQ(detect_pane_prompt_options_with_reason("Question?\n❯ 1. Yes\n").reason, "too-few-options-1");
  EXPECT_EQ(detect_pane_prompt_options_with_reason(menu("❯ 1. Yes", "2. No", "3. Later", "Here is my answer\n")).reason,
            "substantive-line-below");
  EXPECT_EQ(detect_pane_prompt_options_with_reason(menu("❯ 1. Yes", "2. No", "3. Later", "  indented answer\n")).reason,
            "active-prompt");
  EXPECT_EQ(detect_pane_prompt_options_with_reason(
                menu("❯ 1. Yes", "2. No", "3. Later", "✻ Working (12s · esc to interrupt)\n"))
                .reason,
            "working-indicator");
  EXPECT_EQ(detect_pane_prompt_options_with_reason("1. First step\n2. Second step\n").reason, "no-active-selector");
  EXPECT_EQ(detect_pane_prompt_options_with_reason("\n\n  \n").reason, "no-option-lines-in-tail");
  EXPECT_EQ(detect_pane_prompt_options_with_reason("").reason, "empty-pane");
  // Only the last 25 lines are read.
  std::string tall = "Q?\n❯ 1. Yes\n2. No\n";
  for (int i = 0; i < 30; ++i) tall += "\n";
  EXPECT_EQ(detect_pane_prompt_options_with_reason(tall).reason, "no-option-lines-in-tail");
}

TEST(PaneParser, OptionLines) {
  using P = std::optional<std::pair<std::int64_t, std::string>>;
  EXPECT_EQ(parse_prompt_option_line("1. Yes"), P({1, "Yes"}));
  EXPECT_EQ(parse_prompt_option_line("❯ 2.Yes, and don't ask again"), P({2, "Yes, and don't ask again"}));
  EXPECT_EQ(parse_prompt_option_line("01. One"), P({1, "One"}));
  EXPECT_EQ(parse_prompt_option_line("│ > 3. No │"), P({3, "No"}));
  for (const char* bad : {"3 Yes", "10. Tenth", "0. Zero", ". x", "1.", "-1. x", "+. x", ">", "│"})
    EXPECT_EQ(parse_prompt_option_line(bad), std::nullopt) << bad;
  EXPECT_EQ(parse_prompt_option_line("1. " + std::string(40, 'a'))->second, std::string(40, 'a'));
  EXPECT_EQ(parse_prompt_option_line("1. " + std::string(41, 'a'))->second, std::string(37, 'a') + "…");
}

TEST(PaneParser, ChromeAndStatusLines) {
  for (const char* chrome :
       {"", "╭───╮", "│      │", "✻ Worked for 1m 12s · 3.4k tokens", "✻ Cooked for 45s", "5 tasks (2 done, 3 open)",
        "ctrl+r to expand", "⏵⏵ accept edits on (shift+tab to cycle)", "> ", "> Try \"refactor this\"", "✔ done",
        "… +3 lines", "? for shortcuts", "Bypass permissions on", "navigate"})
    EXPECT_TRUE(is_prompt_chrome_line(chrome)) << chrome;
  for (const char* content : {"✻ Worked for 12 seconds", "Here is the plan", "> do it", "1. Yes", "ctrl+r"})
    EXPECT_FALSE(is_prompt_chrome_line(content)) << content;
  EXPECT_TRUE(is_working_indicator("✻ Thinking… (3s · 120 tokens)"));
  EXPECT_TRUE(is_working_indicator("Crafting…"));
  EXPECT_FALSE(is_working_indicator("thinking about it"));
  EXPECT_EQ(leading_ws("│   x"), 3u);
  EXPECT_EQ(leading_ws("  x"), 2u);
  EXPECT_TRUE(has_active_selector("│ ❯ 1. Yes │"));
  EXPECT_FALSE(has_active_selector("  1. Yes"));
  EXPECT_TRUE(is_separator_only("── · ──"));
  EXPECT_EQ(join_collected({{1, "Yes"}, {2, "No"}}), "1.Yes, 2.No");
}

// Numbered lines the agent printed above the menu's box or section never
// join its options, and the search says where the menu's top option is.
TEST(PaneParser, TheOptionsAreTheMenuBlocksOwn) {
  struct Case {
    const char* what;
    std::string pane;
    std::string reason;
    std::size_t options;
    std::size_t top_option_line;
  } cases[] = {
      {"a list above a box",
       "Plan:\n1. Build\n2. Publish\n╭────────────╮\n│ ❯ 1. Yes   │\n│   2. No    │\n╰────────────╯\n", "active-prompt", 2,
       4},
      {"a list above a section under a rule", "1. Build\n2. Publish\n\n──────────\n ❯ 1. Yes\n   2. No\n",
       "active-prompt", 2, 4},
      {"a list beside a framed menu", "1. Build\n│ ❯ 1. Yes   │\n│   2. No    │\n", "active-prompt", 2, 1},
      // A menu scrolled to its later options: the list above must not
      // make up the first three.
      {"a list above a scrolled menu", "1. Build\n2. Test\n3. Publish\n──────────\n ❯ 4. Later\n   5. Never\n",
       "non-contiguous-numbering", 0, 0},
      {"a list above an unframed menu", "1. Build\n2. Publish\n❯ 1. Yes\n  2. No\n", "non-contiguous-numbering", 0,
       0},
      {"a question ends the menu", "x\nDo you want to?\n\n ❯ 1. Yes\n   2. No\n", "active-prompt", 2, 3},
  };
  for (const auto& c : cases) {
    const auto r = detect_pane_prompt_options_with_reason(c.pane);
    EXPECT_EQ(r.reason, c.reason) << c.what << ": " << r.detail;
    EXPECT_EQ(r.options.size(), c.options) << c.what;
    if (r.reason == "active-prompt") {
      EXPECT_EQ(r.top_option_line, c.top_option_line) << c.what;
    }
  }
}
