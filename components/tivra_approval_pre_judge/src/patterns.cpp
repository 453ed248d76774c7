#include "patterns.hpp"

namespace tivra_approval_pre_judge::patterns {

const std::deque<ScaryHint>& scary_hints() {
  static const std::deque<ScaryHint> rows = [] {
    struct Row {
      const char* pattern;
      const char* hint;
      std::initializer_list<std::string_view> needles;  // every match holds one of these
    };
    const Row table[] = {
        {R"(\bgit\s+(?:-[cC]\s+\S+\s+)*push\b[^\n]*(?:--force-with-lease|--force\b|--m(?:irror|irro|irr|ir|i)?\b|--pru(?:ne?)?\b|(?:^|\s)-f\b))",
         "force-overwrites a branch on the server", {"push"}},
        {R"(\brm\s+(?:[^\n]*\s)?-[A-Za-z]*r[A-Za-z]*f|\brm\s+(?:[^\n]*\s)?-[A-Za-z]*f[A-Za-z]*r)",
         "recursively force-deletes files", {"rm"}},
        {R"(\bgit\s+reset\s+(?:[^\n]*\s)?--hard\b)", "discards local changes or commits", {"--hard"}},
        {R"(\bgit\s+clean\s+(?:[^\n]*\s)?-[A-Za-z]*f)", "deletes files git is not tracking", {"clean"}},
        {R"((?:^|\s)(?:sudo|doas)\s)", "runs with administrator privileges", {"sudo", "doas"}},
        {R"(\bdd\s+[^\n]*\bof=)", "writes raw data over a device or file", {"of="}},
        {R"((?:\bcurl\b|\bwget\b)[^\n]*\|\s*(?:sudo\s+)?(?:sh|bash|zsh|python3?|ruby|perl|node)\b)",
         "runs code downloaded from the internet", {"curl", "wget"}},
        {R"(\bchmod\s+(?:[^\n]*\s)?-R\b|\bchown\s+(?:[^\n]*\s)?-R\b)",
         "changes permissions or ownership across many files", {"-R"}},
    };
    std::deque<ScaryHint> out;
    for (const auto& row : table) out.emplace_back(row.pattern, row.hint, row.needles);
    return out;
  }();
  return rows;
}

}  // namespace tivra_approval_pre_judge::patterns
