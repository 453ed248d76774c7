#pragma once
// The "git … push" commands of a shell line, each read as git reads its own
// options: what it sends, forces and deletes, and whether the line runs
// anything beside it. Reading only: nothing runs.
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tivra_classifier/commands_as_run.hpp"
#include "tivra_classifier/git_refspec.hpp"
#include "tivra_classifier/shell_line.hpp"

namespace tivra_risk_classifier {

struct GitPush {
  // git is not the command's first word: variables set for it, a wrapper
  // ("env", "sudo", "time", "command" …), a shell keyword, or a shell's
  // "-c" script or "eval" around it.
  bool wrapped = false;
  bool git_options = false;         // options of git itself before "push", other than --no-pager and -P
  std::vector<std::string> config;  // settings given with -c or --config-env, as written ("key=value")
  bool force = false;               // -f (also inside a cluster), --force or an abbreviation of it
  bool lease = false;               // the word "--force-with-lease" itself
  bool lease_with_value = false;    // "--force-with-lease=…"
  bool if_includes = false;         // --force-if-includes
  bool mirror = false;              // --mirror or an abbreviation
  bool prune = false;               // --prune or an abbreviation
  bool every_ref = false;           // --all, --branches, --tags or --mirror
  bool deletes = false;             // -d (also inside a cluster), --delete or an abbreviation
  bool runs_program = false;        // --receive-pack or --exec: a program of the command's choosing
  bool expands = false;             // a word of the command the shell still expands
  std::optional<std::string> remote;       // the first operand: a remote's name, a URL or a path
  std::optional<std::string> repo_option;  // the value of --repo
  std::vector<std::string> refspecs;
  // The folders git is told to move to (-C), in order, and whether the
  // repository is named apart from the folder (--git-dir, --work-tree,
  // --bare, GIT_DIR or GIT_WORK_TREE set for it).
  std::vector<std::string> moves;
  bool repository_named = false;
  // Read as it runs (`read_push_line` of the line's commands as run): the
  // absolute folders git may run in, each the command's folder moved by
  // -C. Empty when the line does not tell: a folder a "cd" went to that it
  // does not name, a -C folder only running tells, a repository named apart.
  std::vector<std::string> folders;
};

struct PushLine {
  std::shared_ptr<const tivra_classifier::ShellLine> line;
  std::vector<GitPush> pushes;
  // The line names a GIT_CONFIG… variable: git settings given through the
  // environment, which may mirror or rewrite what a push sends.
  bool config_from_environment = false;
  // Its commands hand on commands of their own (a shell's script, find's
  // -exec …), read among the pushes.
  bool hands_on = false;
};

PushLine read_push_line(std::string_view text);
// The same, for a line already read as the shell runs it (`line` is
// `read_shell_line(text)`).
PushLine read_push_line(std::shared_ptr<const tivra_classifier::ShellLine> line, std::string_view text);
// The same, each push read from its words as bash makes them (a glob the
// names it matches, a variable its value where known; `run` is
// `commands_as_run` of `line`), with the folders it runs in. A word only
// running the line tells counts as one the shell still expands.
PushLine read_push_line(const tivra_classifier::LineAsRun& run, std::shared_ptr<const tivra_classifier::ShellLine> line,
                        std::string_view text);

// One refspec, as git reads it (`tivra_classifier::read_refspec`).
using tivra_classifier::Refspec;
using tivra_classifier::read_refspec;

// A setting ("key=value", or "key=envvar" of --config-env) that mirrors or
// rewrites what a push sends: remote.<name>.mirror or remote.<name>.push.
bool rewrites_push(std::string_view setting);

// The push overwrites or drops server refs: a force option, a lease, a
// mirror or prune, a "+" refspec, or settings that rewrite the push.
bool push_forces(const GitPush& push, bool config_from_environment);
// The push deletes refs it names: --delete, -d, or a ":dst" refspec.
bool push_deletes(const GitPush& push);

// Where the push sends: the repository it names (a remote's name, a URL or
// a path), else the value of --repo; nothing when it names none (git then
// takes the branch's configured remote).
std::optional<std::string> push_destination(const GitPush& push);

// A push destination written as a URL or a path ("https://host/x.git",
// "host:x.git", "../x.git", "/srv/x", "~/x", "."), not a remote's name.
// Whether a name is one of the repository's remotes only git tells; a
// location written out never needs a remote to be pushed to.
bool names_a_location(std::string_view destination);

// The first push of the line that names a location, as written.
std::optional<std::string> pushed_location(const PushLine& line);

// A push destination as a card shows it: a URL's user and password left
// out, at most 200 bytes (cut on a character boundary), valid UTF-8.
std::string location_as_shown(std::string_view destination);

// The line runs one push and nothing else: one command, no substitution,
// redirect, comment or subshell, git called directly with no options of
// its own, no push option that runs a program and no word left to expand.
bool runs_only_the_push(const PushLine& line);

}  // namespace tivra_risk_classifier
