// One very long shell line through the hook's classification path: the
// risk labels, the trust tier and the pre-judge (hint, merge and push
// readings), the kill switch's spawn block, and the decision record with
// its scrubbed command. Lines of
// 5 KB, 10 KB, 100 KB, 300 KB and 1 MB, each a short head, one unit repeated and
// a short tail: many short commands (one list of them ending in a
// catastrophe, which the rows find past the reading's bound), a chain of runners ("env env env …", "ls |
// xargs xargs … ls"), one command of very many words (variables set for it
// among them, "A=* A=* …"), one path of very many parts ("a/../a/../…"),
// one very long word, loops over two variables whose values the catastrophe
// rows read in every combination (one long command in them, and short
// loops repeated), and a long message of accented words (text beyond
// ASCII, which every caseless pattern reads). The baseline, in the same run,
// copies the line into an event and scans it once. Goal: a 1 MB line of any
// shape under 1 s (one of very many globs that match names, "ls * ls * …",
// about 3 s, its memory of the order of the line's), the time per byte about
// the same at every size (linear growth), a command of a few thousand
// globs ("ls * * * …") among them. Apart from the shapes, lines of 100, 250
// and 1,000 globs of 100 characters whose matching is long work over a
// folder of 4,000 names of 200 characters: each under 1 s, however many
// globs (the matching stops at its bound of steps). Three shapes number
// their units, each unit unlike the others: a GIT_DIR exported anew before
// each git command (one repository, spelt many ways) ending in a
// catastrophe, forced pushes through "git -C" of the project spelt through
// two links to it ("a/b/b/a/…", probed by real git runs in a repository),
// and git's settings given as many GIT_CONFIG_KEY_n and GIT_CONFIG_VALUE_n
// variables.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tivra_approval_pre_judge/pre_judge.hpp"
#include "tivra_base/json.hpp"
#include "tivra_base/process.hpp"
#include "tivra_classifier/line_readings.hpp"
#include "tivra_hook/decision_log.hpp"
#include "tivra_hook/kill_switch.hpp"
#include "tivra_hook/risk.hpp"

namespace {

struct Shape {
  std::string_view head, unit, tail;
  // Each unit written with its number in place of "{n}", and in place of
  // "{p}" a spelling of the call's folder through its links "a" and "b"
  // (one per number); pushes probed by real git runs in a repository.
  bool numbered = false;
};

constexpr std::array<Shape, 35> kShapes{{
    {"", "cd a;rm x;", ""},
    // A chain of moves each command after runs in alone.
    {"", "cd ./a && ", "git push -f origin HEAD"},
    // Padding that ends in a catastrophe: the commands past the reading's
    // bound are still read for the catastrophe rows.
    {"", ": ;", "rm -rf ~"},
    {"", "cd a && ", ""},
    {"", "rm -f a.o; ", ""},
    {"ls | ", "xargs ", "ls"},
    {"", "env ", ""},
    {"", "sudo ", ""},
    {"", "timeout 1 ", ""},
    {"", "nice ", ""},
    {"cp c.txt ", "a/../", "x"},
    {"cp c.txt ", "a/./", "x"},
    {"cp c.txt ", "../", "x"},
    {"", "a ", ""},
    {"", "A=* ", ""},
    {"cat ", "a", ""},
    // Words only the running shell knows, brace lists, and one delete
    // target named again and again.
    {"", "rm -rf ${X%/} ", ""},
    {"echo ", "{a,b}{c,d} ", ""},
    {"rm -rf ", "build/x ", ""},
    // Here-strings, bare and quoted, one after another.
    {"", "cat <<< y; ", ""},
    {"", "cat <<<'y z';", ""},
    {"", "wc -c <<< \"$HOME\" && ", ""},
    // Globs expanded in the call's folder, and variables the hook lacks.
    {"", "ls *.txt ", ""},
    {"", "rm -rf $TIVRA_BENCH_UNSET ", ""},
    // One command of very many globs, each matching names in the folder.
    {"", "ls * ", ""},
    {"", "ls [a-z]* ", ""},
    {"", "ls {a,b}* ", ""},
    {"ls ", "* ", ""},
    // Shells handing their words to shells: the kill switch's spawn block
    // reads it as run too.
    {"", "bash -c ", "claude"},
    // Loops over two variables: a long command read in each combination of
    // their values, and short loops repeated, each combination read once.
    {"for a in 0 1 2 3 4 5 6 7 8 9 a b c d e f; do for b in 0 1 2 3 4 5 6 7 8 9 a b c d e f; do rm -rf ", "$a/$b ",
     "; done; done"},
    {"", "for a in 0 1 2 3 4 5 6 7 8 9 a b c d e f; do for b in 0 1 2 3 4 5 6 7 8 9 a b c d e f; do rm -rf $a/$b; done; done; ",
     ""},
    // Text beyond ASCII: a long message with accented letters.
    {"git commit -m '", "r\xC3\xA9sum\xC3\xA9 caf\xC3\xA9 ", "'"},
    // A repository named anew before each git command, the same one each
    // time, and a catastrophe at the end.
    {"", "export GIT_DIR=x{n}/../.git; git status; ", "rm -rf ~", true},
    // The project spelt many ways through two links to it.
    {"", "git -C {p} push -f origin HEAD; ", "", true},
    // git's settings given by variables.
    {"GIT_CONFIG_COUNT=1 ", "GIT_CONFIG_KEY_{n}=alias.x{n} GIT_CONFIG_VALUE_{n}=status ", "git status", true},
}};

// The bench's folders live in one private folder of the temporary folder,
// made at first use and removed when the program ends.
class BenchFolder {
 public:
  BenchFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "long-line-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) != nullptr) root_ = pattern;
  }
  ~BenchFolder() {
    std::error_code ec;
    if (!root_.empty()) std::filesystem::remove_all(root_, ec);
  }
  BenchFolder(const BenchFolder&) = delete;
  BenchFolder& operator=(const BenchFolder&) = delete;
  std::string path(std::string_view name) const { return (root_ / name).string(); }

