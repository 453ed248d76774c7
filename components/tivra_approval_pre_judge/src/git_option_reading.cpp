#include "git_option_reading.hpp"

namespace tivra_approval_pre_judge {

namespace {

bool option_is_named(const GitOption& option, std::string_view name_or_letter) {
  if (!option.name.empty()) return option.name == name_or_letter;
  return name_or_letter.size() == 1 && name_or_letter.front() == option.letter;
}

// One spelling git accepts for a long option: its name, or "no-" and its
// name where it can be undone.
struct Spelling {
  std::string text;
  const GitOption* option;
  bool unset;
};

std::vector<Spelling> long_spellings(std::span<const GitOption> options) {
  std::vector<Spelling> out;
  for (const GitOption& option : options) {
    if (option.name.empty()) continue;
    out.push_back({std::string(option.name), &option, false});
    if (option.negatable) out.push_back({"no-" + std::string(option.name), &option, true});
  }
  return out;
}

// The spelling a long option word names (without its "--" and "=value"):
// the one it is exactly, else the one option it begins; nothing when it
// begins several options' spellings or none.
const Spelling* long_option_named(std::string_view written, const std::vector<Spelling>& spellings) {
  const Spelling* found = nullptr;
  for (const Spelling& s : spellings) {
    if (s.text == written) return &s;
    if (!written.empty() && std::string_view(s.text).starts_with(written)) {
      if (found != nullptr && (found->option != s.option || found->unset != s.unset)) return nullptr;
      found = &s;
    }
  }
  return found;
}

const GitOption* short_option_named(char letter, std::span<const GitOption> options) {
  for (const GitOption& option : options)
    if (option.letter == letter) return &option;
  return nullptr;
}

}  // namespace

const OptionReading::Given* OptionReading::last(std::string_view name_or_letter) const {
  for (auto it = given.rbegin(); it != given.rend(); ++it)
    if (option_is_named(*it->option, name_or_letter)) return &*it;
  return nullptr;
}

bool OptionReading::on(std::string_view name_or_letter) const {
  const Given* g = last(name_or_letter);
  return g != nullptr && !g->unset;
}

std::optional<std::string> OptionReading::value(std::string_view name_or_letter) const {
  const Given* g = last(name_or_letter);
  if (g == nullptr || g->unset) return std::nullopt;
  return g->value;
}

OptionReading read_git_options(const std::vector<std::string>& words, std::size_t from,
                               std::span<const GitOption> options) {
  OptionReading out;
  const std::vector<Spelling> spellings = long_spellings(options);
  for (std::size_t i = from; i < words.size(); ++i) {
    const std::string& w = words[i];
    if (out.dashes) {
      out.after_dashes.push_back(w);
    } else if (w == "--") {
      out.dashes = true;
    } else if (w.starts_with("--")) {
      const auto eq = w.find('=');
      const std::string_view written = std::string_view(w).substr(2, eq == std::string::npos ? std::string::npos : eq - 2);
      const Spelling* s = long_option_named(written, spellings);
      if (s == nullptr || (eq != std::string::npos && (s->unset || s->option->takes == OptionTakes::Nothing))) {
        out.unread = true;
        continue;
      }
      OptionReading::Given given{s->option, s->unset, std::nullopt};
      if (eq != std::string::npos) {
        given.value = w.substr(eq + 1);
      } else if (!s->unset && s->option->takes == OptionTakes::Value) {
        if (i + 1 >= words.size()) out.unread = true;
        else given.value = words[++i];
      }
      out.given.push_back(std::move(given));
    } else if (w.size() > 1 && w.front() == '-') {
      for (std::size_t c = 1; c < w.size(); ++c) {
        const GitOption* option = short_option_named(w[c], options);
        if (option == nullptr) {
          out.unread = true;
          break;
        }
        OptionReading::Given given{option, false, std::nullopt};
        const bool rest = c + 1 < w.size();
        // A value ends the cluster: the letters after it are the value.
        const bool ends = option->takes == OptionTakes::Value || (option->takes == OptionTakes::GluedValue && rest);
        if (option->takes == OptionTakes::Value) {
          if (rest) given.value = w.substr(c + 1);
          else if (i + 1 < words.size()) given.value = words[++i];
          else out.unread = true;
        } else if (option->takes == OptionTakes::GluedValue && rest) {
          given.value = w.substr(c + 1);
        }
        out.given.push_back(std::move(given));
        if (ends) break;
      }
    } else {
      out.before_dashes.push_back(w);
    }
  }
  return out;
}

}  // namespace tivra_approval_pre_judge
