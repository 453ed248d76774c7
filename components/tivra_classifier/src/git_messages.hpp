#pragma once
// The files a git command reads the text of what it records from: a
// commit's, a merge's, a tag's or a note's message or template, and the
// mails "git am" makes commits of. What such a file holds is kept in the
// repository and goes wherever the repository is pushed.
#include <cstddef>
#include <string>
#include <vector>

#include "command_words.hpp"

namespace tivra_classifier::classifier::git_messages {

// Whether the command is a git command that records a message, a note or
// mails: commit, merge, tag, commit-tree, notes or am (it may then read
// them from its standard input).
bool records_a_message(const words::Command& cmd);

// The files it reads them from, as git reads its options (short ones
// clustered, a value glued or as the next word, long ones in the
// abbreviations git accepts, with "=" or the next word): commit's -F,
// --file, -t and --template; merge's, tag's, commit-tree's and the notes
// commands' -F and --file; the mailboxes am is given, a relative one also
// as read from each folder git is moved to (-C, --git-dir, --work-tree).
// `word` is the index of the word that holds it; "-" (standard input) is
// not listed.
struct MessageFile {
  std::size_t word = 0;
  std::string path;
};
std::vector<MessageFile> message_files(const words::Command& cmd);

}  // namespace tivra_classifier::classifier::git_messages
