#pragma once
// The texts the catastrophe rows are searched in: the commands of the one
// reading of a line (`classifier::words::simple_commands`), each in every
// form it may run with (see catastrophe_texts.cpp for the forms).
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "command_words.hpp"

namespace tivra_classifier::patterns {

struct CatastropheTexts {
  // Each command's program name and the words after it (a word of several
  // parts quoted where it is code or a request's header, "''" where it is
  // data), then " > file" for each file it writes and " < file" for each
  // it reads; each distinct text once, in reading order.
  std::deque<std::string> texts;
  // For each text: its command sends a request over the network.
  std::vector<bool> sends;
  // The line nests scripts, or combines values its variables take, past
  // what the reading follows.
  bool unread = false;
};

// The branches HEAD may name for a git command, where it runs (the one
// its repository names, and those the line may have switched to before
// it); empty when not known. A push of "HEAD" reads as a push of each of
// them, or as a push of any branch, main among them, when nothing is known.
using HeadBranchOf = std::function<std::vector<std::string>(const classifier::words::Command&)>;

// The texts of a line's commands, read a part at a time (the line's one
// reading, then the commands past its bound,
// `words::commands_past_the_bound`): the values a part gives its variables
// and the folder its "cd" commands lead to count for the parts after it,
// and a text kept before is not kept again.
class CatastropheTextsByPart {
 public:
  explicit CatastropheTextsByPart(const HeadBranchOf& head_branch_of);
  // Adds the texts of the part's commands to `texts()`.
  void read(const classifier::words::CommandLine& part) { read_(part); }
  const CatastropheTexts& texts() const { return texts_(); }

 private:
  std::function<void(const classifier::words::CommandLine&)> read_;
  std::function<const CatastropheTexts&()> texts_;
};

}  // namespace tivra_classifier::patterns
