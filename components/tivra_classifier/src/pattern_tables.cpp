#include "tivra_classifier/patterns.hpp"

#include <string>

#include "agent_configuration.hpp"
#include "tivra_classifier/git_head_options.hpp"
#include "tivra_classifier/owner_config.hpp"
#include "tivra_classifier/shell_line.hpp"
#include "tivra_base/computer_word.hpp"

namespace tivra_classifier::patterns {

using tivra_regex::Regex;

namespace {

// A path that looks like it holds a secret.
const std::string kSecretPath =
    R"re((?:[~/.\w-]*(?:/\.ssh/|\bid_(?:rsa|ed25519|ecdsa|dsa)\b|\.pem\b|\.key\b|\.p12\b|\.pfx\b|\.env\b|\bcredentials\b|token|secret)[\w./-]*))re";

std::string escape_dots(std::string_view host) {
  std::string out;
  for (char ch : host) {
    if (ch == '.') out += "\\.";
    else out.push_back(ch);
  }
  return out;
}

}  // namespace

std::span<const ReasonRow> t2_patterns() {
  // Each row reads one command as the catastrophe search writes it: the
  // program's name first, its words ("''" for one that is data), then
  // " > file" for each file it writes and " < file" for each it reads. A
  // row about a program begins at the text's start, so that a command of
  // many words is one search per row, never one from each word.
#define RM_RECURSIVE_FORCE                                                                         \
  R"re(^rm(?=[^\n]*?\s(?:-[A-Za-z]*[rR][A-Za-z]*|--recursive)(?:\s|$)))re"                          \
  R"re((?=[^\n]*?\s(?:-[A-Za-z]*f[A-Za-z]*|--force)(?:\s|$))[^\n]*?\s)re"
#define RAW_DISK R"re(/dev/(?:sd|nvme|hd|disk|rdisk)\w)re"
  static const ReasonRow rows[] = {
    {Regex(RM_RECURSIVE_FORCE R"re(['"]?/(?:\s|$|\\|['";)]))re"), "rm -rf at filesystem root"},
    {Regex(RM_RECURSIVE_FORCE R"re(['"]?/\*)re"), "rm -rf /* — wildcard root deletion"},
    {Regex(RM_RECURSIVE_FORCE R"re(['"]?(?:\$HOME|~)/?\*?(?:\s|$|\\|['";)]))re"), "rm -rf of the entire home directory"},
    {Regex(R"re((?:>|^tee\s(?:[^\n]*?\s)?)\s*['"]?)re" RAW_DISK), "redirect to raw block device"},
    {Regex(R"re(^dd\s[^\n]*?\bof=['"]?)re" RAW_DISK), "dd to raw block device"},
    {Regex(R"re((?i)^(?:mkfs(?:\.\w+)?|newfs(?:_\w+)?)\b[^\n]*?/dev/(?:sd|nvme|hd|disk|rdisk)\w|^diskutil\s(?:[^\n]*?\s)?(?:erasedisk|erasevolume|zerodisk|randomdisk|secureerase|partitiondisk|reformat)(?:\s|$))re"), "format (wipe) a raw disk device"},
    {Regex(R"re((?:\b[A-Za-z_][\w-]*|:)\s*\(\)\s*\{[^}]*&[^}]*\}\s*[;\n&]\s*(?:[A-Za-z_][\w-]*|:))re"), "fork-bomb — recursively self-spawns until the machine is exhausted"},
    {Regex(build_vendor_api_url_regex()), "direct vendor API URL"},
    {Regex(build_vendor_api_key_header_regex()), "vendor API direct-auth header"},
    // git's own options before "push" in any spelling ("-C dir",
    // "--git-dir=x", "--git-dir x", "--no-pager").
    {Regex(R"re(^git\s+)re" + git_head_options_pattern() + R"re(push\s+(?:[^\n]*\s)?(?:--force\b|-f\b|--force-with-lease\b|--mirror\b)[^\n]*\s+(?:origin\s+)?(?:main|master|HEAD)(?:\s|$))re"), "force-push to main/master"},
    // Caseless as a whole: a caseless group inside a row would hide its
    // words from the look that passes a line without them over uncompiled.
    {Regex(R"re((?i)>\s*['"]?(?:[^\s'"]*/)?\.claude/hooks/[^\s'"]+\.(sh|py)\b)re"), "redirect into ~/.claude/hooks/"},
    {Regex(R"re((?i)(?:^sed(?=[^\n]*?\s(?:-[A-Za-z]*i|--in-place))|^perl(?=[^\n]*?\s-[A-Za-z]*i))[^\n]*\.claude/hooks/)re"), "in-place edit of ~/.claude/hooks/"},
  };
#undef RM_RECURSIVE_FORCE
#undef RAW_DISK
  return rows;
}

namespace {

// The programs that run code piped into them: every shell, and the
// interpreters.
std::string code_runners() {
  std::string out = "(?:";
  for (std::string_view shell : shell_names()) (out += shell) += '|';
  return out + "python3?|ruby|perl|node)";
}

}  // namespace

std::span<const ReasonRow> safety_net_patterns() {
  const std::string runs = code_runners();
  static const ReasonRow rows[] = {
    // Piped into an interpreter (through sudo or env with their options
    // too), or handed to one as its script by a substitution.
    {Regex(R"re((?:\bcurl\b|\bwget\b|\bfetch\b)[^\n]*\|\s*(?:sudo(?:\s+(?:-\S+|[A-Za-z_]\w*=\S*))*\s+)?(?:env(?:\s+(?:-\S+|[A-Za-z_]\w*=\S*))*\s+)?(?:\S*/)?)re" + runs +
           R"re(\b|(?:\b(?:)re" + runs + R"re(|source)|(?:^|[\s;&|(])\.)(?:\s+-\S+)*\s+["']?(?:\$\(|<\(|`)\s*(?:\S*/)?(?:curl|wget|fetch)\b)re"), "Run code straight from the internet without saving or checking it first — whatever the server sends executes immediately"},
    {Regex(R"re((?:\bbase64\b[^\n|]*\s-(?:-decode\b|[A-Za-z]*d[A-Za-z]*\b)|\bxxd\b[^\n|]*\s-(?:-revert\b|[A-Za-z]*r[A-Za-z]*\b)|\bopenssl\b[^\n|]*\s-d\b|\buudecode\b)[^\n]*\|\s*(?:sudo\s+)?(?:\S*/)?)re" + runs + R"re(\b)re"), "Decode hidden text and run it as code — what actually executes is concealed and cannot be checked first"},
    {Regex(std::string(R"re((?:\bcurl\b|\bwget\b)[^\n]*(?:-d\b|--data\b|--data-binary\b|--data-raw\b|--post-data\b|--post-file\b|-T\b|--upload-file\b)[=\s]*@?)re") + kSecretPath +
           R"re([^\n]*https?://|(?:\bcurl\b|\bwget\b)[^\n]*https?://[^\n]*(?:-d\b|--data\b|--data-binary\b|--data-raw\b|--post-data\b|--post-file\b|-T\b|--upload-file\b)[=\s]*@?)re" + kSecretPath),
     "Send a private key, token, or other secret to a website — the secret leaves this " TIVRA_COMPUTER},
    {Regex(std::string(R"re(\b(?:scp|rsync|sftp)\b[^\n]*)re") + kSecretPath +
           R"re([^\n]*\s\S*[\w.-]+@[\w.-]+:|\b(?:scp|rsync|sftp)\b[^\n]*\s\S*[\w.-]+@[\w.-]+:[^\n]*)re" + kSecretPath),
     "Copy a private key, token, or other secret to another machine — the secret leaves this " TIVRA_COMPUTER},
    {Regex(std::string(R"re(\b(?:nc|ncat|netcat)\b[^\n]*<\s*)re") + kSecretPath),
     "Stream a private key, token, or other secret over the network — the secret leaves this " TIVRA_COMPUTER},
    {Regex(R"re(\bgh\s+repo\s+(?:create|edit)\b[^\n]*(?:--public\b|--visibility[=\s]+public\b))re"), "Make a GitHub repo public — anyone on the internet can then read it"},
    {Regex(R"re(\bgh\s+gist\s+create\b)re"), "Create a GitHub gist — the file contents you upload leave this " TIVRA_COMPUTER " and are readable by anyone with the link"},
    {Regex(R"re(\bgh\s+repo\s+delete\b)re"), "Permanently delete a GitHub repository — it disappears for everyone and is extremely hard to undo"},
    {Regex(R"re(\bgh\s+(?:release|issue)\s+delete\b)re"), "Permanently delete a GitHub release or issue — uploaded files and the history are gone for good"},
    {Regex(R"re(\bgh\s+(?:secret|variable)\s+(?:set|delete|remove)\b)re"), "Change the secret values your GitHub automations rely on — these are credentials"},
    {Regex(R"re(\bgh\s+auth\s+(?:login|logout|refresh|token|setup-git)\b)re"), "Change how this " TIVRA_COMPUTER " signs in to GitHub — this affects access to your account"},
    {Regex(R"re(\bgh\s+(?:ssh-key|gpg-key)\s+(?:add|delete)\b)re"), "Add or remove a GitHub access key — this changes who can reach your account"},
    {Regex(R"re(\bsmtplib\.SMTP[^\n]*send_message\b)re"), "Send an email from a script — the message leaves this system"},
    {Regex(R"re(\bcurl[^\n]*)re" + escape_dots(owner_config::slack_webhook_host())), "Post a message into Slack — visible to other people"},
    {Regex(R"re((?i)\bgh\s+api\b.*\bbilling\b.*(?:--method[=\s]+(?:POST|PUT|PATCH|DELETE)|-X[=\s]*(?:POST|PUT|PATCH|DELETE)|\s-f\b|\s-f[A-Za-z]|--field\b|--raw-field\b|--input\b))re"), "Change GitHub billing settings — may affect charges"},
    {Regex(R"re((?i)\bgh\s+api\b.*(?:--method[=\s]+(?:POST|PUT|PATCH|DELETE)|-X[=\s]*(?:POST|PUT|PATCH|DELETE)|\s-f\b|\s-f[A-Za-z]|--field\b|--raw-field\b|--input\b).*\bbilling\b)re"), "Change GitHub billing settings — may affect charges"},
    {Regex(R"re(\btruncate\s+(?:[^\n]*\s)?-s\b)re"), "Resize a file in place — can destroy some or all of its contents"},
    {Regex(R"re(\bshred\s+(?:-[A-Za-z]*\s+)?[^\s])re"), "Permanently destroy a file — cannot be recovered, not even from Trash"},
    {Regex(R"re(\brm\s+(?:-[A-Za-z]*r[A-Za-z]*f|-[A-Za-z]*f[A-Za-z]*r)\s+(?:[^\n;&|]*[\s"'])?["']?(?:\$HOME|~/|~$|/Users/|/Volumes/|/Library/))re"), "Permanently delete a folder and everything inside it — cannot be recovered, not even from Trash"},
  };
  return rows;
}

std::span<const ReasonRow> safety_net_sql_patterns() {
  static const ReasonRow rows[] = {
    {Regex(R"re((?i)\bDROP\s+(?:TABLE|DATABASE|SCHEMA|INDEX|VIEW)\b)re"), "Permanently delete a database table or schema"},
    {Regex(R"re((?i)\bTRUNCATE\s+TABLE\b)re"), "Wipe every row out of a database table"},
  };
  return rows;
}

// Besides the whole sanitised line, each row is tried at the start of every
// program of every command, runners included ("env env … find"): a row
// begins with the program it judges, so the attempt at a runner stops at
// once. A row that could begin with a runner's name and then read on to
// the end of the command would read the rest of a chain at every runner,
// and a long chain would cost the square of its length.
std::span<const ReasonRow> judge_candidate_patterns() {
  static const ReasonRow rows[] = {
    {Regex(R"re(\blaunchctl\s+(bootstrap|bootout|kickstart|load|unload|enable|disable)\b)re"), "Start, stop, or reload a background service — this can disrupt system services or Claude"},
    {Regex(R"re(\bsudo\s+(?:-n\s+)?(?:reboot|shutdown|halt|init)\b)re"), "Restart or shut down the " TIVRA_COMPUTER " — open apps stop immediately and unsaved work can be lost"},
    {Regex(R"re(\bplutil\s+-extract\b)re"), "Extract a value from a plist settings file — overwrites the original file as a side effect"},
    {Regex(R"re(\bchflags\s+(?:no)?(?:uchg|schg)\b)re"), "Change whether a file is locked — a locked file can't be edited or deleted by anyone, including Claude"},
    {Regex(R"re(\bgh\s+billing\b)re"), "Read GitHub billing settings"},
    {Regex(R"re(\bfind\b[^\n;|&]*[\s"']-(?:delete|exec|execdir|ok|okdir|fprint|fprintf|fprint0|fls)(?:[\s"']|$))re"), "Sweep through many files and run a delete or other action on each — can be irreversible"},
    {Regex(R"re(\bgit\s+reset\s+(?:[^\n]*\s)?--hard\b)re"), "Reset this repo to an older git state — uncommitted edits and recent local commits can be lost"},
    {Regex(R"re(\bgit\s+clean\s+(?:[^\n]*\s)?-[A-Za-z]*f)re"), "Delete any new files git isn't tracking yet — they don't go to the trash"},
    {Regex(R"re(\bgit\s+branch\s+(?:[^\n]*\s)?-D\b)re"), "Force-delete a code branch — any work on it that wasn't merged is gone"},
  };
  return rows;
}

// The path tables match without regard to case where the file system
// folds it: on a Mac's default disk ".claude/Settings.json" is the agent's
// settings and ".Claude/Owner_Override" the break-glass marker.
std::span<const Regex> load_bearing_path_patterns() {
  namespace config = classifier::agent_configuration;
  const std::string i(config::kPathPatternStart);
  static const Regex rows[] = {
    Regex(i + R"re(\.claude/hooks/.*\.(sh|py)$)re"),
    Regex(i + R"re(\.claude/settings.*\.json$)re"),
    Regex(i + R"re(\.claude/owner_override$)re"),
    Regex(i + R"re(shared/hooks/.*\.(sh|py)$)re"),
    Regex(i + R"re(shared/lib/.*\.py$)re"),
    Regex(i + R"re(machines/[^/]+/daemons/.*\.py$)re"),
    Regex(i + R"re(machines/[^/]+/launchagents/.*\.plist$)re"),
    Regex(i + R"re(machines/[^/]+/services\.yaml$)re"),
    Regex(i + R"re(machines/[^/]+/system_map\.yaml$)re"),
    Regex(i + R"re(\.github/workflows/.*\.ya?ml$)re"),
    Regex(i + R"re(/Library/LaunchAgents/[^/]+\.plist$)re"),
    Regex(i + R"re(/Library/LaunchDaemons/[^/]+\.plist$)re"),
    // A repository's own git settings (a linked worktree's and a
    // submodule's too, and "commondir", which names the folder whose
    // settings count): its remotes are where a push the gate lets through
    // unasked may go.
    Regex(i + R"re((?:^|/)\.git/(?:(?:worktrees|modules)/.+/)?(?:config(?:\.worktree)?|commondir)$)re"),
    // Its hooks folder: git runs what is there at the next commit, merge
    // or checkout.
    Regex(i + R"re((?:^|/)\.git/(?:(?:worktrees|modules)/.+/)?hooks(?:/.*)?$)re"),
    // The agent's own configuration, the owner's and a project's, and the
    // settings file beside the folder that registers the outside tools it
    // starts.
    Regex(config::folders_pattern()),
    Regex(config::file_pattern(config::kFiles[0])),
    Regex(config::file_pattern(config::kFiles[1])),
    Regex(i + R"re((?:^|/)\.claude\.json$)re"),
  };
  return rows;
}

std::span<const Regex> safety_layer_path_patterns() {
  const std::string i(classifier::agent_configuration::kPathPatternStart);
  static const Regex rows[] = {
    Regex(i + R"re(\.claude/hooks/.*\.(sh|py)$)re"),
    Regex(i + R"re(\.claude/settings.*\.json$)re"),
    Regex(i + R"re(\.claude/owner_override$)re"),
    Regex(i + R"re(shared/hooks/.*\.(sh|py)$)re"),
    Regex(i + R"re(shared/lib/.*\.py$)re"),
    Regex(i + R"re(/Library/LaunchAgents/[^/]+\.plist$)re"),
    Regex(i + R"re(/Library/LaunchDaemons/[^/]+\.plist$)re"),
    // A repository's own git settings (a linked worktree's and a
    // submodule's too, and "commondir", which names the folder whose
    // settings count): its remotes are where a push the gate lets through
    // unasked may go.
    Regex(i + R"re((?:^|/)\.git/(?:(?:worktrees|modules)/.+/)?(?:config(?:\.worktree)?|commondir)$)re"),
    // Its hooks folder: git runs what is there at the next commit, merge
    // or checkout.
    Regex(i + R"re((?:^|/)\.git/(?:(?:worktrees|modules)/.+/)?hooks(?:/.*)?$)re"),
  };
  return rows;
}

bool any_path_match(std::span<const Regex> table, std::string_view path) {
  for (const Regex& re : table) {
    if (re.search(path) != tivra_regex::Outcome::NoMatch) return true;
  }
  return false;
}

std::string build_vendor_api_url_regex() {
  // The host in any case, with a port or without, then the address goes on
  // or ends.
  return "(?i)https?://" + tivra_regex::escape(owner_config::vendor_api_host()) + R"re((?::\d+)?(?:[/?#'"\s]|$))re";
}

std::string build_vendor_api_key_header_regex() {
  return R"re((?i)(?:-H\s*|--header[=\s]\s*)['"]?)re" + tivra_regex::escape("x-api-key") + R"re(\s*:)re";
}

}  // namespace tivra_classifier::patterns