 private:
  std::filesystem::path root_;
};

std::string bench_folder(std::string_view name) {
  static const BenchFolder folder;
  return folder.path(name);
}

// The unit numbered `n`: its "{n}" the number, its "{p}" sixteen steps
// through the links "a" and "b", the number's bits.
std::string numbered_unit(std::string_view unit, std::size_t n) {
  std::string out;
  for (std::size_t k = 0; k < unit.size(); ++k) {
    if (unit.substr(k).starts_with("{n}")) {
      out += std::to_string(n);
      k += 2;
    } else if (unit.substr(k).starts_with("{p}")) {
      for (int bit = 15; bit >= 0; --bit) (out += (n >> bit) & 1 ? 'b' : 'a') += bit > 0 ? "/" : "";
      k += 2;
    } else {
      out += unit[k];
    }
  }
  return out;
}

// The shape's head, as many units as fit, and its tail: at most `size` bytes.
std::string long_line(const Shape& shape, std::size_t size) {
  std::string line(shape.head);
  line.reserve(size);
  for (std::size_t n = 0;; ++n) {
    const std::string unit = shape.numbered ? numbered_unit(shape.unit, n) : std::string(shape.unit);
    if (line.size() + unit.size() + shape.tail.size() > size) break;
    line += unit;
  }
  line += shape.tail;
  return line;
}

void configure(benchmark::State& state, std::string& line) {
  const Shape& shape = kShapes[static_cast<std::size_t>(state.range(0))];
  line = long_line(shape, static_cast<std::size_t>(state.range(1)));
  state.SetLabel(std::string(shape.head) + "(" + std::string(shape.unit) + ")…" + std::string(shape.tail));
}

void BM_Baseline(benchmark::State& state) {
  std::string line;
  configure(state, line);
  for (auto _ : state) {
    tivra_base::Json input{{"command", line}};
    const std::string& copy = input["command"].get_ref<const std::string&>();
    benchmark::DoNotOptimize(std::count(copy.begin(), copy.end(), ';'));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * line.size()));
}

// The call's folder, holding a few names for the globs to match.
std::string make_folder() {
  const std::string folder = bench_folder("call");
  std::filesystem::create_directories(folder);
  for (const char* name : {"a.txt", "b.txt", "c.txt", "x.c", "a.o"}) std::ofstream(folder + "/" + name) << "x\n";
  return folder;
}

