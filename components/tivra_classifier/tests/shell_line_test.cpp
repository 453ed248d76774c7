#include <gtest/gtest.h>

#include <map>

#include "tivra_classifier/shell_line.hpp"

namespace tivra_classifier {
namespace {

using Commands = std::vector<std::vector<std::string>>;

Commands words_of(const ShellLine& line) {
  Commands out;
  for (const auto& c : line.commands) {
    out.emplace_back();
    for (const auto& w : c.words) out.back().push_back(w.text);
  }
  return out;
}

TEST(ShellLine, ReadsWordsAndCommandsAsTheShellDoes) {
  const struct {
    const char* text;
    Commands commands;
  } cases[] = {
      {R"(git push origin "+main~1:main" '+x' \+y \:z)", {{"git", "push", "origin", "+main~1:main", "+x", "+y", ":z"}}},
      {"git push origin \\\n+main~1:main", {{"git", "push", "origin", "+main~1:main"}}},
      {"git push && rm -rf .", {{"git", "push"}, {"rm", "-rf", "."}}},
      {"git push || a; b & c | d\ne", {{"git", "push"}, {"a"}, {"b"}, {"c"}, {"d"}, {"e"}}},
      {R"(echo 'a; b' "c && d" e\;f)", {{"echo", "a; b", "c && d", "e;f"}}},
      {"rm -rf ~/Documents  # git push", {{"rm", "-rf", "~/Documents"}}},
      {"echo a#b", {{"echo", "a#b"}}},
      {"git push origin $'\\x2bma\\151n'", {{"git", "push", "origin", "+main"}}},
      {R"(echo "a\"b\$c\d")", {{"echo", "a\"b$c\\d"}}},
      {"git commit -m 'push fix' && git push", {{"git", "commit", "-m", "push fix"}, {"git", "push"}}},
      // Substitutions run too: their commands are read before the one holding them ends.
      {"git push origin main $(touch ~/X)", {{"touch", "~/X"}, {"git", "push", "origin", "main", "$(touch ~/X)"}}},
      {"a `b \\`c\\``", {{"c"}, {"b", "`c`"}, {"a", "`b \\`c\\``"}}},
      {"echo ${X:-$(id)} \"$(git push)\"", {{"id"}, {"git", "push"}, {"echo", "${X:-$(id)}", "$(git push)"}}},
      {"diff <(ls a) b", {{"ls", "a"}, {"diff", "/dev/fd/?", "b"}}},
      // A here-document's body is data, not commands.
      {"cat <<'EOF' > notes\ngit push -f origin main\nEOF\nls", {{"cat"}, {"ls"}}},
      {"cat <<-EOF\n\tgit push\n\tEOF\nls", {{"cat"}, {"ls"}}},
      {"git push 2>&1 >/dev/null", {{"git", "push"}}},
      // An unquoted delimiter: the body's substitutions run when the line does.
      {"cat <<EOF\n$(touch x) `id` \\$(no)\nEOF\nls", {{"cat"}, {"touch", "x"}, {"id"}, {"ls"}}},
      {"cat <<\"EOF\"\n$(touch x)\nEOF", {{"cat"}}},
      // A command may be nothing but a redirect.
      {"> out; ls", {{}, {"ls"}}},
      // bash's arithmetic command, with a plain expression, is one command;
      // with anything more, parentheses around commands.
      {"(( i++ )) && echo $i", {{"((", "i", "++", "))"}, {"echo", "$i"}}},
      {"while (( n<3 )); do ls; done", {{"while", "((", "n", "<", "3", "))"}, {"do", "ls"}, {"done"}}},
      {"((a[$(touch x)] ))", {{"touch", "x"}, {"a[$(touch x)]"}}},
      {"((cd x; ls) )", {{"cd", "x"}, {"ls"}}},
  };
  for (const auto& c : cases) EXPECT_EQ(words_of(read_shell_line(c.text)), c.commands) << c.text;
  EXPECT_TRUE(read_shell_line("(( i += 2 ))").commands.front().arithmetic);
  EXPECT_FALSE(read_shell_line("((cd x; ls) )").commands.front().arithmetic);
}

