#include "push_reading.hpp"

#include <string_view>
#include <vector>

#include "patterns.hpp"
#include "tivra_base/utf8.hpp"

namespace tivra_approval_pre_judge {

namespace {

using Words = std::vector<std::string_view>;

// The command is split into words once; every reading below looks at those
// words (or at the ones after "push") rather than decoding the text again.
Words words_of(std::string_view text) { return tivra_base::utf8::split_whitespace(text); }

// "--prune" with git's unique abbreviations ("--pru", "--prun"): deletes
// every server branch the refspecs do not name.
bool is_prune_word(std::string_view w) {
  return w.size() >= 5 && std::string_view("--prune").starts_with(w);
}

// git takes any unique abbreviation of a long option: "--mir" is "--mirror"
// and "--del" is "--delete" ("--d" is ambiguous with "--dry-run").
bool abbreviates(std::string_view w, std::string_view option, std::size_t shortest) {
  return w.size() >= shortest && option.starts_with(w);
}

// "--mirror" overwrites and deletes every ref on the server, "--prune"
// deletes server branches: both count as a force push.
bool is_force_word(std::string_view w) {
  if (w == "-f" || w == "--force" || abbreviates(w, "--mirror", 3) || is_prune_word(w)) return true;
  return w.size() >= 2 && w[0] == '-' && w[1] != '-' && w.find('f') != std::string_view::npos;
}

// The text after the first "push", up to the first line feed, "&", ";" or "|".
std::string_view after_push(std::string_view command) {
  auto at = command.find("push");
  if (at == std::string_view::npos) return {};
  std::string_view rest = command.substr(at + 4);
  auto end = rest.find_first_of("\n&;|");
  if (end != std::string_view::npos) rest = rest.substr(0, end);
  return rest;
}

std::optional<PushForce> lease_only_test(std::string_view command, const Words& words) {
  static constexpr std::string_view kSpecial = "\"'\\`$;|&<>(){}[]*?\n";
  if (command.find_first_of(kSpecial) != std::string_view::npos) return std::nullopt;
  bool lease = false, force_word = false, lease_with_value = false;
  for (std::string_view w : words) {
    if (w == "--force-with-lease") lease = true;
    else if (w.starts_with("--force-with-lease=")) lease_with_value = true;
    else if (is_force_word(w)) force_word = true;
  }
  if (lease && !force_word && !lease_with_value) return PushForce::LeaseOnly;
  return std::nullopt;
}

PushForce read_force(const std::string& command, const Words& words, const Words& after) {
  if (auto lease = lease_only_test(command, words)) return *lease;
  if (patterns::force_flag().search(command)) return PushForce::Force;
  for (std::string_view w : after)
    if (w.starts_with("+") || is_force_word(w)) return PushForce::Force;
  return PushForce::Plain;
}

bool reads_delete(const Words& words) {
  for (std::string_view w : words)
    if (w == "-d" || abbreviates(w, "--delete", 4) || (w.size() >= 2 && w[0] == ':')) return true;
  return false;
}

std::optional<std::string> read_target(const Words& after) {
  // Options may stand anywhere ("git push -f origin main"): the remote and
  // the refspec are the first two words that are not options.
  Words words;
  for (std::string_view w : after)
    if (!w.starts_with("-")) words.push_back(w);
  if (words.size() < 2) return std::nullopt;
  std::string_view ref = words[1];
  while (!ref.empty() && ref.front() == '+') ref.remove_prefix(1);
  std::string target;
  if (auto colon = ref.find(':'); colon != std::string_view::npos) {
    auto rest = ref.substr(colon + 1);
    target = std::string(rest.empty() ? ref.substr(0, colon) : rest);
  } else {
    target = std::string(ref);
  }
  if (target.empty()) return std::nullopt;
  return tivra_base::utf8::is_valid(target) ? target : tivra_base::utf8::lossy_decode(target);
}

}  // namespace

PushReading read_push(const std::string& command) {
  const Words words = words_of(command);
  const Words after = words_of(after_push(command));
  return PushReading{read_force(command, words, after), reads_delete(words), read_target(after)};
}

}  // namespace tivra_approval_pre_judge