// A repository on main whose folder holds two links to itself, "a" and
// "b": git's probes run in it.
std::string make_repository() {
  const std::string folder = bench_folder("repository");
  if (std::filesystem::exists(folder + "/.git")) return folder;
  std::filesystem::create_directories(folder);
  std::error_code ec;
  std::filesystem::create_directory_symlink(".", folder + "/a", ec);
  std::filesystem::create_directory_symlink(".", folder + "/b", ec);
  for (std::vector<std::string> argv : {std::vector<std::string>{"git", "init", "-q", "-b", "main"},
                                        std::vector<std::string>{"git", "-c", "user.name=b", "-c", "user.email=b@b",
                                                                 "commit", "-q", "--allow-empty", "-m", "b"}}) {
    tivra_base::ProcessSpec proc;
    proc.argv = std::move(argv);
    proc.cwd = folder;
    const auto ran = tivra_base::run_process(proc);
    if (!ran || !ran->success()) std::abort();
  }
  return folder;
}

// The hook's classification path for `line` run in `folder`, as many times
// as the state asks; pushes probed with `prober`.
void classify_in(benchmark::State& state, const std::string& line, std::string_view folder,
                 const tivra_approval_pre_judge::GitProber& prober) {
  const tivra_base::Json input{{"command", line}};
  const tivra_approval_pre_judge::PreJudgeService pre_judge(tivra_approval_pre_judge::classify_tier, prober);
  for (auto _ : state) {
    // One call's readings and budget of work, shared as the hook shares
    // them, in the hook's order: the gate and the pre-judge, the risk
    // labels, the spawn block.
    const tivra_classifier::LineReadings readings;
    tivra_approval_pipeline::ActionContext ctx;
    ctx.tool_name = "Bash";
    ctx.tool_input = input;
    ctx.command = line;
    ctx.cwd = std::string(folder);
    const auto judged = pre_judge.pre_judge(ctx);
    const auto risk = tivra_ride1_hook::classify_risk("Bash", input, std::string(folder));
    benchmark::DoNotOptimize(tivra_ride1_hook::is_agent_spawn_action("Bash", input));
    const auto record = tivra_ride1_hook::decision_record("Bash", input, risk, 2, "card", "carded_pending");
    benchmark::DoNotOptimize(judged.bucket);
    benchmark::DoNotOptimize(record.command.size());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * line.size()));
}

std::optional<tivra_approval_pre_judge::GitProbe> no_probe(const std::filesystem::path&) { return std::nullopt; }

void BM_HookClassification(benchmark::State& state) {
  std::string line;
  configure(state, line);
  if (kShapes[static_cast<std::size_t>(state.range(0))].numbered) {
    classify_in(state, line, make_repository(), tivra_approval_pre_judge::probe_git);
    return;
  }
  classify_in(state, line, make_folder(), no_probe);
}

// 4,000 names of 200 characters: a run of "a"s and a number.
std::string make_names_folder() {
  const std::string folder = bench_folder("names");
  std::filesystem::create_directories(folder);
  for (int k = 0; k < 4000; ++k) {
    const std::string number = std::to_string(10000 + k);
    std::ofstream(folder + "/" + std::string(200 - number.size(), 'a') + number);
  }
  return folder;
}

// "ls" and `globs` distinct patterns of 100 characters: a "*", 96 "a"s, a
// "b" and a number. Each is tried at every place of every name and fails
// only at its "b": a pattern's length times a name's, per name.
std::string long_work_globs(std::size_t globs) {
  std::string line = "ls";
  for (std::size_t k = 0; k < globs; ++k) line += " *" + std::string(96, 'a') + "b" + std::to_string(100 + k % 900);
  return line;
}

void BM_GlobMatchingWork(benchmark::State& state) {
  const std::string folder = make_names_folder();
  const std::string line = long_work_globs(static_cast<std::size_t>(state.range(0)));
  state.SetLabel(std::to_string(state.range(0)) + " globs of 100 characters over 4,000 names of 200");
  classify_in(state, line, folder, no_probe);
}

void sizes(benchmark::internal::Benchmark* b) {
  for (int shape = 0; shape < static_cast<int>(kShapes.size()); ++shape) {
    for (int size : {5'000, 10'000, 100'000, 300'000, 1'000'000}) b->Args({shape, size});
  }
  b->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_Baseline)->Apply(sizes);
BENCHMARK(BM_HookClassification)->Apply(sizes)->MinTime(0.2);
BENCHMARK(BM_GlobMatchingWork)->Arg(100)->Arg(250)->Arg(1000)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
