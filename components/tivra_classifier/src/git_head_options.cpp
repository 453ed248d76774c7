#include "tivra_classifier/git_head_options.hpp"

#include <algorithm>
#include <array>

namespace tivra_classifier {

namespace {

using Value = GitHeadValue;
using Effect = GitHeadEffect;

// In the order they are matched: "--exec-path=" sets the folder before any
// other word that begins "--exec-path" prints it.
constexpr std::array<GitHeadOption, 33> kGitHeadOptions{{
    {"-C", Value::Next, Effect::MovesFolder},
    {"-c", Value::Next, Effect::SetsConfig},
    {"--config-env", Value::NextOrEquals, Effect::SetsConfigFromEnv},
    {"--git-dir", Value::NextOrEquals, Effect::NamesRepository},
    {"--work-tree", Value::NextOrEquals, Effect::NamesWorkTree},
    {"--bare", Value::None, Effect::Bare},
    {"--namespace", Value::NextOrEquals, Effect::ReadsOther},
    {"--super-prefix", Value::NextOrEquals, Effect::ReadsOther},  // git before 2.41
    {"--attr-source", Value::NextOrEquals, Effect::ReadsOther},   // git 2.40 on
    {"--shallow-file", Value::Next, Effect::ReadsOther},
    {"--no-replace-objects", Value::None, Effect::ReadsOther},
    {"--no-lazy-fetch", Value::None, Effect::ReadsOther},  // git 2.44 on
    {"-p", Value::None, Effect::Paginates},
    {"--paginate", Value::None, Effect::Paginates},
    {"-P", Value::None, Effect::NoPager},
    {"--no-pager", Value::None, Effect::NoPager},
    {"--no-optional-locks", Value::None, Effect::Quiet},
    {"--no-advice", Value::None, Effect::Quiet},  // git 2.46 on
    {"--literal-pathspecs", Value::None, Effect::Pathspecs},
    {"--no-literal-pathspecs", Value::None, Effect::Pathspecs},
    {"--glob-pathspecs", Value::None, Effect::Pathspecs},
    {"--noglob-pathspecs", Value::None, Effect::Pathspecs},
    {"--icase-pathspecs", Value::None, Effect::Pathspecs},
    {"--exec-path", Value::Equals, Effect::SetsExecPath},
    {"--exec-path", Value::None, Effect::Ends, {}, true},
    {"--html-path", Value::None, Effect::Ends},
    {"--man-path", Value::None, Effect::Ends},
    {"--info-path", Value::None, Effect::Ends},
    {"--list-cmds", Value::Equals, Effect::Ends},
    {"--help", Value::None, Effect::Command, "help"},
    {"-h", Value::None, Effect::Command, "help"},
    {"--version", Value::None, Effect::Command, "version"},
    {"-v", Value::None, Effect::Command, "version"},
}};

bool glued_to(std::string_view word, std::string_view name) {
  return word.size() > name.size() && word.starts_with(name) && word[name.size()] == '=';
}

bool sets_something(Effect effect) {
  return effect == Effect::SetsConfig || effect == Effect::SetsConfigFromEnv || effect == Effect::SetsExecPath;
}

// The head of the `count` words whose text `text(k)` gives, `at` the git word.
template <class Text>
GitHead read_head_of(std::size_t count, std::size_t at, Text text) {
  GitHead head;
  std::size_t k = at + 1;
  for (; k < count; ++k) {
    const std::string_view word = text(k);
    if (!word.starts_with("-")) break;
    const GitHeadMatch match = match_git_head_option(word);
    GitHeadWord seen{k, match.option, match.glued};
    if (!match.option) {
      head.refused = true;
      head.options.push_back(seen);
      continue;
    }
    const Effect effect = match.option->effect;
    if (effect == Effect::Command) {
      head.subcommand = k;
      head.command = match.option->command;
      return head;
    }
    if (match.takes_next) {
      if (k + 1 < count) seen.value = text(++k);
      else head.refused = true;
    }
    head.configured = head.configured || sets_something(effect);
    head.options.push_back(seen);
    if (effect == Effect::Ends) {
      head.ends = true;
      head.subcommand = count;
      return head;
    }
  }
  head.subcommand = std::min(k, count);
  if (head.subcommand < count) head.command = text(head.subcommand);
  return head;
}

}  // namespace

std::span<const GitHeadOption> git_head_options() { return kGitHeadOptions; }

GitHeadMatch match_git_head_option(std::string_view word) {
  for (const GitHeadOption& o : kGitHeadOptions) {
    if (o.prefix) {
      if (word.starts_with(o.name)) return {&o, std::nullopt, false};
      continue;
    }
    const bool exact = word == o.name;
    switch (o.value) {
      case Value::None:
        if (exact) return {&o, std::nullopt, false};
        break;
      case Value::Next:
        if (exact) return {&o, std::nullopt, true};
        break;
      case Value::NextOrEquals:
        if (exact) return {&o, std::nullopt, true};
        [[fallthrough]];
      case Value::Equals:
        if (glued_to(word, o.name)) return {&o, word.substr(o.name.size() + 1), false};
        break;
    }
  }
  return {};
}

bool GitHead::has(GitHeadEffect effect) const {
  return std::any_of(options.begin(), options.end(),
                     [&](const GitHeadWord& o) { return o.option && o.option->effect == effect; });
}

std::vector<std::string_view> GitHead::values(GitHeadEffect effect) const {
  std::vector<std::string_view> out;
  for (const GitHeadWord& o : options) {
    if (o.option && o.option->effect == effect && o.value) out.push_back(*o.value);
  }
  return out;
}

std::vector<std::string_view> GitHead::folders() const {
  std::vector<std::string_view> out;
  for (const GitHeadWord& o : options) {
    if (!o.option || !o.value) continue;
    const Effect effect = o.option->effect;
    if (effect == Effect::MovesFolder || effect == Effect::NamesRepository || effect == Effect::NamesWorkTree)
      out.push_back(*o.value);
  }
  return out;
}

GitHead read_git_head(std::span<const std::string> words, std::size_t at) {
  return read_head_of(words.size(), at, [&](std::size_t k) { return std::string_view(words[k]); });
}

GitHead read_git_head(std::span<const ShellWord> words, std::size_t at) {
  return read_head_of(words.size(), at, [&](std::size_t k) { return std::string_view(words[k].text); });
}

const std::string& git_head_options_pattern() {
  static const std::string pattern = [] {
    std::string taking_next, ending;
    for (const GitHeadOption& o : kGitHeadOptions) {
      if (o.value == Value::Next || o.value == Value::NextOrEquals) {
        (taking_next += taking_next.empty() ? "" : "|") += o.name;
      } else if (o.effect == Effect::Ends || o.effect == Effect::Command) {
        (ending += ending.empty() ? "" : "|") += o.name;
        ending += o.prefix ? "(?!=)" : o.value == Value::Equals ? "=" : R"((?:\s|$))";
      }
    }
    return "(?:(?:" + taking_next + R"()\s+\S+\s+|(?!(?:)" + taking_next + R"()\s|)" + ending + R"()-\S+\s+)*)";
  }();
  return pattern;
}

}  // namespace tivra_classifier