TEST(ShellLine, MarksWhatTheLineDoesBesidesItsCommands) {
  const struct {
    const char* text;
    bool substitution, redirect, comment, grouping, complete;
  } cases[] = {
      {"git push origin main", false, false, false, false, true},
      {"git push origin main > ~/.bashrc", false, true, false, false, true},
      {"git push 2>&1 | tail -3", false, false, false, false, true},
      {"git push >/dev/null 2>&1 <input", false, false, false, false, true},
      {"git push &> log", false, true, false, false, true},
      {"git push 2>log", false, true, false, false, true},
      {"git push >&log", false, true, false, false, true},
      {"cat <<EOF\nx\nEOF", false, true, false, false, true},
      {"git push `touch x`", true, false, false, false, true},
      {"git push $(touch x)", true, false, false, false, true},
      {"git push # && rm -rf /", false, false, true, false, true},
      {"(git push)", false, false, false, true, true},
      {"git push 'open", false, false, false, false, false},
      {"git push \"open", false, false, false, false, false},
      {"git push $(open", true, false, false, false, false},
      {"git push \\", false, false, false, false, false},
  };
  for (const auto& c : cases) {
    const ShellLine line = read_shell_line(c.text);
    EXPECT_EQ(line.substitution, c.substitution) << c.text;
    EXPECT_EQ(line.redirect, c.redirect) << c.text;
    EXPECT_EQ(line.comment, c.comment) << c.text;
    EXPECT_EQ(line.grouping, c.grouping) << c.text;
    EXPECT_EQ(line.complete, c.complete) << c.text;
  }
  // Words the shell still changes are marked; quoted ones are not.
  const auto marks = [](const char* text) {
    std::vector<bool> out;
    const ShellLine line = read_shell_line(text);
    for (const auto& w : line.commands.back().words) out.push_back(w.expands);
    return out;
  };
  EXPECT_EQ(marks("git push origin $B \"$B\" '$B' * '*' {a,b} x"),
            (std::vector<bool>{false, false, false, true, true, false, true, false, false, false, false}));
  // Nesting of every kind stops at a bound instead of exhausting the stack,
  // and says that it left text unread.
  for (const std::string_view opening : {"$(", "${", "\"${", "<(", "$(echo ${"}) {
    std::string deep;
    for (int i = 0; i < 200000; ++i) deep += opening;
    const ShellLine line = read_shell_line(deep);
    EXPECT_FALSE(line.complete) << opening;
    EXPECT_TRUE(line.unread) << opening;
  }
  EXPECT_FALSE(read_shell_line("echo ${a:-${b:-$(c `d`)}} <(e)").unread);
}

// Brace lists become the words the shell makes of them; braces that make
// no list stay as written.
TEST(ShellLine, BraceListsAreExpandedAsTheShellDoes) {
  const struct {
    const char* text;
    Commands commands;
  } cases[] = {
      {"rm -rf {.git,x}", {{"rm", "-rf", ".git", "x"}}},
      {"cp {c.txt,../../.bashrc}", {{"cp", "c.txt", "../../.bashrc"}}},
      {"echo a{b,c}d", {{"echo", "abd", "acd"}}},
      {"echo {a,{b,c}}", {{"echo", "a", "b", "c"}}},
      {"echo {a,b}{1,2}", {{"echo", "a1", "a2", "b1", "b2"}}},
      {"echo x{a,}", {{"echo", "xa", "x"}}},
      {"echo {1..3} {c..a} {01..3} {0..6..3}", {{"echo", "1", "2", "3", "c", "b", "a", "01", "02", "03", "0", "3", "6"}}},
      {"echo {a}{b,c} {a,{b}c}", {{"echo", "{a}b", "{a}c", "a", "{b}c"}}},
      {"echo {{a,b} {a,b}}", {{"echo", "{a", "{b", "a}", "b}"}}},
      // Quoted braces and commas, "${…}", and lone or empty braces make no list.
      {R"(echo '{a,b}' \{a,b} {a\,b} ${X:-{a,b}})", {{"echo", "{a,b}", "{a,b}", "{a,b}", "${X:-{a,b}}"}}},
      {"find . -exec ls {} + ; git log @{u} stash@{0}", {{"find", ".", "-exec", "ls", "{}", "+"}, {"git", "log", "@{u}", "stash@{0}"}}},
      // Assignments in front of a command are not expanded.
      {"X={a,b} env", {{"X={a,b}", "env"}}},
  };
  for (const auto& c : cases) EXPECT_EQ(words_of(read_shell_line(c.text)), c.commands) << c.text;
  // A list too large to expand, or nested too deep, is left as written and
  // marked unknown.
  for (std::string text : {std::string("{a,b}{a,b}{a,b}{a,b}{a,b}{a,b}{a,b}{a,b}{a,b}"), std::string("{1..100000}"),
                           std::string(40, '{') + "a,b" + std::string(40, '}')}) {
    const ShellLine line = read_shell_line("echo " + text);
    ASSERT_EQ(line.commands.size(), 1u) << text;
    ASSERT_EQ(line.commands.front().words.size(), 2u) << text;
    EXPECT_TRUE(line.commands.front().words[1].unknown) << text;
  }
}

