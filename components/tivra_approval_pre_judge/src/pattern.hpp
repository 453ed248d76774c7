#pragma once
// A compiled PCRE2 pattern (UTF, Unicode properties, invalid UTF-8 in the
// subject tolerated) searched with a bounded match limit.
#include <string_view>

struct pcre2_real_code_8;

namespace tivra_approval_pre_judge {

class Pattern {
 public:
  explicit Pattern(const char* pattern);
  ~Pattern();
  Pattern(const Pattern&) = delete;
  Pattern& operator=(const Pattern&) = delete;
  // True when the pattern matches anywhere in `subject`.
  bool search(std::string_view subject) const;

 private:
  pcre2_real_code_8* code_ = nullptr;
};

}  // namespace tivra_approval_pre_judge
