#pragma once
// A PCRE2 pattern (UTF, Unicode properties, invalid UTF-8 in the subject
// tolerated) searched with a bounded match limit. A text without any of
// the pattern's required words (tivra_regex::required_words) is no match
// at once; the pattern is compiled on its first real search, so a routine
// command never pays for the patterns it cannot match.
#include <mutex>
#include <string>
#include <string_view>

#include "tivra_regex/regex.hpp"

struct pcre2_real_code_8;

namespace tivra_approval_pre_judge {

class Pattern {
 public:
  explicit Pattern(std::string pattern);
  ~Pattern();
  Pattern(const Pattern&) = delete;
  Pattern& operator=(const Pattern&) = delete;
  // True when the pattern matches anywhere in `subject`.
  bool search(std::string_view subject) const;

 private:
  const pcre2_real_code_8* code() const;

  std::string pattern_;
  tivra_regex::RequiredWords words_;
  mutable std::once_flag once_;
  mutable pcre2_real_code_8* code_ = nullptr;
};

}  // namespace tivra_approval_pre_judge
