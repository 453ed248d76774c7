#pragma once
// The named patterns of the shell predicates, each compiled on first use
// and then shared read-only.
#include <span>
#include <string>
#include <utility>

#include "secret_words.hpp"
#include "tivra_classifier/git_head_options.hpp"
#include "tivra_regex/regex.hpp"

namespace tivra_classifier::classifier::named {

using tivra_regex::Regex;

inline const Regex& shell_compound() {
  static const Regex re(R"re([;|&\n`]|\$\()re");
  return re;
}

// The same characters as a compound command: one compiled pattern serves both.
inline const Regex& trip_disqualifiers() { return shell_compound(); }

inline const Regex& gh_command() {
  static const Regex re(R"re(^\s*gh\s)re");
  return re;
}

inline const Regex& gh_api_write() {
  static const Regex re(R"re((?i)\bgh\s+api\b[^\n]*(?:\s-X\b|\s-X[A-Za-z]|--method\b|\s-f\b|\s-f[A-Za-z]|\s-F\b|\s-F[A-Za-z]|--field\b|--raw-field\b|--input\b|\bgraphql\b))re");
  return re;
}

inline const Regex& gh_auto_veto() {
  static const Regex re(R"re((?i)(?:--public\b|(?:^|\s)-p\b|--visibility[=\s]*public\b|\bgist\s+create\b|\b(?:repo|release|issue|run|cache)\s+delete\b|--admin\b))re");
  return re;
}

inline const Regex& class_a_bash() {
  static const Regex re(R"re(^\s*(?:git\s+(?:status|diff|log|show|add|commit|stash(?=\s*$|\s+(?:push|list|show|apply|pop)\b|\s+-)(?![^\n]*\s(?:drop|clear)(?:\s|$))|branch|checkout|switch|fetch|pull|rebase|merge|restore)\b|cargo\s+(?:build|test|check|clippy|fmt|run)\b|go\s+(?:build|test|run|vet)\b|npm\s+run\b|npm\s+test\b|yarn\s+(?:build|test)\b|pnpm\s+(?:build|test|run)\b|make\b|pytest\b|python3?\s+-m\s+pytest\b|swift\s+build\b|xcodebuild\b|mkdir\b|mv\b|cp\b|touch\b|ls\b|cat\b|grep\b|rg\b|fd\b|find\b|echo\b|wc\b|head\b|tail\b|which\b|pwd\b))re");
  return re;
}

inline const Regex& class_c_bash() {
  static const Regex re(R"re(^\s*(?:rm\s+(?:-[A-Za-z]+\s+)+|git\s+clean\s+(?:-[A-Za-z]+\s+)*|git\s+reset\s+(?:[^\n]*\s)?--hard\b))re");
  return re;
}

inline const Regex& class_f_bash() {
  static const Regex re(R"re(\bgit\s+)re" + git_head_options_pattern() + R"re(push\b)re");
  return re;
}

inline const Regex& code_run_bash() {
  static const Regex re(R"re(^\s*(?:cargo\s+(?:build|test|run|check|clippy)\b|go\s+(?:build|test|run)\b|npm\s+(?:run|test|start|ci)\b|node\b|pnpm\b|yarn\b|pytest\b|python3?\b|swift\s+build\b|xcodebuild\b|make\b|bundle\s+(?:exec|install)\b|poetry\s+(?:run|install)\b|uv\s+run\b))re");
  return re;
}

// A variable whose name marks what it holds as a secret, expanded
// ("$GH_TOKEN", "${NPM_TOKEN}", "$ANTHROPIC_API_KEY", "$DB_PASSWORD",
// "$DATABASE_URL"), in any case: built from the name parts of
// `words::names_a_secret`.
inline const Regex& secret_variable_ref() {
  static const Regex re = [] {
    std::string pattern = "(?i)";
    pattern += words::secret_variable_pattern();
    return Regex(std::move(pattern));
  }();
  return re;
}

inline const Regex& sensitive_ref() {
  static const Regex re = [] {
    std::string pattern =
        R"re((?i)/\.ssh/|\bid_(?:rsa|ed25519|ecdsa|dsa)\b|\.pem\b|\.key\b|\.p12\b|\.pfx\b|\.env\b|[\w./-]*(?:secret|token|credential|password|apikey)[\w./-]*\.(?:txt|json|ya?ml|env|cfg|conf|ini|pem|key|p12|pfx)\b|\bcredentials?\b|\btoken\b|\bsecret\b|)re";
    pattern += words::secret_variable_pattern();
    return Regex(std::move(pattern));
  }();
  return re;
}

inline const Regex& install_command() {
  static const Regex re(R"re((?:^|[;|&\n(])\s*(?:(?:sudo|doas|su)\s+(?:-[A-Za-z]+\s+)*)?(?:brew\s+install|brew\s+reinstall|brew\s+tap|pip3?\s+install|pipx\s+install|python3?\s+-m\s+pip\s+install|npm\s+(?:install|i|add)|yarn\s+add|pnpm\s+(?:install|add)|gem\s+install|cargo\s+install|go\s+install|apt(?:-get)?\s+install|aptitude\s+install|dpkg\s+(?:-i|--install)|yum\s+install|dnf\s+install|zypper\s+(?:in|install)|pacman\s+-S|snap\s+install|flatpak\s+install|port\s+install|mas\s+install)\b)re");
  return re;
}

inline const Regex& install_risky() {
  static const Regex re(R"re((?i)(?:^|[\s|;&(])(?:sudo|doas|su)(?:\s|$)|(?:^|[\s|;&(])(?:apt|apt-get|aptitude|dpkg|yum|dnf|rpm|zypper|pacman|snap|flatpak|port|mas)(?:\s|$)|(?:^|[\s|;&(])(?:kmutil|kextload|kextutil|systemextensionsctl)(?:\s|$)|\bgit\+|https?://|(?:^|\s)(?:git@|ssh://|file://)|\.(?:tar\.gz|tgz|tar|zip|whl|gem)\b|(?:^|\s)\.{1,2}/|(?:^|\s)--cask(?:\s|=|$))re");
  return re;
}

inline const Regex& brew_untrusted_tap() {
  static const Regex re(R"re(\bbrew\s+tap\b|\bbrew\s+(?:install|reinstall)\s+(?:[^\s]+\s+)*?[^\s/]+/[^\s/]+/[^\s]+)re");
  return re;
}

inline const Regex& npm_github_source() {
  static const Regex re(R"re(\bnpm\s+(?:install|i|add)\s+(?:[^\s]+\s+)*?(?:[A-Za-z0-9._-]+)/[A-Za-z0-9._/-]+)re");
  return re;
}

inline const Regex& read_only_segment() {
  static const Regex re(R"re(^\s*(?:grep|egrep|fgrep|rg|ag|cat|head|tail|less|more|nl|ls|find|fd|stat|file|du|df|wc|sort|uniq|cut|tr|sed|column|comm|join|paste|fold|rev|echo|printf|basename|dirname|pwd|realpath|readlink|which|type|command|env|date|sysctl|hostname|whoami|id|uname|git|xargs|cd|pushd|popd|export|true|false|test|:|\[)(?:\s|$))re");
  return re;
}

inline const Regex& segment_disqualifier() {
  static const Regex re(R"re(\bsed\s+(?:[^\n|;&]*\s)?(?:-i|--in-place)\b|\bperl\s+[^\n|;&]*-p?i\b|\bfind\b[^\n|;&]*\s-(?:delete|exec|execdir|ok|okdir|fprint|fprintf|fprint0|fls)\b|\bgit\s+(?:-[^\s]+\s+)*(?:commit|add|push|pull|fetch|merge|rebase|reset|revert|clean|rm|mv|checkout|switch|restore|stash|tag|apply|am|cherry-pick|clone|init|remote|config|gc|prune|update-ref|filter-branch|worktree|submodule|notes|reflog\s+(?:delete|expire))\b|(?:^|[\s|;&(])(?:rm|mv|cp|dd|tee|install|mkdir|rmdir|touch|chmod|chown|chgrp|chflags|ln|link|unlink|mkfifo|mknod|truncate|shred|sponge|kill|pkill|killall|launchctl|systemctl|service|sudo|doas|su|curl|wget|nc|ncat|scp|rsync|ssh|ftp|sftp|brew|pip|pip3|npm|yarn|pnpm|cargo|go|gem|apt|apt-get|port|osascript|defaults|crontab|plutil|pmset|nvram|diskutil|hdiutil|python|python3|node|ruby|perl|bash|sh|zsh|eval|exec|source|awk|gawk|mawk|nawk|psql|mysql|sqlite3|redis-cli|mongo)(?:\s|$))re");
  return re;
}

inline const Regex& sysctl_date_write() {
  static const Regex re(R"re(\bsysctl\s+(?:[^\n]*\s)?-\w*w|\bdate\s+(?:[^\n]*\s)?(?:-\w*s\b|--set\b))re");
  return re;
}

// In any case: on a Mac's default disk ".Claude/Owner_Override" is the marker.
inline const Regex& owner_override_path_ref() {
  static const Regex re(R"re((?i)(?:[^\s'";|&<>`]*/)?\.claude/owner_override(?:$|[\s'";|&<>`]))re");
  return re;
}

