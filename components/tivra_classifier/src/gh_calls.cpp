#include "gh_calls.hpp"

#include <algorithm>
#include <initializer_list>
#include <optional>
#include <string_view>

#include "command_reads.hpp"
#include "tivra_base/env.hpp"
#include "tivra_classifier/classifier.hpp"
#include "tivra_classifier/shell_line.hpp"

namespace tivra_classifier::classifier::gh {

namespace {

using Words = std::vector<std::string>;
constexpr std::size_t kNone = static_cast<std::size_t>(-1);

bool is_gh_flag(std::string_view word) { return word.size() > 1 && word.front() == '-'; }

// Where gh's words are: the gh word, the group and verb words (kNone when
// absent) and the end of the options ("--", or the end of the words).
struct GhWords {
  std::size_t at = 0;
  std::size_t group = kNone;
  std::size_t verb = kNone;
  std::size_t options_end = 0;
};

GhWords gh_words(const Words& w) {
  GhWords g;
  g.at = words::program_index(w);
  g.options_end = w.size();
  for (std::size_t k = g.at + 1; k < w.size(); ++k) {
    if (w[k] == "--") {
      g.options_end = k;
      break;
    }
    if (is_gh_flag(w[k])) continue;
    if (g.group == kNone) {
      g.group = k;
    } else if (g.verb == kNone) {
      g.verb = k;
    }
  }
  return g;
}

std::string_view gh_word_at(const Words& w, std::size_t k) { return k < w.size() ? std::string_view(w[k]) : ""; }

// A short flag word of single letters ("-wF", "-Fx", "-F=x"), not a long one.
bool is_gh_short_flags(std::string_view word) { return is_gh_flag(word) && word[1] != '-'; }

// The name of a long option word, without its value ("--method=GET" is "method").
std::string_view gh_long_name(std::string_view word) {
  const std::string_view rest = word.substr(2);
  return rest.substr(0, rest.find('='));
}

// Whether an option is given: "--name" (alone or with "=value"), or its
// letter anywhere in a word of short flags.
bool gh_option_given(const Words& w, const GhWords& g, char letter, std::string_view name) {
  for (std::size_t k = g.at + 1; k < g.options_end; ++k) {
    const std::string_view o = w[k];
    if (!name.empty() && o.starts_with("--") && gh_long_name(o) == name) return true;
    if (letter != '\0' && is_gh_short_flags(o) && o.find(letter) != std::string_view::npos) return true;
  }
  return false;
}

struct Value {
  std::size_t word = 0;
  std::string text;
};

// Every value gh gives the option: "--name value", "--name=value", "-L
// value", "-Lvalue", "-L=value", and the letter inside a word of short
// flags, whose value is the rest of the word or the next word. A letter
// read where another letter's value stands makes only a false value,
// which is judged like any other.
std::vector<Value> gh_option_values(const Words& w, const GhWords& g, char letter, std::string_view name) {
  std::vector<Value> out;
  for (std::size_t k = g.at + 1; k < g.options_end; ++k) {
    const std::string_view o = w[k];
    if (!name.empty() && o.starts_with("--")) {
      const std::string_view rest = o.substr(2);
      if (rest == name && k + 1 < g.options_end) {
        out.push_back({k + 1, w[k + 1]});
        ++k;
      } else if (rest.starts_with(name) && rest.size() > name.size() && rest[name.size()] == '=') {
        out.push_back({k, std::string(rest.substr(name.size() + 1))});
      }
      continue;
    }
    if (letter == '\0' || !is_gh_short_flags(o)) continue;
    const auto c = o.find(letter);
    if (c == std::string_view::npos) continue;
    std::string_view value = o.substr(c + 1);
    if (value.starts_with("=")) value.remove_prefix(1);
    if (!value.empty()) {
      out.push_back({k, std::string(value)});
    } else if (k + 1 < g.options_end) {
      out.push_back({k + 1, w[k + 1]});
      ++k;
    }
  }
  return out;
}

// api reads when it sends nothing: no method but GET, no field, no input,
// and not the graphql endpoint (which also takes mutations).
bool gh_api_reads(const Words& w, const GhWords& g) {
  if (gh_word_at(w, g.verb) == "graphql") return false;
  for (std::size_t k = g.at + 1; k < g.options_end; ++k) {
    const std::string_view o = w[k];
    if (o.starts_with("--")) {
      for (std::string_view sends : {"field", "raw-field", "input"}) {
        if (gh_long_name(o) == sends) return false;
      }
      continue;
    }
    if (!is_gh_short_flags(o)) continue;
    // -i is api's only short flag without a value.
    for (std::size_t c = 1; c < o.size(); ++c) {
      if (o[c] == 'f' || o[c] == 'F') return false;
      if (o[c] != 'i') break;
    }
  }
  for (const Value& method : gh_option_values(w, g, 'X', "method")) {
    std::string upper;
    for (char c : method.text) upper.push_back(static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c));
    if (upper != "GET") return false;
  }
  return true;
}

struct Verbs {
  std::string_view group;
  std::initializer_list<std::string_view> verbs;
};

// The verbs that only read, and those the user can undo from where they
// were done (see `reads_or_undoable`).
const std::initializer_list<Verbs> kReadOrUndoable{
    {"pr",
     {"view", "list", "diff", "checks", "status", "create", "edit", "comment", "close", "reopen", "ready", "review",
      "merge", "lock", "unlock", "checkout", "revert"}},
    {"issue",
     {"view", "list", "status", "create", "edit", "comment", "close", "reopen", "lock", "unlock", "pin", "unpin"}},
    {"auth", {"status"}},
    {"repo", {"view", "list", "set-default"}},
    {"run", {"view", "list", "watch"}},
    {"workflow", {"view", "list"}},
    {"release", {"view", "list", "upload"}},
    {"label", {"list", "create", "edit"}},
    {"cache", {"list"}},
    {"gist", {"view", "list"}},
    {"secret", {"list"}},
    {"variable", {"list", "get"}},
    {"ruleset", {"list", "view", "check"}},
    {"org", {"list"}},
    {"project", {"list", "view", "field-list", "item-list"}},
    {"codespace", {"list", "view"}},
    {"extension", {"list"}},
    {"alias", {"list"}},
    {"config", {"get", "list"}},
    {"ssh-key", {"list"}},
    {"gpg-key", {"list"}},
};

bool gh_listed_verb(std::string_view group, std::string_view verb) {
  return std::any_of(kReadOrUndoable.begin(), kReadOrUndoable.end(), [&](const Verbs& v) {
    return v.group == group && std::find(v.verbs.begin(), v.verbs.end(), verb) != v.verbs.end();
  });
}

// auth status shows who is signed in where, with the options that only
// choose what it shows (-a, -h host); any other (-t prints the token
// itself, --json and the formats may carry it) makes it more.
bool gh_auth_status_only_shows(const Words& w, const GhWords& g) {
  for (std::size_t k = g.verb + 1; k < g.options_end; ++k) {
    const std::string_view o = w[k];
    if (!is_gh_flag(o) || o == "-a" || o == "--active" || o.starts_with("--hostname=")) continue;
    if (o == "-h" || o == "--hostname") {
      ++k;
      continue;
    }
    return false;
  }
  return true;
}

// gh's own commands: each group with its verbs (none for a command that
// takes operands only). An extension or an alias is none of them, and
// runs whatever it is with a help word too.
const std::initializer_list<Verbs> kGhCommands{
    {"auth", {"login", "logout", "refresh", "setup-git", "status", "switch", "token"}},
    {"browse", {}},
    {"codespace",
     {"code", "cp", "create", "delete", "edit", "jupyter", "list", "logs", "ports", "rebuild", "ssh", "stop", "view"}},
    {"gist", {"clone", "create", "delete", "edit", "list", "rename", "view"}},
    {"issue",
     {"close", "comment", "create", "delete", "develop", "edit", "list", "lock", "pin", "reopen", "status",
      "transfer", "unlock", "unpin", "view"}},
    {"org", {"list"}},
    {"pr",
     {"checkout", "checks", "close", "comment", "create", "diff", "edit", "list", "lock", "merge", "ready", "reopen",
      "revert", "review", "status", "unlock", "update-branch", "view"}},
    {"project",
     {"close", "copy", "create", "delete", "edit", "field-create", "field-delete", "field-list", "item-add",
      "item-archive", "item-create", "item-delete", "item-edit", "item-list", "link", "list", "mark-template",
      "unlink", "view"}},
    {"release",
     {"create", "delete", "delete-asset", "download", "edit", "list", "upload", "verify", "verify-asset", "view"}},
    {"repo",
     {"archive", "autolink", "clone", "create", "delete", "deploy-key", "edit", "fork", "gitignore", "license", "list",
      "rename", "set-default", "sync", "unarchive", "view"}},
    {"cache", {"delete", "list"}},
    {"run", {"cancel", "delete", "download", "list", "rerun", "view", "watch"}},
    {"workflow", {"disable", "enable", "list", "run", "view"}},
    {"alias", {"delete", "import", "list", "set"}},
    {"api", {}},
    {"attestation", {"download", "trusted-root", "verify"}},
    {"completion", {}},
    {"config", {"clear-cache", "get", "list", "set"}},
    // "extension exec" hands every word after the name to the extension.
    {"extension", {"browse", "create", "install", "list", "remove", "search", "upgrade"}},
    {"gpg-key", {"add", "delete", "list"}},
    {"label", {"clone", "create", "delete", "edit", "list"}},
    {"ruleset", {"check", "list", "view"}},
    {"search", {"code", "commits", "issues", "prs", "repos"}},
    {"secret", {"delete", "list", "set"}},
    {"ssh-key", {"add", "delete", "list"}},
    {"status", {}},
    {"variable", {"delete", "get", "list", "set"}},
    {"help", {}},
    {"version", {}},
    // Help topics.
    {"actions", {}},
    {"environment", {}},
    {"exit-codes", {}},
    {"formatting", {}},
    {"mintty", {}},
    {"reference", {}},
};

// The command gh runs is one of its own: a known group, and a known verb
// of a group that has verbs (or none yet: gh then shows the group's help).
bool gh_knows_command(const Words& w, const GhWords& g) {
  const std::string_view group = w[g.group];
  for (const Verbs& known : kGhCommands) {
    if (known.group != group) continue;
    if (known.verbs.size() == 0 || g.verb == kNone) return true;
    return std::find(known.verbs.begin(), known.verbs.end(), w[g.verb]) != known.verbs.end();
  }
  return false;
}

// gh asks for its help, and runs nothing, when "--help" (or "-h", which
// auth's commands take as --hostname) stands where its flag parser reads
// it as the help flag: not where the option before it takes it as its
// value ("--title --help" is a title; which options take a value is read
// per command, so any option word before it without "=" may), and only
// for a command of gh's own.
bool gh_asks_for_help(const Words& w, const GhWords& g) {
  for (std::size_t k = g.at + 1; k < g.options_end; ++k) {
    const bool short_help = w[k] == "-h" && !(g.group != kNone && w[g.group] == "auth");
    if (w[k] != "--help" && !short_help) continue;
    const std::string_view before = w[k - 1];
    if (k - 1 > g.at && is_gh_flag(before) && before.find('=') == std::string_view::npos) return false;
    return g.group == kNone || gh_knows_command(w, g);
  }
  return false;
}

// "pr merge" merges a pull request of the repository it runs in, as that
// repository's own rules allow. "--admin" merges past its required reviews
// and checks; "-R"/"--repo" in any spelling ("-Rowner/repo",
// "--repo=owner/repo", "-sdR owner/repo"), a pull request named by its
// address or as "owner/repo#7", and GH_REPO in the environment all point
// gh at another repository. Every word after the verb counts, options
// after "--" and values that look like options too: reading one wrongly
// only asks.
bool gh_merge_stays_in_repository(const Words& w, const GhWords& g) {
  if (tivra_base::env_non_empty("GH_REPO")) return false;
  for (std::size_t k = g.verb + 1; k < w.size(); ++k) {
    const std::string_view o = w[k];
    if (!o.starts_with("--")) {
      if (is_gh_short_flags(o) && o.find('R') != std::string_view::npos) return false;
      continue;
    }
    const std::string_view name = gh_long_name(o);
    if (name == "admin" || name == "repo") return false;
  }
  // The pull request: a number ("7", "#7") or a branch of this repository.
  const auto operands = reads::operand_indices(w, g.verb, "AbFt",
                                               {"author-email", "body", "body-file", "match-head-commit", "subject"});
  return std::none_of(operands.begin(), operands.end(), [&](std::size_t k) {
    const std::string_view pr = w[k];
    return pr.find("://") != std::string_view::npos || pr.find('#', 1) != std::string_view::npos;
  });
}

}  // namespace

