#include "tivra_classifier/git_push_words.hpp"

#include <algorithm>
#include <array>

namespace tivra_classifier {

namespace {

enum class PushEffect { None, Force, Lease, IfIncludes, Mirror, Prune, AllBranches, Tags, Delete, RunsProgram, Repo };

struct PushOption {
  std::string_view name;
  PushEffect effect;
  bool takes_argument;  // an argument in the next word when not given with "="
};

// git push's long options; git takes any unique abbreviation of them.
constexpr std::array<PushOption, 29> kPushOptions{{
    {"all", PushEffect::AllBranches, false},   {"branches", PushEffect::AllBranches, false},
    {"mirror", PushEffect::Mirror, false},     {"tags", PushEffect::Tags, false},
    {"delete", PushEffect::Delete, false},     {"prune", PushEffect::Prune, false},
    {"force", PushEffect::Force, false},       {"force-with-lease", PushEffect::Lease, false},
    {"force-if-includes", PushEffect::IfIncludes, false},
    {"receive-pack", PushEffect::RunsProgram, true},
    {"exec", PushEffect::RunsProgram, true},   {"repo", PushEffect::Repo, true},
    {"push-option", PushEffect::None, true},   {"recurse-submodules", PushEffect::None, true},
    {"dry-run", PushEffect::None, false},      {"porcelain", PushEffect::None, false},
    {"follow-tags", PushEffect::None, false},  {"signed", PushEffect::None, false},
    {"atomic", PushEffect::None, false},       {"thin", PushEffect::None, false},
    {"verbose", PushEffect::None, false},      {"quiet", PushEffect::None, false},
    {"progress", PushEffect::None, false},     {"verify", PushEffect::None, false},
    {"no-verify", PushEffect::None, false},    {"set-upstream", PushEffect::None, false},
    {"ipv4", PushEffect::None, false},         {"ipv6", PushEffect::None, false},
    {"no-thin", PushEffect::None, false},
}};

// The options a long option word may stand for: the one it names exactly,
// else every option it abbreviates. git refuses an ambiguous abbreviation;
// reading it as all its meanings keeps the stricter one.
std::vector<const PushOption*> push_options_named(std::string_view name) {
  std::vector<const PushOption*> found;
  for (const auto& option : kPushOptions) {
    if (option.name == name) return {&option};
    if (!name.empty() && option.name.starts_with(name)) found.push_back(&option);
  }
  return found;
}

// Applies one long option word; true when its argument is the next word.
bool apply_long_push_option(PushWords& push, std::string_view word) {
  const auto eq = word.find('=');
  const std::string_view name = word.substr(2, eq == std::string_view::npos ? std::string_view::npos : eq - 2);
  const bool has_value = eq != std::string_view::npos;
  if (name.starts_with("no-") && push_options_named(name).empty()) return false;  // a negated option
  bool next_word_is_argument = false;
  for (const PushOption* option : push_options_named(name)) {
    switch (option->effect) {
      case PushEffect::Force: push.force = true; break;
      case PushEffect::Lease:
        // Only the whole word is a lease; an abbreviation of it is read as a force.
        if (name != option->name) push.force = true;
        else if (has_value) push.lease_with_value = true;
        else push.lease = true;
        break;
      case PushEffect::IfIncludes: push.if_includes = true; break;
      case PushEffect::Mirror: push.mirror = true; break;
      case PushEffect::Prune: push.prune = true; break;
      case PushEffect::AllBranches: push.all_branches = true; break;
      case PushEffect::Tags: push.tags = true; break;
      case PushEffect::Delete: push.deletes = true; break;
      case PushEffect::RunsProgram: push.runs_program = true; break;
      case PushEffect::Repo:
        // "--repo=<repository>"; a value in the next word is set by the caller.
        push.repo_option = has_value ? std::string(word.substr(eq + 1)) : std::string();
        break;
      case PushEffect::None: break;
    }
    if (option->takes_argument && !has_value) next_word_is_argument = true;
  }
  return next_word_is_argument;
}

bool names_the_repo_option(std::string_view word) {
  const auto options = push_options_named(word.substr(2, word.find('=') - 2));
  return std::any_of(options.begin(), options.end(), [](const PushOption* o) { return o->effect == PushEffect::Repo; });
}

}  // namespace

PushWords read_push_words(std::span<const std::string> words) {
  PushWords push;
  bool options_done = false;
  for (std::size_t i = 0; i < words.size(); ++i) {
    const std::string& a = words[i];
    if (!options_done && a == "--") {
      options_done = true;
    } else if (!options_done && a.starts_with("--")) {
      if (apply_long_push_option(push, a) && i + 1 < words.size()) {
        ++i;
        // "--repo <repository>": the value is the next word.
        if (a.find('=') == std::string::npos && names_the_repo_option(a)) push.repo_option = words[i];
      }
    } else if (!options_done && a.size() >= 2 && a[0] == '-') {
      // A cluster of short options: -d deletes, -f forces; -o takes the
      // rest of the word, or the next word, as its value.
      for (std::size_t c = 1; c < a.size(); ++c) {
        if (a[c] == 'f') push.force = true;
        if (a[c] == 'd') push.deletes = true;
        if (a[c] == 'o') {
          if (c + 1 == a.size()) ++i;
          break;
        }
      }
    } else {
      if (!push.remote) push.remote = a;
      else push.refspecs.push_back(a);
      push.operands.push_back(i);
    }
  }
  return push;
}

bool destination_covers_branch(std::string_view destination, std::string_view name) {
  const auto star = destination.find('*');
  if (star == std::string_view::npos) return false;
  const std::string_view before = destination.substr(0, star);
  const std::string_view after = destination.substr(star + 1);
  auto matches = [&](std::string_view ref) {
    return ref.size() >= before.size() + after.size() && ref.starts_with(before) && ref.ends_with(after);
  };
  return matches(std::string("refs/heads/") + std::string(name)) || matches(name);
}

}  // namespace tivra_classifier