inline const Regex& owner_override_read_verb() {
  static const Regex re(R"re(^\s*(?:cat|less|more|head|tail|nl|ls|stat|file|wc|grep|egrep|fgrep|rg|md5|md5sum|shasum|sha256sum|cksum|od|xxd|hexdump|realpath|readlink|test|\[)(?:\s|$))re");
  return re;
}

inline const Regex& class_c_rm_non_recoverable() {
  static const Regex re(R"re((?i)(?:^|[\s'"=/])(?:\.git(?:/|$|['"\s])|\.(?:$|['"\s])|\.\.(?:/|$|['"\s])|\.ssh/|id_(?:rsa|ecdsa|ed25519|dsa)(?:$|['"\s.])|secret[^\s'"/]*|\.[A-Za-z0-9_])|[^\s'"]*(?:\.env\b|credential|token|secret|\.key\b|\.pem\b|\.crt\b|\.cer\b|\.p12\b|\.pfx\b))re");
  return re;
}

inline const Regex& rm_command_prefix() {
  static const Regex re(R"re(^\s*rm\s)re");
  return re;
}

#define KILL_SWITCH_SSH_PREFIX R"re((?:ssh\s+[A-Za-z0-9._\-]+\s+)?)re"
// A host word never begins with "-": that is an option ("-Fcfg" reads a
// settings file that may run a program of its own).
#define KILL_SWITCH_SSH_HOST_PREFIX R"re((?:ssh\s+[A-Za-z0-9._][A-Za-z0-9._\-]*\s+)?)re"
#define KILL_SWITCH_PATH R"re((?:[^\s'";|&<>`]*/)?\.claude/kill_switch(?:_[A-Za-z0-9]+)?)re"
#define MASTER_KILL_SWITCH_PATH R"re((?:[^\s'";|&<>`]*/)?\.claude/kill_switch)re"

