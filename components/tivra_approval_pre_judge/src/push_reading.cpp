#include "push_reading.hpp"

#include <string_view>
#include <vector>

#include "patterns.hpp"
#include "tivra_base/utf8.hpp"

namespace tivra_approval_pre_judge {

namespace {

std::vector<std::string> words_of(std::string_view text) {
  std::vector<std::string> words;
  auto cps = tivra_base::utf8::to_code_points(text);
  std::string current;
  for (char32_t cp : cps) {
    if (tivra_base::utf8::is_whitespace(cp)) {
      if (!current.empty()) words.push_back(std::move(current));
      current.clear();
    } else {
      tivra_base::utf8::append_code_point(current, cp);
    }
  }
  if (!current.empty()) words.push_back(std::move(current));
  return words;
}

// "--mirror" overwrites and deletes every ref on the server: a force push.
bool is_force_word(const std::string& w) {
  if (w == "-f" || w == "--force" || w == "--mirror") return true;
  return w.size() >= 2 && w[0] == '-' && w[1] != '-' && w.find('f') != std::string::npos;
}

// The text after the first "push", up to the first line feed, "&", ";" or "|".
std::string after_push(const std::string& command) {
  auto at = command.find("push");
  if (at == std::string::npos) return {};
  std::string rest = command.substr(at + 4);
  auto end = rest.find_first_of("\n&;|");
  if (end != std::string::npos) rest.resize(end);
  return rest;
}

std::optional<PushForce> lease_only_test(const std::string& command) {
  static constexpr std::string_view kSpecial = "\"'\\`$;|&<>(){}[]*?\n";
  if (command.find_first_of(kSpecial) != std::string::npos) return std::nullopt;
  bool lease = false, force_word = false, lease_with_value = false;
  for (const auto& w : words_of(command)) {
    if (w == "--force-with-lease") lease = true;
    else if (w.starts_with("--force-with-lease=")) lease_with_value = true;
    else if (is_force_word(w)) force_word = true;
  }
  if (lease && !force_word && !lease_with_value) return PushForce::LeaseOnly;
  return std::nullopt;
}

PushForce read_force(const std::string& command) {
  if (auto lease = lease_only_test(command)) return *lease;
  if (patterns::force_flag().search(command)) return PushForce::Force;
  for (const auto& w : words_of(after_push(command)))
    if (w.starts_with("+") || is_force_word(w)) return PushForce::Force;
  return PushForce::Plain;
}

bool reads_delete(const std::string& command) {
  for (const auto& w : words_of(command))
    if (w == "-d" || w == "--delete" || (w.size() >= 2 && w[0] == ':')) return true;
  return false;
}

std::optional<std::string> read_target(const std::string& command) {
  // Options may stand anywhere ("git push -f origin main"): the remote and
  // the refspec are the first two words that are not options.
  std::vector<std::string> words;
  for (auto& w : words_of(after_push(command)))
    if (!w.starts_with("-")) words.push_back(std::move(w));
  if (words.size() < 2) return std::nullopt;
  std::string_view ref = words[1];
  while (!ref.empty() && ref.front() == '+') ref.remove_prefix(1);
  std::string target;
  if (auto colon = ref.find(':'); colon != std::string_view::npos) {
    auto after = ref.substr(colon + 1);
    target = std::string(after.empty() ? ref.substr(0, colon) : after);
  } else {
    target = std::string(ref);
  }
  if (target.empty()) return std::nullopt;
  return target;
}

}  // namespace

PushReading read_push(const std::string& command) {
  return PushReading{read_force(command), reads_delete(command), read_target(command)};
}

}  // namespace tivra_approval_pre_judge
