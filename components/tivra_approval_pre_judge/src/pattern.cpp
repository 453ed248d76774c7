#define PCRE2_CODE_UNIT_WIDTH 8
#include "pattern.hpp"

#include <pcre2.h>

#include <cstdlib>
#include <utility>

#include "tivra_base/log.hpp"
#include "tivra_regex/regex.hpp"

namespace tivra_approval_pre_judge {

namespace {
constexpr uint32_t kMatchLimit = 1'000'000;
}

Pattern::Pattern(std::string pattern) : pattern_(std::move(pattern)), words_(tivra_regex::required_words(pattern_)) {}

Pattern::~Pattern() { pcre2_code_free(code_); }

const pcre2_real_code_8* Pattern::code() const {
  std::call_once(once_, [this] {
    int error = 0;
    PCRE2_SIZE offset = 0;
    code_ = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern_.data()), pattern_.size(),
                          PCRE2_UTF | PCRE2_UCP | PCRE2_MATCH_INVALID_UTF, &error, &offset, nullptr);
    if (!code_) {
      // The patterns are fixed texts of this program: a failure is a defect.
      tivra_base::logf("[pre-judge] pattern failed to compile at {}: {}", offset, pattern_);
      std::abort();
    }
  });
  return code_;
}

bool Pattern::search(std::string_view subject) const {
  if (!words_.may_match(subject)) return false;
  const pcre2_code* compiled = code();
  pcre2_match_data* data = pcre2_match_data_create_from_pattern(compiled, nullptr);
  pcre2_match_context* context = pcre2_match_context_create(nullptr);
  if (!data || !context) {
    pcre2_match_data_free(data);
    pcre2_match_context_free(context);
    return false;
  }
  pcre2_set_match_limit(context, kMatchLimit);
  int rc = pcre2_match(compiled, reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(), 0, 0, data, context);
  pcre2_match_data_free(data);
  pcre2_match_context_free(context);
  return rc >= 0;
}

}  // namespace tivra_approval_pre_judge
