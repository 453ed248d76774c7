#pragma once
// A find command read as find reads its words: the folders it starts from,
// the tests that pick files by name, and the actions that delete, write a
// file or run a command on what it finds.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tivra_classifier::classifier::words {

struct FindNameTest {
  std::string pattern;
  bool caseless = false;  // -iname
};

// The words of one -exec, -execdir, -ok or -okdir command: [begin, end) of
// the command's words, without the ";" or "+" that ends it.
struct FindExec {
  std::size_t begin = 0;
  std::size_t end = 0;
  bool in_found_folder = false;  // -execdir and -okdir run beside each file found
};

struct FindCommand {
  std::vector<std::string> starts;  // "." when none is written
  bool deletes = false;             // -delete
  std::vector<FindExec> execs;
  std::vector<std::string> written_files;  // -fprint, -fprint0, -fprintf, -fls
  std::vector<FindNameTest> names;         // -name and -iname patterns
  // A test that picks files by their whole path or by a regular expression
  // (-path, -wholename, -regex, -lname and their caseless forms).
  bool path_tests = false;
  // Operators that join or negate tests ("-o", "!", "-not", "(", ","):
  // which files the name tests pick is then not a plain "all of them".
  bool operators = false;

  // An action that deletes, writes a file or runs a command.
  bool acts() const { return deletes || !execs.empty() || !written_files.empty(); }
  // Whether the files it picks are narrowed by name only through plain name tests.
  bool picks_by_name() const { return !names.empty() && !path_tests && !operators; }
};

// `words[at]` is the find word. Nothing when it is not find.
std::optional<FindCommand> read_find(const std::vector<std::string>& words, std::size_t at);

}  // namespace tivra_classifier::classifier::words