bool merges_own_pull_request(const std::vector<std::string>& words) {
  const GhWords g = gh_words(words);
  if (g.at >= words.size() || program_name(words::command_word(words[g.at])) != "gh" || g.verb == kNone) return false;
  return words[g.group] == "pr" && words[g.verb] == "merge" && gh_merge_stays_in_repository(words, g);
}

bool reads_or_undoable(const words::Command& cmd) {
  const Words& w = cmd.words;
  const GhWords g = gh_words(w);
  if (g.at >= w.size() || program_name(words::command_word(w[g.at])) != "gh") return false;
  if (g.group == kNone) {
    // "gh" alone prints its help; "--version" its version, "--help" and
    // "-h" its help.
    return std::all_of(w.begin() + static_cast<std::ptrdiff_t>(g.at) + 1, w.end(), [](const std::string& o) {
      return o == "--version" || o == "--help" || o == "-h";
    });
  }
  if (gh_asks_for_help(w, g)) return true;
  const std::string_view group = w[g.group], verb = gh_word_at(w, g.verb);
  for (std::string_view alone : {"status", "browse", "help", "version", "completion", "search"}) {
    if (group == alone) return true;
  }
  if (group == "api") return gh_api_reads(w, g);
  // gh takes the word after an option it does not know as bool for that
  // option's value when it looks for the verb ("gh secret -e list set X"
  // sets X), so an option before the verb leaves the verb unread.
  const std::size_t verb_at = std::min(g.verb, w.size());
  if (std::any_of(w.begin() + static_cast<std::ptrdiff_t>(g.at) + 1, w.begin() + static_cast<std::ptrdiff_t>(verb_at),
                  [](const std::string& o) { return is_gh_flag(o); }))
    return false;
  if (!gh_listed_verb(group, verb)) return false;
  if (group == "auth") return gh_auth_status_only_shows(w, g);
  // A forced checkout resets the local branch; a clobbered asset is gone.
  if (group == "pr" && verb == "checkout") return !gh_option_given(w, g, 'f', "force");
  if (group == "release" && verb == "upload") return !gh_option_given(w, g, '\0', "clobber");
  if (group == "pr" && verb == "merge") return gh_merge_stays_in_repository(w, g);
  return true;
}

