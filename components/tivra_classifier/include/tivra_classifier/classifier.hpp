#pragma once
// The trust tier of one tool call the coding agent is about to make, and the
// shell-command predicates the tier rules rest on. Runs nothing and keeps
// nothing between calls; reads only HOME and the metadata of the paths it
// judges (to see where they really lead); callable from any thread.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tivra_base/json.hpp"
#include "tivra_classifier/tier.hpp"

namespace tivra_classifier::classifier {

using tivra_classifier::Tier;
using tivra_classifier::WorkspaceTrust;

struct Verdict {
  Tier tier = Tier::T3;
  // Only the owner may approve: no reviewer's judgement lets the call run.
  bool owner_only = false;
  // The command carries a secret held in a variable (a token, a key, a
  // password): it earns no shortcut and no routine route, whatever else
  // it does.
  bool carries_secret = false;
  bool operator==(const Verdict&) const = default;
};

// Tool name (exact, case-sensitive), tool input (only the string members
// "command", "file_path" and "notebook_path" are read, and for an outside
// tool that runs SQL its "sql", "query" or "statement"), a caller-supplied
// marker text (searched for "__LA_WRITE__" / "__SYS_WRITE__"; the card server
// passes ""), and the workspace trust. Never fails.
std::pair<Verdict, std::string> classify_with_trust(std::string_view tool_name, const tivra_base::Json& tool_input,
                                                    std::string_view marker_text, WorkspaceTrust trust);

// The same, with the folder the call runs in (empty when unknown): paths are
// judged made absolute against it, normalised and, where they exist, as
// their real paths, and a recursive delete of it or of a folder above it is
// recognised.
std::pair<Verdict, std::string> classify_with_trust(std::string_view tool_name, const tivra_base::Json& tool_input,
                                                    std::string_view marker_text, WorkspaceTrust trust,
                                                    std::string_view call_folder);

// The hook program's form: `untrusted_workspace` true means the call's folder
// lies outside the owner's code folder and the agent's configuration folder.
std::pair<Verdict, std::string> classify_with_trust(std::string_view tool_name, const tivra_base::Json& tool_input,
                                                    std::string_view marker_text, bool untrusted_workspace,
                                                    std::string_view call_folder = {});

// The same, with the folders the agent may have started its tool servers
// in (its own start folder, which the hook is told): an outside tool's
// server counts a relative name from there, not from the folder the agent
// has since moved to, so a file a query names is read unasked only where
// the name leads inside the call's folder from each of them too.
std::pair<Verdict, std::string> classify_with_trust(std::string_view tool_name, const tivra_base::Json& tool_input,
                                                    std::string_view marker_text, bool untrusted_workspace,
                                                    std::string_view call_folder,
                                                    std::span<const std::string> tool_server_folders);

// ---- Shell segment and redirect analysis --------------------------------

// Pieces between newline, ";", "|" and "&" outside quotes (an "&" next to a
// ">" is not a separator); white-space-only pieces are dropped; not trimmed.
std::vector<std::string> split_shell_segments(std::string_view text);
// Writes to a file through ">", ">>" or ">&" (other than /dev/null,
// /dev/stdout, /dev/stderr, or a descriptor copied with ">&").
bool has_output_redirect(std::string_view text);
// Reads one redirect target from `pos`: the target (quotes removed) and where reading stopped.
std::pair<std::string, std::size_t> read_redirect_target(std::string_view text, std::size_t pos);
// The first real file target of an output redirect.
std::optional<std::string> redirect_target(std::string_view text);
bool is_read_only_pipeline(std::string_view text);
bool ssh_remote_is_read_only(std::string_view text);
bool is_kill_switch_op(std::string_view text);
bool is_master_kill_switch_clear(std::string_view text);
bool is_owner_override_write(std::string_view text);
bool class_c_rm_target_must_card(std::string_view text);
// A recursive rm (in any command the line runs) whose target is the home
// folder, the call's folder itself or a folder above it (".", "./", "$PWD",
// "..", an absolute path), or a bare glob in one of those ("*", "./*",
// "../*").
bool recursive_delete_reaches_root(std::string_view text, std::string_view call_folder);
// A command of the line that deletes or changes the files it names (rm,
// cp, mv, touch, mkdir, tee, chmod …) given a word whose value only
// running the line tells (a substitution, a parameter expansion with an
// operator, a variable the shell sets itself, what xargs adds), or a find
// that deletes, writes or runs a command given such a word: which files it
// reaches is not known.
bool changes_paths_known_only_when_run(std::string_view text, std::string_view call_folder);
// Whether the rules read every command the line runs: substitutions or
// scripts handed to shells nested deeper than they follow leave some unread.
bool reads_every_command(std::string_view text);
// "${HOME}" and "${PWD}" written as "$HOME" and "$PWD", so every rule that
// reads those names reads both spellings.
std::string with_plain_variable_names(std::string_view text);
// Nothing: no package install. true: risky install. false: a plain install
// of a named package from its standard registry.
std::optional<bool> install_is_risky(std::string_view text);
// What the line's git commands (every one the line runs) do to branches,
// the strongest of them, read as git reads the options (clustered or apart,
// long names and their abbreviations, in any order): "git branch", and the
// force moves of "checkout -B", "switch -C" / "--force-create" and a fetch
// or pull that forces a refspec onto a local branch ("+main:main", or
// "main:main" with -f / --force).
enum class BranchChange : std::uint8_t {
  None,
  Rename,       // move or copy without force: git refuses to replace a branch
  Delete,       // delete without force: git refuses to drop unmerged work
  ForceMove,    // points a branch elsewhere or replaces another branch
  ForceDelete,  // deletes whatever the branch held
};
BranchChange git_branch_change(std::string_view text);
bool is_load_bearing(std::string_view path);
bool is_safety_layer(std::string_view path);

namespace gh {
// Whether the words, as gh gets them, merge a pull request of the
// repository the command runs in, as that repository's own rules allow:
// "gh pr merge" of a number or a branch, not with "--admin", "-R" or
// "--repo" in any spelling, nor a pull request named by its address or as
// "owner/repo#7", nor with GH_REPO in the environment. The one rule of
// the gate's gh shortcut and the pre-judge's routine merge.
bool merges_own_pull_request(const std::vector<std::string>& words);
}  // namespace gh

}  // namespace tivra_classifier::classifier
