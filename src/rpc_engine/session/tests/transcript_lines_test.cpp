// Every reader of the agent's transcripts reads past a damaged line: one
// that is not UTF-8 or not whole JSON (a write cut short by a full disk)
// is left out alone, and the transcript reads as it would without it.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "rpc_engine/metrics/reports.hpp"
#include "rpc_engine/metrics/stamps.hpp"
#include "rpc_engine/persist/transcripts.hpp"
#include "rpc_engine/session/session.hpp"
#include "rpc_engine/tab_title/pane_transcripts.hpp"
#include "rpc_engine/tab_title/transcript_follow.hpp"
#include "tivra_context_brief/context_brief.hpp"
#include "tivra_test/temp_dir.hpp"

namespace rpc_engine::session {
namespace {

namespace fs = std::filesystem;

class EnvFor {
 public:
  EnvFor(const char* name, const std::string& value) : name_(name) {
    if (const char* old = ::getenv(name)) old_ = old;
    ::setenv(name, value.c_str(), 1);
  }
  ~EnvFor() {
    if (old_) ::setenv(name_, old_->c_str(), 1);
    else ::unsetenv(name_);
  }
  EnvFor(const EnvFor&) = delete;
  EnvFor& operator=(const EnvFor&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

std::string stamp(std::int64_t secs) { return metrics::format_unix_iso8601(secs); }

// A session as the agent writes it: a prompt and its answer, then a second
// prompt whose answer goes on to a tool request.
std::vector<std::string> whole_lines(std::int64_t now) {
  return {
      fmt::format(R"({{"type":"user","uuid":"u-1","timestamp":"{}","cwd":"/home/me/code","message":{{"role":"user","content":"fix the parser"}}}})",
                  stamp(now - 300)),
      fmt::format(R"({{"type":"assistant","uuid":"a-1","timestamp":"{}","requestId":"r1","message":{{"id":"m1","model":"claude-opus-4-7","role":"assistant","content":[{{"type":"text","text":"Fixed the parser."}}],"stop_reason":"end_turn","usage":{{"input_tokens":100,"cache_read_input_tokens":50,"output_tokens":7}}}}}})",
                  stamp(now - 290)),
      fmt::format(R"({{"type":"user","uuid":"u-2","timestamp":"{}","cwd":"/home/me/code","message":{{"role":"user","content":"now add tests"}}}})",
                  stamp(now - 200)),
      fmt::format(R"({{"type":"assistant","uuid":"a-2","timestamp":"{}","requestId":"r2","message":{{"id":"m2","model":"claude-opus-4-7","role":"assistant","content":[{{"type":"text","text":"Writing the tests."}},{{"type":"tool_use","id":"t1","name":"Write","input":{{}}}}],"stop_reason":"tool_use","usage":{{"input_tokens":200,"output_tokens":9}}}}}})",
                  stamp(now - 190)),
  };
}

// The same session with damaged lines among its own: whole lines holding a
// byte that is not UTF-8 (first and last, where a tail or head read would
// take them), a line cut in the middle of a character, and one cut between
// two ASCII bytes.
std::vector<std::string> damaged_lines(std::int64_t now) {
  auto lines = whole_lines(now);
  lines.insert(lines.begin(),
               fmt::format("{{\"type\":\"user\",\"uuid\":\"u-0\",\"timestamp\":\"{}\",\"cwd\":\"/elsewhere\","
                           "\"message\":{{\"role\":\"user\",\"content\":\"caf\xe9 order\"}}}}",
                           stamp(now - 400)));
  lines.insert(lines.begin() + 3,
               "{\"type\":\"assistant\",\"uuid\":\"a-x\",\"requestId\":\"r9\",\"message\":{\"id\":\"m9\",\"model\":"
               "\"claude-opus-4-7\",\"content\":[{\"type\":\"text\",\"text\":\"caf\xc3");
  lines.insert(lines.begin() + 5, R"({"type":"user","uuid":"u-x","message":{"role":"user","content":"half a pro)");
  lines.push_back(fmt::format(
      "{{\"type\":\"assistant\",\"uuid\":\"a-3\",\"timestamp\":\"{}\",\"requestId\":\"r3\",\"message\":{{\"id\":\"m3\","
      "\"model\":\"claude-haiku-4-5\",\"content\":[{{\"type\":\"text\",\"text\":\"\xfe done\"}}],"
      "\"stop_reason\":\"end_turn\",\"usage\":{{\"input_tokens\":999}}}}}}",
      stamp(now - 100)));
  return lines;
}

TEST(TranscriptLines, EveryReaderReadsPastADamagedLine) {
  using Reading = std::function<std::string(const fs::path& transcript)>;
  struct Reader {
    const char* name;
    Reading read;
  };
  const Reader readers[] = {
      {"usage report",
       [](const fs::path&) {
         const Json j = metrics::claude_usage();
         return j["windows"].dump() + j["by_model_7d"].dump();
       }},
      {"session summary",
       [](const fs::path& t) {
         const auto s = summarise_session(t);
         return s ? (*s)["first_message"].dump() + (*s)["message_count"].dump() : std::string("none");
       }},
      {"session detail",
       [](const fs::path& t) {
         const auto d = session_detail({{"id", t.stem().string()}});
         return d ? (*d)["messages"].dump() : "error: " + d.error().text;
       }},
      {"followed transcript",
       [](const fs::path& t) {
         const auto f = tab_title::follow_transcript(t);
         if (!f) return std::string("none");
         return fmt::format("{} {} {} {} {} {}", f->has_prompt, f->turn.id, f->turn.began_at.value_or(0),
                            f->turn.ended, f->usage.tokens, f->usage.model);
       }},
      {"transcript head",
       [](const fs::path& t) {
         const auto h = persist::transcript_head(t);
         return h.cwd.value_or("none") + (h.real ? " real" : "");
       }},
      {"title prompts",
       [](const fs::path& t) {
         std::string out;
         for (const auto& p : tab_title::collect_session_user_prompts(t)) out += p + "|";
         return out;
       }},
      {"card context",
       [](const fs::path& t) {
         const auto b = tivra_context_brief::extract_context_brief(t.string());
         return b.user_goal + "|" + b.recent_why;
       }},
  };

  tivra_test::TempDir dir("transcript_lines");
  EnvFor config("TIVRA_RIDE1_CONFIG_DIR", (dir.path() / "config").string());
  const std::int64_t now = metrics::now_unix();
  // Each transcript alone in a projects folder of its own, as the reports
  // read every transcript there.
  auto transcript = [&](const std::string& id, const std::vector<std::string>& lines) {
    const fs::path file = dir.path() / id / "projects" / "-home-me-code" / (id + ".jsonl");
    fs::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary);
    for (const auto& line : lines) out << line << '\n';
    return file;
  };
  const fs::path whole = transcript("whole", whole_lines(now));
  const fs::path damaged = transcript("damaged", damaged_lines(now));
  const fs::path empty = transcript("empty", {});
  auto read = [&](const Reader& r, const fs::path& t) {
    EnvFor projects("TIVRA_CLAUDE_PROJECTS_DIR", t.parent_path().parent_path().string());
    return r.read(t);
  };
  for (const auto& r : readers) {
    const std::string expected = read(r, whole);
    EXPECT_NE(expected, read(r, empty)) << r.name << " reads nothing of the session";
    EXPECT_EQ(read(r, damaged), expected) << r.name;
  }
}

}  // namespace
}  // namespace rpc_engine::session