std::vector<SentFile> sent_files(const words::Command& cmd) {
  const Words& w = cmd.words;
  const GhWords g = gh_words(w);
  std::vector<SentFile> out;
  if (g.at >= w.size() || program_name(words::command_word(w[g.at])) != "gh" || g.group == kNone) return out;
  const std::string_view group = w[g.group], verb = gh_word_at(w, g.verb);
  auto add = [&](std::size_t word, std::string_view path) {
    if (path != "-" && !path.empty()) out.push_back({word, std::string(path)});
  };
  auto add_values = [&](char letter, std::string_view name) {
    for (const Value& v : gh_option_values(w, g, letter, name)) add(v.word, v.text);
  };
  auto add_operands = [&](std::size_t skip, std::string_view value_letters,
                          std::initializer_list<std::string_view> value_names) {
    if (g.verb == kNone) return;
    const auto ops = reads::operand_indices(w, g.verb, value_letters, value_names);
    for (std::size_t i = skip; i < ops.size(); ++i) {
      const std::string_view op = w[ops[i]];
      // A release asset may carry its display label after "#".
      add(ops[i], group == "release" ? op.substr(0, op.find('#')) : op);
    }
  };
  if (group == "pr" || group == "issue") {
    add_values('F', "body-file");
  } else if (group == "release") {
    add_values('F', "notes-file");
    if (verb == "create" || verb == "upload") {
      add_operands(1, "nFtR",
                   {"notes", "notes-file", "title", "target", "notes-start-tag", "discussion-category", "repo"});
    }
  } else if (group == "api") {
    add_values('\0', "input");
    for (const Value& v : gh_option_values(w, g, 'F', "field")) {
      const auto at = v.text.find("=@");
      if (at != std::string::npos) add(v.word, std::string_view(v.text).substr(at + 2));
    }
  } else if (group == "gist") {
    if (verb == "create") add_operands(0, "df", {"desc", "filename"});
    if (verb == "edit") add_values('a', "add");
  } else if (group == "codespace" && verb == "cp") {
    for (std::size_t k : reads::operand_indices(w, g.verb, "cp", {"codespace", "profile", "repo", "repo-owner"})) {
      if (!std::string_view(w[k]).starts_with("remote:")) add(k, w[k]);
    }
  } else if ((group == "secret" || group == "variable") && verb == "set") {
    add_values('f', "env-file");
  }
  return out;
}

}  // namespace tivra_classifier::classifier::gh
