#pragma once
// Finding the agent's own permission menu (a question, numbered choices,
// the selector on one of them) in the visible text of a tmux pane. Pure
// functions of their text; conservative: a menu counts only when it is the
// last substantive thing in the pane, numbered 1..n, with the selector.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace rpc_engine::pane_parser {

struct PaneOption {
  std::string label;
  std::int64_t number = 0;
  bool operator==(const PaneOption&) const = default;
};

struct PromptSearch {
  std::vector<PaneOption> options;  // empty unless reason is "active-prompt"
  std::string reason;
  std::string detail;
  // With the menu: which line of the pane text (counted from 0, split at
  // line feeds) holds its top option, where its block's own text begins.
  std::size_t top_option_line = 0;
};

PromptSearch detect_pane_prompt_options_with_reason(std::string_view pane_text);
std::optional<std::pair<std::int64_t, std::string>> parse_prompt_option_line(std::string_view line);
bool is_prompt_chrome_line(std::string_view line);
// The menu's block is the box or section it is drawn in. A frame's top or
// bottom edge, or a rule across the pane, bounds it (also one drawn inside
// an outer frame); a menu in a frame has every row of its block framed.
bool is_block_edge(std::string_view line);
bool is_framed_row(std::string_view line);
bool is_working_indicator(std::string_view line);
bool has_active_selector(std::string_view line);
std::size_t leading_ws(std::string_view line);
bool is_separator_only(std::string_view trimmed_line);
bool matches_tasks_header(std::string_view text);
bool matches_turn_summary(std::string_view text);
std::string join_collected(const std::vector<std::pair<std::int64_t, std::string>>& collected);

}  // namespace rpc_engine::pane_parser