// A word whose value only running the line gives is marked unknown; a
// plain variable is not (its value is the environment's).
TEST(ShellLine, MarksWordsWhoseValueOnlyTheRunningShellKnows) {
  const auto unknown = [](const std::string& word) {
    const ShellLine line = read_shell_line("echo " + word);
    return line.commands.back().words.back().unknown;
  };
  for (const char* word : {"${HOME%/}", "${HOME:-x}", "${PWD:0:-9}", "${PWD%/*}", "${X#a}", "${X/a/b}", "${X:+y}",
                           "${#X}", "${!X}", "${X[0]}", "\"${X%/}\"", "$_", "${_}", "$1", "$@", "$*", "$?", "$$",
                           "$!", "$-", "$#", "$(pwd)", "`pwd`", "$((1+2))", "$[1+2]", "a/$(echo x)/b", "${X"}) {
    EXPECT_TRUE(unknown(word)) << word;
  }
  for (const char* word : {"$HOME", "${HOME}", "$PWD/x", "\"$X\"", "$_x", "'${X%/}'", "\\$_", "x", "{a,b}c"}) {
    EXPECT_FALSE(unknown(word)) << word;
  }
}

TEST(ShellLine, RedirectWordsOfEachCommand) {
  const struct {
    const char* text;
    std::vector<std::string> redirects;  // of the line's last command
  } cases[] = {
      {"echo x > ~/a 2>&1 <in >&out &>>log 1>/dev/null <>rw", {"~/a", "in", "out", "log", "/dev/null", "rw"}},
      {"cat <<EOF <<<'hi there'\nbody\nEOF", {"hi there"}},
      {"echo x > ~/.claude/a\\\nb.json", {"~/.claude/ab.json"}},
      {"echo x >\\\n \"$HOME/x\"", {"$HOME/x"}},
      {"ls; > \"a b\"", {"a b"}},
      {"diff <(ls) b 2>&-", {}},
  };
  for (const auto& c : cases) {
    const ShellLine line = read_shell_line(c.text);
    ASSERT_FALSE(line.commands.empty()) << c.text;
    std::vector<std::string> got;
    for (const auto& w : line.commands.back().redirects) got.push_back(w.text);
    EXPECT_EQ(got, c.redirects) << c.text;
  }
}

// What another shell, or the program a here-document feeds, may run is read
// as commands only when asked for.
TEST(ShellLine, CautiousReadingAlsoReadsCommentsAndHereDocumentBodies) {
  const struct {
    const char* text;
    Commands as_run, cautious;
  } cases[] = {
      {"ls # ; rm -rf x", {{"ls"}}, {{"ls", "#"}, {"rm", "-rf", "x"}}},
      {"bash <<'EOF'\nrm -rf x\nEOF\nls", {{"bash"}, {"ls"}}, {{"bash"}, {"rm", "-rf", "x"}, {"EOF"}, {"ls"}}},
      {"echo $(ls # x\n)", {{"ls"}, {"echo", "$(ls # x\n)"}}, {{"ls", "#", "x"}, {"echo", "$(ls # x\n)"}}},
  };
  for (const auto& c : cases) {
    const ShellLine as_run = read_shell_line(c.text);
    EXPECT_EQ(words_of(as_run), c.as_run) << c.text;
    EXPECT_TRUE(as_run.comment || as_run.here_document) << c.text;
    EXPECT_EQ(words_of(read_shell_line(c.text, ShellReading::Cautious)), c.cautious) << c.text;
  }
}