// Setting a switch only: clearing one is the owner's, and is judged by
// the rules on the gate's own files.
inline std::span<const Regex> kill_switch_op_patterns() {
  static const Regex rows[] = {
      Regex("^" KILL_SWITCH_SSH_HOST_PREFIX R"re(touch\s+(?:(?:-[A-Za-z]+|--)\s+)*['"]?)re" KILL_SWITCH_PATH
            R"re(['"]?\s*$)re"),
      Regex(R"re(^(?::\s*|echo(?:\s+[^><;|&`]*)?\s*|printf(?:\s+[^><;|&`]*)?\s*)?>{1,2}\s*['"]?)re" KILL_SWITCH_PATH
            R"re(['"]?\s*$)re"),
  };
  return rows;
}

// Clearing the master switch is the owner's in any spelling, as a Mac's
// default disk reads names; the escape hatch keeps to the names as
// written. The whole pattern is caseless, so a line without the switch's
// name is passed over uncompiled.
inline const Regex& master_kill_switch_rm() {
  static const Regex re("(?i)^" KILL_SWITCH_SSH_PREFIX R"re(rm\s+(?:(?:-[A-Za-z]+|--)\s+)*['"]?)re" MASTER_KILL_SWITCH_PATH
                        R"re(['"]?\s*$)re");
  return re;
}

#undef KILL_SWITCH_SSH_PREFIX
#undef KILL_SWITCH_SSH_HOST_PREFIX
#undef KILL_SWITCH_PATH
#undef MASTER_KILL_SWITCH_PATH

inline const Regex& launchctl_read() {
  static const Regex re(R"re(^\s*launchctl\s+(list|print)\b)re");
  return re;
}

inline const Regex& launchctl_write() {
  static const Regex re(R"re(\blaunchctl\s+(bootstrap|bootout|kickstart|load|unload|enable|disable|setenv|unsetenv)\b)re");
  return re;
}


}  // namespace tivra_classifier::classifier::named
