// Classifies one tool call in a fresh process and exits: the work the hook
// program does on each call of the agent, pattern compilation included.
//   first_call_probe [--exit-before | --print] [COMMAND]
// --exit-before: everything up to the first classification (program start,
//   static initialisers, the input built), then exit: the baseline the
//   first call is held against.
// --print: time the first classification from inside and print it in
//   microseconds.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#include "tivra_classifier/classifier.hpp"
#include "tivra_risk_classifier/classify.hpp"

int main(int argc, char** argv) {
  int arg = 1;
  const bool exit_before = argc > arg && std::strcmp(argv[arg], "--exit-before") == 0;
  const bool print = argc > arg && std::strcmp(argv[arg], "--print") == 0;
  if (exit_before || print) ++arg;
  const std::string command = argc > arg ? argv[arg] : "npm run build && git status";
  const tivra_base::Json input = {{"command", command}};
  if (exit_before) return 0;
  const auto t0 = std::chrono::steady_clock::now();
  const auto [verdict, reason] = tivra_classifier::classifier::classify_with_trust(
      "Bash", input, "", tivra_classifier::WorkspaceTrust::Trusted);
  const auto risk = tivra_risk_classifier::classify_tool("Bash", input);
  const auto t1 = std::chrono::steady_clock::now();
  if (print) std::printf("%lld\n", static_cast<long long>(std::chrono::duration_cast<std::chrono::microseconds>(t1 - t0).count()));
  // Keep the answers so that nothing is optimised away; exit 0 either way.
  volatile std::size_t kept = static_cast<std::size_t>(verdict.tier) + risk.intent.size() + reason.size();
  (void)kept;
  return 0;
}