// Which words hold a parameter the shell splits: unquoted, and not an
// assignment's value nor a here-string.
TEST(ShellLine, MarksWordsWhoseParametersTheShellSplits) {
  const struct {
    const char* text;
    std::vector<std::pair<bool, bool>> words;  // splits, quoted_part; every word and redirect word
  } cases[] = {
      {"ls $X ${X} \"$X\" '$X' \\$X", {{false, false}, {true, false}, {true, false}, {false, true}, {false, true}, {false, true}}},
      {"ls a\"$X\"$Y $X'b' {a,b}$X", {{false, false}, {true, true}, {true, true}, {true, false}, {true, false}}},
      {"X=$Y Z=\"$Y\" ls", {{false, false}, {false, true}, {false, false}}},
      {"cat <<< $X > $Y", {{false, false}, {false, false}, {true, false}}},
      // Whatever its form, an unquoted expansion is split (and is a pattern
      // inside "[[ ]]").
      {"ls ${X:-a} $1 \"${X:-a}\"", {{false, false}, {true, false}, {true, false}, {false, true}}},
  };
  for (const auto& c : cases) {
    const ShellLine line = read_shell_line(c.text);
    ASSERT_EQ(line.commands.size(), 1U) << c.text;
    std::vector<std::pair<bool, bool>> got;
    for (const auto* words : {&line.commands.front().words, &line.commands.front().redirects})
      for (const auto& w : *words) got.emplace_back(w.splits, w.quoted_part);
    EXPECT_EQ(got, c.words) << c.text;
  }
}

// The words the shell makes of a word holding unquoted parameters, each
// value split at blanks and line feeds; what cannot be told with certainty
// is unknown, and a value that stays one word leaves the word as written.
TEST(SplitExpansions, SplitsValuesAsTheShellDoes) {
  const std::map<std::string, std::string, std::less<>> values{
      {"S", "one"}, {"A", "a b"}, {"E", ""}, {"B", " \t x\n "}, {"P", "/home/u/app 2"},
      {"G", "*.txt"}, {"D", "-t.."}, {"K", "a\\b c"}, {"V", "$HOME x"}};
  const auto value_of = [&](std::string_view name) -> ParameterValue {
    if (name == "L") return {std::nullopt, true};  // set by the line to one word
    const auto it = values.find(name);
    if (it == values.end()) return {};
    return {it->second, false};
  };
  enum Outcome { AsWritten, Words, Unknown };
  const struct {
    const char* word;
    bool quoted_part;
    Outcome outcome;
    std::vector<SplitWord> words;
  } cases[] = {
      {"$S/x", false, AsWritten, {}},
      {"$L", false, AsWritten, {}},
      {"$S$L", true, AsWritten, {}},
      {"$A", false, Words, {{"a"}, {"b"}}},
      {"x$A", false, Words, {{"xa"}, {"b"}}},
      {"${A}y", false, Words, {{"a"}, {"by"}}},
      {"$P/build", false, Words, {{"/home/u/app"}, {"2/build"}}},
      {"$E", false, Words, {}},
      {"$E$B", false, Words, {{"x"}}},
      {"x$E", false, Words, {{"x"}}},
      {"a${B}b", false, Words, {{"a"}, {"x"}, {"b"}}},
      {"$S$A", false, Words, {{"onea"}, {"b"}}},
      {"$G", false, Words, {{"*.txt", true}}},
      {"d/$A*", false, Words, {{"d/a"}, {"b*"}}},
      {"$D$A", false, Words, {{"-t..a", false, true}, {"b"}}},
      {"x$D", false, AsWritten, {}},
      // "$$" is the shell's process id: the "A" after it is text.
      {"$$A", false, AsWritten, {}},
      // Not known, a value the rules would read again, a quoted part.
      {"$U", false, Unknown, {}},
      {"$S$U", false, Unknown, {}},
      {"$L$A", false, Unknown, {}},
      {"$K", false, Unknown, {}},
      {"$V", false, Unknown, {}},
      {"$A", true, Unknown, {}},
      {"$E", true, Unknown, {}},
  };
  for (const auto& c : cases) {
    const SplitWords split = split_expansions(c.word, c.quoted_part, value_of);
    const Outcome got = split.unknown ? Unknown : split.as_written ? AsWritten : Words;
    EXPECT_EQ(got, c.outcome) << c.word;
    if (got == Words) {
      EXPECT_EQ(split.words, c.words) << c.word;
    }
  }
}

