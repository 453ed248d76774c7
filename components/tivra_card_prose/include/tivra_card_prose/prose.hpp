#pragma once
// The four-text card prose record, the fixed "floor" texts cards are built
// from without any model, and the rules that tell real content from the
// system's own generic texts. Everything here is pure.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tivra_card_prose::prose {

struct CardProse {
  std::string headline;        // a few plain words naming the real-world effect or the decision
  std::string work_context;    // what the action means for the person
  std::string why_gated;       // why it waits for the person's answer
  std::string the_other_side;  // the balanced case for yes, or the tentative suggestion

  bool operator==(const CardProse&) const = default;
};

// Headline and work context of a permission card.
struct FloorContext {
  std::string headline;
  std::string work_context;
};

// Work context, why gated and other side of a decision (menu) card.
struct MenuProse {
  std::string work_context;
  std::string why_gated;
  std::string the_other_side;
};

inline constexpr std::string_view kRecommendationPrefix = "Claude's tentative suggestion — may be incomplete:";

// The three generic headlines the shippability rule refuses.
extern const std::vector<std::string_view> kGenericHeadlines;
// The four generic work contexts the shippability rule refuses.
extern const std::vector<std::string_view> kGenericWorkContexts;

// Trimmed, it is "Use " (exact case) and one word without a space.
bool is_raw_tool_name_title(std::string_view headline);
// False when either text is blank, the headline is a raw tool name or a
// generic headline, or the work context is a generic one (ASCII case ignored).
bool card_context_is_shippable(std::string_view headline, std::string_view work_context);
// A short action phrase for a tool name ("Run a step on your Mac for this task", ...).
// `file_place` says where the file a file tool names lies (tivra_vocab::file_place:
// "in this project", "in ~/.ssh"); empty when unknown or for other tools.
std::string tool_shaped_action(std::string_view tool_name, std::string_view file_place = {});
std::string capitalize_first(std::string_view text);
std::string decap_first(std::string_view text);

MenuProse menu_card_prose(std::string_view question);
CardProse native_prompt_prose(std::string_view question, const std::vector<std::string>& option_labels);

// `description` is the card's own headline or the tool's description;
// `action_label` is the risk classifier's action label (may be empty).
FloorContext deterministic_floor_context(std::string_view tool_name, std::string_view description,
                                         std::string_view action_label, std::string_view file_place = {});
// `reversibility` is the risk classifier's reversibility sentence.
std::string deterministic_other_side(std::string_view reversibility);

// The honest fallback when no written card passed the grader.
CardProse substantive_fallback_prose(std::string_view action, std::string_view tool_name, std::string_view detail,
                                     std::string_view file_place = {});

// Options that grant a standing permission are shown only when the prompt
// itself talks about one.
bool option_is_presentable(std::string_view option_label, std::string_view prompt_text);

// The irreversible / reversible phrases the fallbacks look for in a
// lower-cased detail or stakes text.
bool mentions_irreversible(std::string_view lower_text);

}  // namespace tivra_card_prose::prose
