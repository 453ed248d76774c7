#pragma once
// The texts the catastrophe rows are searched in: one for each distinct
// reading of each command a line runs, as bash will run it (see
// catastrophe_texts.cpp for what a reading puts in).
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tivra_classifier::patterns {

struct CatastropheTexts {
  // Each command's program name and the words after it (a word of several
  // parts quoted where it is code or a request's header, "''" where it is
  // data), then " > file" for each file it writes and " < file" for each
  // it reads; distinct, in reading order.
  std::vector<std::string> texts;
  // For each text: its command sends a request over the network.
  std::vector<bool> sends;
  // The line nests scripts, or combines values its variables take, past
  // what the reading follows.
  bool unread = false;
};

// `head_branch`: the branch "HEAD" names where the line starts, when known;
// a push of "HEAD" reads as a push of it until the line moves elsewhere.
CatastropheTexts catastrophe_texts(std::string_view command, std::optional<std::string> head_branch);

}  // namespace tivra_classifier::patterns