// "[[ … ]]" is one expression to bash: its "<" and ">" compare strings,
// "(", ")", "&&", "||" and "!" join its terms, and the regular expression
// after "=~" is one word. Anywhere else they are what they always are.
TEST(ShellLine, ReadsAConditionalCommandAsOneExpression) {
  const struct {
    const char* text;
    Commands commands;
    bool redirect, grouping;
  } cases[] = {
      {R"([[ "$T" < "ghp_M" ]] && echo lt)", {{"[[", "$T", "<", "ghp_M", "]]"}, {"echo", "lt"}}, false, false},
      {"[[ a > b ]]", {{"[[", "a", ">", "b", "]]"}}, false, false},
      {"[[ b<a ]]", {{"[[", "b", "<", "a", "]]"}}, false, false},
      {"[[ -n a && ( b < c || ! -z d ) ]] || ls",
       {{"[[", "-n", "a", "&&", "(", "b", "<", "c", "||", "!", "-z", "d", ")", "]]"}, {"ls"}}, false, false},
      {"if ! [[ b > a ]]; then echo x; fi", {{"if", "!", "[[", "b", ">", "a", "]]"}, {"then", "echo", "x"}, {"fi"}},
       false, false},
      {"{ [[ a < b ]]; }", {{"{", "[[", "a", "<", "b", "]]"}, {"}"}}, false, false},
      {"[[ $x =~ ^(a|b c)$ ]] && ls", {{"[[", "$x", "=~", "^(a|b c)$", "]]"}, {"ls"}}, false, false},
      {"[[ $x =~ a|b ]]", {{"[[", "$x", "=~", "a|b", "]]"}}, false, false},
      {"[[\n-n a &&\n -n b ]]", {{"[[", "-n", "a", "&&", "-n", "b", "]]"}}, false, false},
      {"echo $( [[ a > b ]] )", {{"[[", "a", ">", "b", "]]"}, {"echo", "$( [[ a > b ]] )"}}, false, false},
      {"[[ -n <(ls) ]]", {{"ls"}, {"[[", "-n", "/dev/fd/?", "]]"}}, false, false},
      // Closed, its "]]" hands the rest back to the shell's own reading.
      {"[[ a ]]>f", {{"[[", "a", "]]"}}, true, false},
      {"[[ a ]] > f; (ls)", {{"[[", "a", "]]"}, {"ls"}}, true, true},
      // Not a conditional command: "[[" quoted, after an assignment or
      // another word; the redirect is one.
      {"'[[' a > b ]]", {{"[[", "a", "]]"}}, true, false},
      {"X=1 [[ a > b ]]", {{"X=1", "[[", "a", "]]"}}, true, false},
      {"echo [[ a > b ]]", {{"echo", "[[", "a", "]]"}}, true, false},
      // Nor after a reserved word quoted (a program's name then), a
      // redirect of any kind, or as a case's pattern: "||" and "(" are
      // the shell's own and the command after them runs.
      {"'if' [[ a || rm x ]]", {{"if", "[[", "a"}, {"rm", "x", "]]"}}, false, false},
      {"\\! [[ a && ( rm x ) ]]", {{"!", "[[", "a"}, {"rm", "x"}, {"]]"}}, false, true},
      {"2>&1 [[ a || rm x ]]", {{"[[", "a"}, {"rm", "x", "]]"}}, false, false},
      {"<<E [[ a || rm x ]]\nE", {{"[[", "a"}, {"rm", "x", "]]"}}, true, false},
      {"case x in y) ;; [[ ) rm x;; esac", {{"case", "x", "in", "y"}, {"[["}, {"rm", "x"}, {"esac"}}, false, false},
      {"case x in\n[[ ) rm x;; esac", {{"case", "x", "in"}, {"[["}, {"rm", "x"}, {"esac"}}, false, false},
      // bash refuses these; the reading goes on with the rest as commands.
      {"[[ a ; rm -rf x ]]", {{"[[", "a"}, {"rm", "-rf", "x", "]]"}}, false, false},
      {"[[ a\nrm -rf x > y", {{"[[", "a"}, {"rm", "-rf", "x"}}, true, false},
  };
  for (const auto& c : cases) {
    const ShellLine line = read_shell_line(c.text);
    EXPECT_EQ(words_of(line), c.commands) << c.text;
    EXPECT_EQ(line.redirect, c.redirect) << c.text;
    EXPECT_EQ(line.grouping, c.grouping) << c.text;
  }
}

