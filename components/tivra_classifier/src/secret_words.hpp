#pragma once
// Which words of a line carry a secret: the variables that hold one, known
// by their names or by what this process's environment holds in them, the
// words that expand them, the tests that only look at them, and the
// commands that show the whole environment.
#include <functional>
#include <string>
#include <string_view>

#include "tivra_classifier/shell_line.hpp"

namespace tivra_classifier::classifier::words {

struct Command;

// A pattern, for a search that ignores case, of "$NAME" or "${NAME" whose
// name marks a secret, wherever it stands in a text: built from the gate's
// rows of the one table of secret names (`tivra_base::secret_name_words`).
std::string secret_variable_pattern();

// Whether a variable's name marks what it holds as a secret, in any case
// (the gate's rows of `tivra_base::secret_name_words`):
// a token or a key (no letter after it: "GH_TOKEN", "AWS_ACCESS_KEY_ID",
// "apiKey", not "MAX_TOKENS" or "KEYCHAIN_PATH"), a secret, a password or
// passphrase, a credential, a cookie, a JSON web token, a bearer token, a
// webhook, an authorisation (not an author, "GIT_AUTHOR_NAME", nor the
// agent's socket, "SSH_AUTH_SOCK"), "PAT", "PASS", "DSN" or "CREDS" as a
// part of its own, "_PWD", a connection address of a database or broker
// ("DATABASE_URL"), and bundler's credentials for a gem host
// ("BUNDLE_GITHUB__COM"; not its own settings, "BUNDLE_PATH").
bool names_a_secret(std::string_view name);

// Whether a value holds a credential by its form: a password in an
// address ("scheme://user:password@host"), or a token of a well-known
// form standing alone ("ghp_…", "github_pat_…", "glpat-…", "xoxb-…",
// "sk-…", "AIza…", "AKIA…", "npm_…", "eyJ….eyJ….…": its prefix, its
// length and its alphabet; `tivra_base::holds_well_known_token`). A value
// is read by its form alone: "token=%t", "basic runner" and a folder named
// "sk-learn-…" are no secrets.
bool value_holds_a_secret(std::string_view value);

// Whether a variable holds a secret: by its name, or by the value this
// process's environment gives it (the hook runs in the agent's own). Only
// a yes or no leaves: the value is looked at here and nowhere else.
bool variable_holds_a_secret(std::string_view name);

// Whether the written command carries a secret held in a variable: a word
// or redirect word expands one that the line did not set to a written
// value before (`set_on_the_line`), whatever form the expansion takes
// ("$GH_TOKEN", "${GH_TOKEN:0:4}", "${X:-$GH_TOKEN}"). A test that only
// looks at it carries it nowhere (`only_tests`), unless `tests_unsettled`.
bool carries_a_secret(const SimpleCommand& command, const std::function<bool(std::string_view)>& set_on_the_line,
                      bool tests_unsettled);

// Whether the command is a test that looks at its words and shows and
// sends none of them: "test", "[ … ]" or "[[ … ]]" (after "if", "while",
// "!" …) of one word, "-n" or "-z" and a word, or two words compared with
// "=", "==" or "!=", with or without "!" before. bash prints nothing for
// these whatever the words hold, and a comparison tells only whether the
// whole value is one fixed text. Not another operator: "<" and ">" order
// the value against a text (repeated, a search reads it out), a number's
// comparison prints a word that is none and evaluates it as arithmetic in
// "[[ ]]", "-v" evaluates an index, a file test hands the path to the
// file system and its servers, "=~" keeps the match in BASH_REMATCH. The
// right of a comparison is quoted whole and no glob: in "[[ ]]" an unquoted
// expansion ("${N:-ghp_a*}") or glob there is a pattern, one test per
// character. For "test" and "[", each word holding an expansion is quoted
// whole (an unquoted one, of any form, may split into words bash names in
// an error) and no glob.
bool only_tests(const SimpleCommand& command);

// A test that reads, writes and runs nothing whatever its words hold:
// `only_tests`, two words ordered by "<" or ">" ("[[ $a < $b ]]",
// "[ "$a" \< "$b" ]"), or in "[[ ]]" a value matched against a pattern or
// a regular expression ("[[ $OSTYPE == linux* ]]"). Unlike `only_tests` it
// may show something of its words (which comes first, which pattern
// matches): whether that shows a secret is `carries_a_secret`'s concern.
bool is_inert_test(const SimpleCommand& command);

// Whether the environment the agent's shell starts with may show the words
// of every test or make "test" another program: tracing on in SHELLOPTS
// ("xtrace"), a start-up file named by BASH_ENV or ENV (it may turn tracing
// on), or a function "test" or "[" exported to it.
bool environment_unsettles_tests();

// A command after which a later test of the line may not be the shell's
// own, or may show its words: one that defines a function or an alias
// ("test() {", "function test", "alias"), loads or turns off builtins
// ("enable"), or turns on tracing, which prints every command with its
// words expanded ("set -x", "set -o xtrace", "bash -x", "SHELLOPTS=…",
// a start-up file through "BASH_ENV" or "ENV").
bool unsettles_tests(const SimpleCommand& command);

// A command that shows the variables of its environment with their
// values: env or printenv with no command to run, export, declare,
// typeset, readonly or local listing them (alone, or with -p), set alone;
// or one that names a process's environment file ("/proc/self/environ",
// or "environ" in a folder under /proc or one the line does not tell).
// What it prints holds every secret the environment holds.
bool shows_the_environment(const Command& cmd);

}  // namespace tivra_classifier::classifier::words
