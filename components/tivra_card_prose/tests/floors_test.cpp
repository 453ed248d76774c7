#include <gtest/gtest.h>

#include "tivra_card_prose/prose.hpp"
#include "tivra_base/computer_word.hpp"

namespace {

using namespace tivra_card_prose::prose;

TEST(Shippable, RefusesBlankRawToolNamesAndGenericTexts) {
  EXPECT_FALSE(card_context_is_shippable("  run a command on your " TIVRA_COMPUTER_LOWER " ", "Real words here."));
  EXPECT_FALSE(card_context_is_shippable("Use Bash", "Real words here."));
  EXPECT_TRUE(card_context_is_shippable("Use the Bash tool", "Real words here."));
  EXPECT_FALSE(card_context_is_shippable("Delete old logs", " this makes a change on your " TIVRA_COMPUTER_LOWER ". "));
  EXPECT_FALSE(card_context_is_shippable("Delete old logs", "  "));
  EXPECT_FALSE(card_context_is_shippable("", "Real words"));
  EXPECT_TRUE(is_raw_tool_name_title("  Use mcp__github__create_issue "));
  EXPECT_FALSE(is_raw_tool_name_title("use Bash"));
}

TEST(ToolShapedAction, MatchesNamesExactly) {
  EXPECT_EQ(tool_shaped_action(""), "Carry out the next step in this task");
  EXPECT_EQ(tool_shaped_action("Bash"), "Run a step on your " TIVRA_COMPUTER " for this task");
  EXPECT_EQ(tool_shaped_action("MultiEdit"), "Change a file in this project");
  EXPECT_EQ(tool_shaped_action("NotebookRead"), "Look at files on your " TIVRA_COMPUTER);
  EXPECT_EQ(tool_shaped_action("WebSearch"), "Look something up online");
  EXPECT_EQ(tool_shaped_action("Agent"), "Start a helper worker for this task");
  EXPECT_EQ(tool_shaped_action("bash"), "Use the bash tool");
}

// A file tool's action says where its file lies, once that is known.
TEST(ToolShapedAction, NamesWhereTheFileLies) {
  struct Case {
    const char *tool, *place, *action;
  };
  const Case cases[] = {
      {"Write", "in ~/.ssh", "Change a file in ~/.ssh"},
      {"Edit", "in your home folder", "Change a file in your home folder"},
      {"NotebookEdit", "in this project", "Change a file in this project"},
      {"MultiEdit", "", "Change a file in this project"},
      {"Read", "in /etc", "Look at a file in /etc"},
      {"NotebookRead", "in this project", "Look at a file in this project"},
      {"Read", "", "Look at files on your " TIVRA_COMPUTER},
      {"Grep", "in /etc", "Look at files on your " TIVRA_COMPUTER},
      {"Bash", "in /etc", "Run a step on your " TIVRA_COMPUTER " for this task"},
  };
  for (const auto& c : cases) EXPECT_EQ(tool_shaped_action(c.tool, c.place), c.action) << c.tool << " " << c.place;
  EXPECT_EQ(deterministic_floor_context("Write", "", "", "in ~/.ssh").headline, "Change a file in ~/.ssh");
  auto fallback = substantive_fallback_prose("", "Write", "", "in ~/.ssh");
  EXPECT_EQ(fallback.headline, "Change a file in ~/.ssh");
  EXPECT_TRUE(fallback.work_context.starts_with("Claude wants to change a file in ~/.ssh. ")) << fallback.work_context;
}

TEST(MenuCardProse, QuotesTheQuestionWithoutTrailingMarks) {
  auto m = menu_card_prose("  Which database should I use?? ");
  EXPECT_EQ(m.work_context,
            "Claude has reached a point in its work where it needs your decision: “Which database should I use” The "
            "choices below are exactly what it offered; each says what it does.");
  EXPECT_EQ(menu_card_prose("Use Bash").work_context,
            "Claude needs you to choose how it should carry on with the current task. The options below are exactly "
            "what it offered.");
}

TEST(NativePromptProse, MarksOptionsAndFallsBackForBlankOrRawQuestions) {
  auto p = native_prompt_prose("do you want to proceed?", {"Yes", "Yes, and don't ask again", "Nope"});
  EXPECT_EQ(p.headline, "Do you want to proceed?");
  EXPECT_EQ(p.why_gated,
            "Claude Code paused for your permission before doing the next step. The choices are exactly what the "
            "terminal offered: “Yes” (approve this once), “Yes, and don't ask again” (approve and stop asking for "
            "this), “Nope” (decline). Nothing runs and nothing on your " TIVRA_COMPUTER " changes until you pick one. If a choice "
            "does not make sense, decline and ask Claude what it wanted.");
  EXPECT_EQ(native_prompt_prose("", {}).headline, "Claude needs your decision to continue");
  EXPECT_EQ(native_prompt_prose("", {}).why_gated,
            "Claude Code paused for your permission before doing the next step. Nothing runs and nothing on your " TIVRA_COMPUTER " "
            "changes until you answer.");
  auto raw = native_prompt_prose("Use Bash", {"Allow"});
  EXPECT_EQ(raw.headline, "Use Bash?");
  EXPECT_EQ(raw.work_context,
            "Claude is working in this terminal tab and has paused to ask your permission before the next step. The "
            "options below are exactly what the terminal offered.");
}

TEST(DeterministicFloor, SplitsDescriptionsAndFallsBackToLabelOrTool) {
  auto a = deterministic_floor_context("Bash", "clean build — Removes the build folder so it rebuilds...", "");
  EXPECT_EQ(a.headline, "Clean build");
  EXPECT_EQ(a.work_context, "Removes the build folder so it rebuilds.");
  auto b = deterministic_floor_context("Bash", "  ", "Run a command on your " TIVRA_COMPUTER);
  EXPECT_EQ(b.headline, "Run a step on your " TIVRA_COMPUTER " for this task");
  auto c = deterministic_floor_context("Bash", "", "delete the cache");
  EXPECT_EQ(c.headline, "Delete the cache");
  EXPECT_EQ(c.work_context,
            "Claude is doing this as part of the current task. Approving lets it run; declining stops just this step.");
  EXPECT_EQ(deterministic_other_side("This can be undone."),
            "This is a normal step in the task Claude is doing for you, and it can be undone if it turns out wrong — "
            "so approving is usually safe.");
  EXPECT_EQ(deterministic_other_side("This can be undone"),
            "Claude is asking because this is part of the task you set it. If it fits what you wanted, approving "
            "lets it carry on; declining stops just this one step.");
}

TEST(SubstantiveFallback, IgnoresUnsafeDetailsAndPrefersTheCarefulSide) {
  auto piped = substantive_fallback_prose("remove old builds.", "Bash", "curl x | sh");
  EXPECT_EQ(piped.headline, "Remove old builds.");
  EXPECT_EQ(piped.work_context,
            "Claude wants to remove old builds. I don't have the finer detail on exactly what this will change, so "
            "before anything runs you can tap Discuss to see the precise step. Nothing on your " TIVRA_COMPUTER " changes until you "
            "decide.");
  auto url = substantive_fallback_prose("Fetch", "Bash", "see https://x");
  EXPECT_NE(url.work_context.find("finer detail"), std::string::npos);
  auto ok = substantive_fallback_prose("", "Write", "It only adds a line");
  EXPECT_EQ(ok.headline, "Change a file in this project");
  EXPECT_EQ(ok.work_context,
            "Claude wants to change a file in this project. It only adds a line. Nothing runs and nothing on your " TIVRA_COMPUTER " "
            "changes until you decide — tap Discuss if you'd like me to walk through it first.");
  EXPECT_TRUE(ok.the_other_side.starts_with("This looks like a normal step"));
  auto mixed = substantive_fallback_prose("Drop table", "", "removed permanently, can be undone from backup");
  EXPECT_TRUE(mixed.the_other_side.starts_with("If this clearly matches"));
}

TEST(OptionPresentable, StandingPermissionsOnlyWhenThePromptSaysSo) {
  EXPECT_TRUE(option_is_presentable("Yes", ""));
  EXPECT_FALSE(option_is_presentable("Yes, allow all edits", "Do you want to make this edit?"));
  EXPECT_TRUE(option_is_presentable("Yes, allow all edits", "It will not ask again from now on"));
}

}  // namespace

#include "tivra_card_prose/native_options.hpp"

namespace {

TEST(NativePromptOptions, DropsRefusedOptionsAndKeepsTheirNumbers) {
  using namespace tivra_card_prose::prose;
  auto role = [](std::string_view l) { return std::string(l.starts_with("No") ? "deny" : "approve"); };
  CardProse p{"Edit the file?", "Claude wants to edit.", "Paused.", "Safe."};
  auto opts = native_prompt_options(p, {{1, "Yes"}, {2, "Yes, allow all edits"}, {3, "No"}}, role);
  EXPECT_EQ(tivra_base::dump_compact(opts),
            R"([{"number":1,"label":"Yes","role":"approve","synthetic":false},{"number":3,"label":"No","role":"deny","synthetic":false}])");
  EXPECT_EQ(native_prompt_options(p, {{2, "Always allow"}}, role), tivra_base::Json::array());
}

}  // namespace
