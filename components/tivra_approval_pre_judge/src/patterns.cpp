#include "patterns.hpp"

#include "tivra_classifier/git_head_options.hpp"

namespace tivra_approval_pre_judge::patterns {

const std::deque<ScaryHint>& scary_hints() {
  static const std::deque<ScaryHint> rows = [] {
    // Each row reads "a program, then somewhere later on the same line a
    // word": once that word is missing after the first such program of a
    // line, it is missing after every later one too. "(*SKIP)(*FAIL)" says
    // so to the engine, which then goes on at the next line instead of
    // searching the rest of this line again from every later program: a
    // long line costs one pass, not one pass per command.
    struct Row {
      std::string pattern;
      const char* hint;
      std::initializer_list<std::string_view> needles;  // every match holds one of these
    };
    const Row table[] = {
        {R"(\bgit\s+)" + tivra_classifier::git_head_options_pattern() + R"(push\b(?:[^\n]*(?:--force-with-lease|--force\b|--m(?:irror|irro|irr|ir|i)?\b|--pru(?:ne?)?\b|(?:^|\s)-f\b))"
         R"(|[^\n]*+(*SKIP)(*FAIL)))",
         "force-overwrites a branch on the server", {"push"}},
        {R"(\brm\s+(?:(?:[^\n]*\s)?-(?:[A-Za-z]*r[A-Za-z]*f|[A-Za-z]*f[A-Za-z]*r)|[^\n]*+(*SKIP)(*FAIL)))",
         "recursively force-deletes files", {"rm"}},
        {R"(\bgit\s+reset\s+(?:(?:[^\n]*\s)?--hard\b|[^\n]*+(*SKIP)(*FAIL)))", "discards local changes or commits",
         {"--hard"}},
        {R"(\bgit\s+clean\s+(?:(?:[^\n]*\s)?-[A-Za-z]*f|[^\n]*+(*SKIP)(*FAIL)))", "deletes files git is not tracking",
         {"clean"}},
        {R"((?:^|\s)(?:sudo|doas)\s)", "runs with administrator privileges", {"sudo", "doas"}},
        {R"(\bdd\s+(?:[^\n]*\bof=|[^\n]*+(*SKIP)(*FAIL)))", "writes raw data over a device or file", {"of="}},
        {R"((?:\bcurl\b|\bwget\b)(?:[^\n]*\|\s*(?:sudo\s+)?(?:sh|bash|zsh|python3?|ruby|perl|node)\b)"
         R"(|[^\n]*+(*SKIP)(*FAIL)))",
         "runs code downloaded from the internet", {"curl", "wget"}},
        {R"(\b(?:chmod|chown)\s+(?:(?:[^\n]*\s)?-R\b|[^\n]*+(*SKIP)(*FAIL)))",
         "changes permissions or ownership across many files", {"-R"}},
    };
    std::deque<ScaryHint> out;
    for (const auto& row : table) out.emplace_back(row.pattern, row.hint, row.needles);
    return out;
  }();
  return rows;
}

}  // namespace tivra_approval_pre_judge::patterns
