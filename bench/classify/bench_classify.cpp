// Classification speed: the steady rate over a realistic mix of agent
// commands for both classifiers. The first classification in a fresh
// process, which the hook pays on every tool call, is timed by
// bench/classify_first_call.sh.
#include <benchmark/benchmark.h>

#include "command_mix.hpp"
#include "tivra_classifier/classifier.hpp"
#include "tivra_risk_classifier/classify.hpp"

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
BENCHMARK(BM_TierSteady)->MinTime(1.0);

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
BENCHMARK(BM_RiskSteady)->MinTime(1.0);

}  // namespace

BENCHMARK_MAIN();
