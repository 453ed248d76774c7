#pragma once
// The pre-judge's fixed patterns, compiled once on first use.
#include <deque>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pattern.hpp"

namespace tivra_approval_pre_judge::patterns {

struct ScaryHint {
  ScaryHint(std::string p, const char* h, std::initializer_list<std::string_view> words)
      : pattern(std::move(p)), hint(h), needles(words) {}
  // Whether the row can match at all: one of its needles is in the text. A
  // plain substring search spares the pattern a pass over a long command.
  bool may_match(std::string_view text) const {
    for (std::string_view n : needles) {
      if (text.find(n) != std::string_view::npos) return true;
    }
    return false;
  }
  Pattern pattern;
  std::string hint;
  std::vector<std::string_view> needles;
};

const std::deque<ScaryHint>& scary_hints();

}  // namespace tivra_approval_pre_judge::patterns
