#include "rpc_engine/tab_title/title_job.hpp"

#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>

#include <fmt/format.h>

#include "claude_proxy/which_claude.hpp"
#include "platform/user_temp_dir.hpp"
#include "rpc_engine/persist/transcripts.hpp"
#include "rpc_engine/tab_title/pane_transcripts.hpp"
#include "rpc_engine/tab_title/transcript_choice.hpp"
#include "tivra_base/files.hpp"
#include "tivra_base/log.hpp"
#include "tivra_base/process.hpp"
#include "tivra_base/secret_text.hpp"
#include "tivra_base/utf8.hpp"
#include "tivra_llm_spawn/launcher.hpp"

namespace rpc_engine::tab_title {
namespace {

namespace fs = std::filesystem;
namespace u8 = tivra_base::utf8;
using Clock = std::chrono::steady_clock;

// The agent reads the start of the prompts, at most this many bytes, taken
// from the first kTitleScrubbedBytes once their secrets are out.
constexpr std::size_t kTitlePromptBytes = 4000;
constexpr std::size_t kTitleScrubbedBytes = 64 * 1024;

struct SessionTitleState {
  std::map<std::int64_t, std::string> titles;
  std::string title;
  std::set<std::int64_t> in_flight;
  std::optional<Clock::time_point> last_started;
};

std::mutex g_state_mu;
std::map<std::string, SessionTitleState>& states() {
  static auto* m = new std::map<std::string, SessionTitleState>();
  return *m;
}

std::atomic<LoadReader> g_load_reader{nullptr};

std::optional<double> one_minute_load() {
  if (auto stand_in = g_load_reader.load()) return stand_in();
  double load[1];
  if (::getloadavg(load, 1) != 1) return std::nullopt;
  return load[0];
}

}  // namespace

void set_load_reader_for_tests(LoadReader reader) { g_load_reader.store(reader); }

std::optional<fs::path> title_scratch_dir() {
  // In the user's temporary folder, as the uploads are: a program given a
  // temporary folder of its own keeps this one there too.
  const fs::path dir = platform::own_temp_dir().value_or("/tmp") / fmt::format("tivra-tab-title-{}", ::getuid());
  if (!tivra_base::ensure_private_dir(dir)) return std::nullopt;
  return dir;
}

TitleOutcome resolve_title(const std::optional<WindowKey>& key, std::int64_t pane_pid, const LiveWindows* live) {
  auto transcript = choose_title_transcript(key, pane_pid, live);
  if (!transcript) return {};
  const std::string session_id = transcript->stem().string();
  if (session_id.empty() || !u8::is_valid(session_id)) return {};
  const auto shared_prompts = session_user_prompts(*transcript);
  const std::vector<std::string>& prompts = *shared_prompts;
  if (prompts.empty()) return {};
  const std::int64_t g = static_cast<std::int64_t>(prompts.size() / 3);

  std::lock_guard guard(g_state_mu);
  auto& st = states()[session_id];
  if (auto it = st.titles.find(g); it != st.titles.end()) return {it->second, std::nullopt};
  std::string previous;
  if (prompts.size() >= 3) {
    auto it = st.titles.lower_bound(g);
    if (it != st.titles.begin()) previous = std::prev(it)->second;
  }
  if (previous.empty()) previous = st.title;
  if (st.in_flight.contains(g)) return {previous, std::nullopt};
  const auto now = Clock::now();
  if (st.last_started && now - *st.last_started < std::chrono::seconds(120)) return {previous, std::nullopt};
  st.last_started = now;
  st.in_flight.insert(g);
  if (const auto load = one_minute_load(); load && *load > 30.0) {
    st.in_flight.erase(g);
    return {previous, std::nullopt};
  }
  std::string joined;
  for (std::size_t i = prompts.size() > 50 ? prompts.size() - 50 : 0; i < prompts.size(); ++i) {
    if (!joined.empty()) joined += "\n";
    joined += prompts[i];
  }
  return {previous, TitleJob{session_id, std::move(joined), g, title_scratch_dir()}};
}

std::string clean_title_output(std::string_view output) {
  std::string_view line;
  std::size_t start = 0;
  while (start <= output.size()) {
    auto end = output.find('\n', start);
    if (end == std::string_view::npos) end = output.size();
    auto t = u8::trim(output.substr(start, end - start));
    if (!t.empty()) {
      line = t;
      break;
    }
    if (end == output.size()) break;
    start = end + 1;
  }
  if (line.empty()) return "";
  auto answer_char = [](char c) { return c == '"' || c == '\'' || c == '`' || c == '.' || c == ':' || c == ';' || c == ','; };
  while (!line.empty() && answer_char(line.front())) line.remove_prefix(1);
  while (!line.empty() && answer_char(line.back())) line.remove_suffix(1);
  for (std::string_view label : {"Title:", "Task:", "Summary:", "Theme:"}) {
    if (line.size() >= label.size() && u8::iequals_ascii(line.substr(0, label.size()), label))
      line = u8::trim(line.substr(label.size()));
  }
  return std::string(u8::take_bytes(line, 60));
}

void run_title_job(const TitleJob& job) {
  std::string title;
  if (!u8::trim(job.prompts).empty()) {
    auto program = claude_proxy::which_claude();
    const auto& folder = job.scratch;
    if (program && folder) {
      // The user's own prompts go on standard input, out of the process list,
      // and less their secrets: a title is kept and shown. Only their start
      // is read, so only that much is scrubbed, with room for a secret cut
      // at its end to be known whole.
      const std::string prompts = tivra_base::scrub_secrets(u8::take_bytes(job.prompts, kTitleScrubbedBytes));
      tivra_base::ProcessSpec proc = tivra_llm_spawn::print_run(
          *program, {"--print", "--model", "claude-haiku-4-5"},
          std::string(kTitleInstruction) + std::string(u8::take_bytes(prompts, kTitlePromptBytes)),
          tivra_llm_spawn::ToolPolicy::None());
      proc.cwd = *folder;
      proc.deadline = std::chrono::seconds(90);
      proc.stdout_cap = kTitleOutputCap;
      proc.stderr_cap = 0;
      auto ran = tivra_base::run_process(proc);
      if (ran && ran->success() && !ran->timed_out && u8::is_valid(ran->out)) title = clean_title_output(ran->out);
    }
  }
  std::lock_guard guard(g_state_mu);
  auto& st = states()[job.session_id];
  st.in_flight.erase(job.generation);
  if (title.empty()) return;
  st.titles[job.generation] = title;
  st.title = title;
  st.titles.erase(st.titles.begin(), st.titles.lower_bound(job.generation));
  while (st.titles.size() > 8) st.titles.erase(st.titles.begin());
}

void start_title_job(TitleJob job, const tivra_base::ThreadStarter& start) {
  try {
    start("tivra-title-job", [job] { run_title_job(job); });
  } catch (const std::exception& e) {
    tivra_base::logf("[tivra-titles] title job not started: {}", e.what());
    std::lock_guard guard(g_state_mu);
    auto& st = states()[job.session_id];
    st.in_flight.erase(job.generation);
    st.last_started.reset();
  }
}

void reset_title_state_for_tests() {
  std::lock_guard guard(g_state_mu);
  states().clear();
}

}  // namespace rpc_engine::tab_title
