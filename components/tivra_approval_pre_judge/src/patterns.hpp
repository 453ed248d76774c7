#pragma once
// The pre-judge's fixed patterns, compiled once on first use.
#include <deque>
#include <string>

#include "pattern.hpp"

namespace tivra_approval_pre_judge::patterns {

struct ScaryHint {
  ScaryHint(const char* p, const char* h) : pattern(p), hint(h) {}
  Pattern pattern;
  std::string hint;
};

const std::deque<ScaryHint>& scary_hints();
const Pattern& git_push();
const Pattern& force_flag();
const Pattern& git_merge();
const Pattern& gh_pr_merge();

}  // namespace tivra_approval_pre_judge::patterns
