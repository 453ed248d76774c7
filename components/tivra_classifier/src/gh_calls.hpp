#pragma once
// What one GitHub CLI command does, read from its words as gh reads them:
// the command group and verb are the first two words that are no options
// ("gh pr view 12"), options are read as gh's flag parser reads them (no
// abbreviations, a value after "=", glued to a short letter or as the next
// word, everything after "--" an operand).
#include <cstddef>
#include <string>
#include <vector>

#include "command_words.hpp"

namespace tivra_classifier::classifier::gh {

// Whether the gh command only reads from GitHub, or does what the user can
// undo from the same place (a pull request or an issue opened, edited,
// commented on, closed, reopened or merged; a label made or changed; a
// release asset added). Reads: pr view/list/diff/checks/status, issue
// view/list/status, repo view/list, repo set-default (a setting of the
// local clone), auth status (without the token shown), run
// view/list/watch, workflow view/list, release view/list, label list,
// cache list, gist view/list,
// secret list, variable list/get, ruleset list/view/check, org list,
// project list/view/field-list/item-list, codespace list/view, extension
// list, alias list, config get/list, ssh-key list, gpg-key list, every
// search, status, browse, help, version, completion, any command of gh's
// own asked for its help where gh reads "--help" or "-h" as the help flag
// (not as the value of the option before it), and api with neither a method other than GET, nor fields, nor
// an input, nor the graphql endpoint. Undoable: pr create/edit/comment/
// close/reopen/ready/review/lock/unlock/revert, merge of a pull request of this repository
// (`merges_own_pull_request`), pr checkout without
// --force, issue create/edit/comment/close/reopen/lock/unlock/pin/unpin,
// label create/edit, release upload without --clobber. Nothing else: gh
// extensions and aliases may run anything, and the rest changes what
// cannot be put back (workflow runs, repository settings, secrets, keys,
// deletions, forced syncs) or reaches outside the repository.
bool reads_or_undoable(const words::Command& cmd);

// A local file the gh command sends to GitHub: the body or notes file of a
// pull request, an issue, a review, a merge or a release (-F,
// --body-file, --notes-file), a release asset, api's --input and the
// files of its "-F key=@file" fields, gist files, a file copied to a
// codespace, a secret's or variable's env file. (A public key added is
// meant to leave: adding one is asked about as a change of access.) `word` is the
// index of the word that holds it; "-" (standard input) is not listed.
struct SentFile {
  std::size_t word = 0;
  std::string path;
};
std::vector<SentFile> sent_files(const words::Command& cmd);

}  // namespace tivra_classifier::classifier::gh
