#pragma once
// Thematic titles from the agent's transcript: every three user prompts a
// new title is due, written by one short run of the agent (at most one per
// session per 120 s) in a private scratch folder of ours.
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "rpc_engine/tab_title/transcript_choice.hpp"
#include "tivra_base/guarded_thread.hpp"

namespace rpc_engine::tab_title {

struct TitleJob {
  std::string session_id;
  std::string prompts;
  std::int64_t generation = 0;
  // Where the run happens, made when the job is decided: a job that runs
  // on after its caller has gone works where the caller would have.
  std::optional<std::filesystem::path> scratch;
};

struct TitleOutcome {
  std::string title;
  std::optional<TitleJob> job;
};

inline constexpr std::size_t kTitleOutputCap = 64 * 1024;

// What the agent is asked; the job's prompts follow it directly.
inline constexpr std::string_view kTitleInstruction =
    "The lines below are the most recent user messages from an ongoing coding session. Generate a 3-5 word "
    "THEMATIC title describing the overarching work being done \u2014 not the latest message, but the overall theme "
    "across these messages. Output ONLY the title. No punctuation, no quotes, no prefix, no label.\n\nMessages:\n";

// Blocking: finds the window's transcript and decides whether a job is due.
TitleOutcome resolve_title(const std::optional<WindowKey>& key, std::int64_t pane_pid,
                           const LiveWindows* live = nullptr);
// Blocking: runs the agent (90 s at most) and stores the title it gives.
void run_title_job(const TitleJob& job);
// Runs the job on a thread of its own; nobody waits for it. A job whose
// thread cannot start ends at once as a failed run, and since nothing ran
// the session's next listing may start it again.
void start_title_job(TitleJob job, const tivra_base::ThreadStarter& start = tivra_base::start_detached_thread);
// The first answer line, without quotes, labels, and beyond 60 bytes.
std::string clean_title_output(std::string_view output);
// The scratch folder of title runs, "tivra-tab-title-<uid>" in the user's
// temporary folder (platform::own_temp_dir, else /tmp): private (0700,
// ours, no symlink).
std::optional<std::filesystem::path> title_scratch_dir();
void reset_title_state_for_tests();
// The machine's one-minute load as the load guard reads it (nothing when it
// cannot be read). Tests stand in a figure, so a job they wait for is not
// held back by what else the machine is doing; nullptr reads the machine.
using LoadReader = std::optional<double> (*)();
void set_load_reader_for_tests(LoadReader reader);

}  // namespace rpc_engine::tab_title