TEST(ShellLine, AssignmentWords) {
  for (const char* word : {"A=1", "_x=", "PATH+=:/bin", "a1=$(id)"}) EXPECT_TRUE(is_assignment(word)) << word;
  for (const char* word : {"=1", "1A=x", "a-b=c", "+=x", "--opt=x", "ls"}) EXPECT_FALSE(is_assignment(word)) << word;
}


// A word the shell matches against file names carries its pattern, the
// quoted characters escaped; assignments, here-strings and words without an
// unquoted pattern character carry none.
TEST(ShellLine, GlobWordsCarryTheirPatterns) {
  using Globs = std::vector<std::pair<std::string, std::string>>;  // text, pattern
  const struct {
    const char* text;
    Globs words;  // every word and redirect word, in order
  } cases[] = {
      {"ls *.txt", {{"ls", ""}, {"*.txt", "*.txt"}}},
      {"ls '*'x*", {{"ls", ""}, {"*x*", "\\*x*"}}},
      {"ls \"a?\" a\\* a\\\\?", {{"ls", ""}, {"a?", ""}, {"a*", ""}, {"a\\?", "a\\\\?"}}},
      {"ls [ab] a[ a]", {{"ls", ""}, {"[ab]", "[ab]"}, {"a[", ""}, {"a]", ""}}},
      {"ls {a,b}*", {{"ls", ""}, {"a*", "a*"}, {"b*", "b*"}}},
      {"ls {a,'*'}", {{"ls", ""}, {"a", ""}, {"*", ""}}},
      {"ls {'*',?}", {{"ls", ""}, {"*", ""}, {"?", "?"}}},
      {"X=* ls", {{"X=*", ""}, {"ls", ""}}},
      {"[ -f x ]", {{"[", ""}, {"-f", ""}, {"x", ""}, {"]", ""}}},
      {"cat <<< * > o?", {{"cat", ""}, {"*", ""}, {"o?", "o?"}}},
      // Quoted or escaped, "!", "^" and "-" are characters of a set to bash,
      // never its negation or a range.
      {"ls o[\\!v] o['!'v] o[w\"-\"v] u[\\^p] [!z].txt [a-c]-x",
       {{"ls", ""},
        {"o[!v]", "o[\\!v]"},
        {"o[!v]", "o[\\!v]"},
        {"o[w-v]", "o[w\\-v]"},
        {"u[^p]", "u[\\^p]"},
        {"[!z].txt", "[!z].txt"},
        {"[a-c]-x", "[a-c]-x"}}},
  };
  for (const auto& c : cases) {
    const ShellLine line = read_shell_line(c.text);
    ASSERT_EQ(line.commands.size(), 1U) << c.text;
    const SimpleCommand& command = line.commands.front();
    Globs got;
    auto pattern_of = [&](bool redirect, std::size_t at) {
      for (const auto& g : command.globs) {
        if (g.redirect == redirect && g.at == at) return g.pattern;
      }
      return std::string();
    };
    for (std::size_t k = 0; k < command.words.size(); ++k) got.emplace_back(command.words[k].text, pattern_of(false, k));
    for (std::size_t k = 0; k < command.redirects.size(); ++k)
      got.emplace_back(command.redirects[k].text, pattern_of(true, k));
    EXPECT_EQ(got, c.words) << c.text;
  }
}

}  // namespace
}  // namespace tivra_classifier
