#pragma once
// A git command's words after its subcommand, read as git's own option
// parser reads them: options anywhere before "--", short letters clustered
// ("-Ws HEAD"), a value glued or in the next word, long names whole or by
// any prefix that names one option alone, "--no-" undoing an option, the
// last giving of an option the one that counts.
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tivra_approval_pre_judge {

enum class OptionTakes {
  Nothing,
  Value,       // required: glued ("--name=v", "-sv") or the next word
  GluedValue,  // optional: only glued; the next word is never its value
};

// One option of a subcommand, as its parser declares it.
struct GitOption {
  std::string_view name;  // the long name without "--"; "" for a letter alone
  char letter = '\0';     // the short letter; '\0' for a long name alone
  OptionTakes takes = OptionTakes::Nothing;
  bool negatable = true;  // "--no-<name>" undoes it
};

struct OptionReading {
  struct Given {
    const GitOption* option = nullptr;
    bool unset = false;  // "--no-<name>"
    std::optional<std::string> value;
  };
  std::vector<Given> given;               // in the order of the words
  std::vector<std::string> before_dashes;  // the words that are no options, before "--"
  std::vector<std::string> after_dashes;
  bool dashes = false;
  // A word git reads otherwise than this table does, or refuses (an
  // option it does not know, one named ambiguously, a value missing or
  // given where none is taken, "--end-of-options", "-h").
  bool unread = false;

  // The option's last giving, looked up by its long name or, for a letter
  // alone, by that letter: nothing when it is not given.
  const Given* last(std::string_view name_or_letter) const;
  // Given and not undone by a later "--no-".
  bool on(std::string_view name_or_letter) const;
  // The value of its last giving; nothing when not given or undone last.
  std::optional<std::string> value(std::string_view name_or_letter) const;
};

OptionReading read_git_options(const std::vector<std::string>& words, std::size_t from,
                               std::span<const GitOption> options);

}  // namespace tivra_approval_pre_judge
