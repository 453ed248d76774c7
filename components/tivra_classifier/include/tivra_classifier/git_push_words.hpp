#pragma once
// The words of a "git push" after its subcommand, read as git's option
// parser reads them: options anywhere before "--", after the remote and
// the refspecs too ("git push origin main --force"), short letters
// clustered ("-uf"), long names whole or by any prefix (an ambiguous one
// read as every option it may name, the strictest counting), a value glued
// ("--repo=x", "-ox") or in the next word. The one table of git push's
// options: the catastrophe rows, the risk labels and the pre-judge all read
// a push through it. Reading only: nothing runs.
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tivra_classifier {

struct PushWords {
  bool force = false;             // -f, --force or an abbreviation, or one of "--force-with-lease"
  bool lease = false;             // the word "--force-with-lease" itself
  bool lease_with_value = false;  // "--force-with-lease=…"
  bool if_includes = false;       // --force-if-includes
  bool mirror = false;            // --mirror: every ref, forced, and those the remote lacks deleted
  bool prune = false;             // --prune
  bool all_branches = false;      // --all or --branches
  bool tags = false;              // --tags
  bool deletes = false;           // -d, --delete
  bool runs_program = false;      // --receive-pack or --exec: a program of the command's choosing
  std::optional<std::string> remote;       // the first operand: a remote's name, a URL or a path
  std::optional<std::string> repo_option;  // the value of --repo ("" when it is the next word, missing)
  std::vector<std::string> refspecs;
  // Where the remote and each refspec stand among the words read.
  std::vector<std::size_t> operands;
};

// `words`: those after "push".
PushWords read_push_words(std::span<const std::string> words);

// Whether a refspec's destination pattern ("refs/heads/*", "*", "ma*")
// covers the branch `name`, as git matches it (its one "*" standing for
// any text, slashes too), named in full ("refs/heads/main") or short.
bool destination_covers_branch(std::string_view destination, std::string_view name);

}  // namespace tivra_classifier
