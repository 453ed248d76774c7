#include "find_command.hpp"

#include <algorithm>
#include <array>

#include "tivra_classifier/shell_line.hpp"

namespace tivra_classifier::classifier::words {

namespace {

bool find_word_in(std::string_view word, std::initializer_list<std::string_view> list) {
  return std::find(list.begin(), list.end(), word) != list.end();
}

// Tests and options of the expression that take the next word as their
// value (GNU and BSD find).
bool find_primary_takes_value(std::string_view word) {
  static constexpr std::array<std::string_view, 40> with_value{
      "-type",   "-xtype",    "-user",  "-group",  "-perm",     "-size",     "-mtime",      "-atime",
      "-ctime",  "-mmin",     "-amin",  "-cmin",   "-newer",    "-anewer",   "-cnewer",     "-samefile",
      "-inum",   "-links",    "-uid",   "-gid",    "-used",     "-maxdepth", "-mindepth",   "-fstype",
      "-context", "-regextype", "-printf", "-files0-from", "-flags", "-Bmin", "-Bnewer",   "-Btime",
      "-name",   "-iname",    "-path",  "-ipath",  "-wholename", "-iwholename", "-regex",  "-iregex"};
  if (std::find(with_value.begin(), with_value.end(), word) != with_value.end()) return true;
  // -newerXY takes a reference too.
  return word.size() == 8 && word.starts_with("-newer");
}

}  // namespace

std::optional<FindCommand> read_find(const std::vector<std::string>& w, std::size_t at) {
  if (at >= w.size() || program_name(w[at]) != "find") return std::nullopt;
  FindCommand out;
  std::size_t k = at + 1;
  // Options before the starting points: -H, -L, -P, BSD's -E -X -d -s -x,
  // "-D debugopts", "-Olevel", and BSD's "-f path" (a starting point).
  while (k < w.size()) {
    const std::string_view word = w[k];
    if (find_word_in(word, {"-H", "-L", "-P", "-E", "-X", "-d", "-s", "-x"}) || word.starts_with("-O")) {
      ++k;
    } else if (word == "-D") {
      k += 2;
    } else if (word == "-f" && k + 1 < w.size()) {
      out.starts.push_back(w[k + 1]);
      k += 2;
    } else {
      break;
    }
  }
  while (k < w.size() && !w[k].starts_with("-") && w[k] != "(" && w[k] != "!" && w[k] != ",") {
    out.starts.push_back(w[k]);
    ++k;
  }
  if (out.starts.empty()) out.starts.emplace_back(".");
  for (; k < w.size(); ++k) {
    const std::string_view word = w[k];
    if (word == "-delete") {
      out.deletes = true;
    } else if (find_word_in(word, {"-exec", "-execdir", "-ok", "-okdir"})) {
      FindExec exec{k + 1, w.size(), word == "-execdir" || word == "-okdir"};
      std::size_t e = k + 1;
      for (; e < w.size(); ++e) {
        // "+" ends the command only right after "{}"; ";" always does.
        if (w[e] == ";" || (w[e] == "+" && e > k + 1 && w[e - 1] == "{}")) break;
      }
      exec.end = e;
      out.execs.push_back(exec);
      k = e;
    } else if (find_word_in(word, {"-fprint", "-fprint0", "-fls", "-fprintf"})) {
      if (k + 1 < w.size()) out.written_files.push_back(w[k + 1]);
      else out.written_files.emplace_back();
      k += word == "-fprintf" ? 2 : 1;
    } else if (word == "-name" || word == "-iname") {
      if (k + 1 < w.size()) out.names.push_back({w[k + 1], word == "-iname"});
      ++k;
    } else if (find_word_in(word, {"-path", "-ipath", "-wholename", "-iwholename", "-regex", "-iregex", "-lname",
                                   "-ilname"})) {
      out.path_tests = true;
      ++k;
    } else if (find_word_in(word, {"-o", "-or", "!", "-not", "(", ")", ","})) {
      out.operators = true;
    } else if (find_primary_takes_value(word)) {
      ++k;
    }
  }
  return out;
}

}  // namespace tivra_classifier::classifier::words
