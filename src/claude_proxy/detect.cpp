#include "claude_proxy/detect.hpp"

#include "claude_proxy/proxy_error.hpp"
#include "claude_proxy/which_claude.hpp"
#include "setup_clock/limits.hpp"
#include "tivra_base/log.hpp"
#include "tivra_base/process.hpp"
#include "tivra_base/utf8.hpp"
#include "tivra_llm_spawn/own_run.hpp"

namespace claude_proxy {
namespace {

using namespace std::chrono_literals;

// The window waits on this call; a version run that hangs must not freeze it.
constexpr auto kDetectVersionDeadline = 15s;

std::string decoded_trimmed(const std::string& bytes) {
  return std::string(tivra_base::utf8::trim(tivra_base::utf8::lossy_decode(bytes)));
}

std::string path_text(const std::filesystem::path& p) { return tivra_base::utf8::lossy_decode(p.native()); }

}  // namespace

ClaudeStatus detect_claude_cli() {
  tivra_base::log_line("[tivra] detect_claude_cli invoked");
  ClaudeStatus st;
  auto path = which_claude();
  if (!path) {
    st.error = std::string("`claude` not found on PATH. Install it from ") + CLAUDE_DOCS_URL +
               " and run `claude login`.";
    return st;
  }
  st.found = true;
  st.path = path_text(*path);
  tivra_llm_spawn::OwnRun version(tivra_llm_spawn::kCommandRole, *path, {"--version"});
  version.process().deadline = setup_clock::limit(kDetectVersionDeadline);
  version.process().stdout_cap = 64 * 1024;
  version.process().stderr_cap = 64 * 1024;
  auto ran = version.run();
  if (!ran) {
    st.error = "failed to spawn `claude --version`: " + ran.error().message();
  } else if (ran->timed_out) {
    st.error = "`claude --version` timed out after " +
               std::to_string(std::chrono::duration_cast<std::chrono::seconds>(kDetectVersionDeadline).count()) +
               "s";
  } else if (!ran->success()) {
    st.error = "`claude --version` exited " + ran->status_text() + ": " + decoded_trimmed(ran->err);
  } else {
    st.version = decoded_trimmed(ran->out);
  }
  return st;
}

VerifyOutcome verify_round_trip(const std::string& prompt, std::chrono::milliseconds limit) {
  const auto start = std::chrono::steady_clock::now();
  VerifyOutcome v;
  auto finish = [&](std::optional<ProxyError> error, std::string reply) {
    v.latency_ms = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
    v.ok = !error;
    if (error) v.error = error->message();
    v.reply_excerpt = v.ok ? std::move(reply) : std::string();
    return v;
  };
  auto path = which_claude();
  if (!path) return finish(ProxyError::spawn("could not find `claude` on PATH"), "");
  // The program's own check: no tools, the user's settings alone, in a
  // folder of its own, the prompt on standard input.
  tivra_llm_spawn::OwnRun check("check", *path, {"--print", "--output-format", "text"}, prompt,
                                tivra_llm_spawn::ToolPolicy::None());
  check.process().deadline = setup_clock::limit(limit);
  auto ran = check.run();
  if (!ran) return finish(ProxyError::spawn(ran.error().message()), "");
  if (ran->timed_out) {
    auto secs = std::chrono::duration_cast<std::chrono::seconds>(limit).count();
    return finish(ProxyError::io("claude verify timed out after " + std::to_string(secs) + "s"), "");
  }
  if (!ran->success())
    return finish(ProxyError::io("claude exited " + ran->status_text() + ": " + decoded_trimmed(ran->err)), "");
  std::string reply = decoded_trimmed(ran->out);
  return finish(std::nullopt, std::string(tivra_base::utf8::take_chars(reply, 200)));
}

}  // namespace claude_proxy
