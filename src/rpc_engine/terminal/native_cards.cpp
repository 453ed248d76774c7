#include "rpc_engine/terminal/native_cards.hpp"

#include <condition_variable>
#include <exception>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <unordered_map>

#include <fmt/format.h>

#include "rpc_engine/ask_store/pending_prompt.hpp"
#include "rpc_engine/tab_title/pane_transcripts.hpp"
#include "rpc_engine/terminal/text_lines.hpp"
#include "rpc_engine/terminal/tmux.hpp"
#include "tivra_ask_store/envelope.hpp"
#include "tivra_ask_store/queries.hpp"
#include "tivra_base/env.hpp"
#include "tivra_base/guarded_thread.hpp"
#include "tivra_base/log.hpp"
#include "tivra_base/tmux_server.hpp"
#include "tivra_base/utf8.hpp"
#include "tivra_card_prose/card_writer.hpp"
#include "tivra_card_prose/loops.hpp"
#include "tivra_context_brief/context_brief.hpp"
#include "tivra_modes/approval_mode.hpp"
#include "tivra_vocab/time.hpp"

namespace rpc_engine::terminal {
namespace {

namespace u8 = tivra_base::utf8;
using tivra_base::Json;
using tivra_card_prose::prose::CardProse;

constexpr const char* kFallbackHeadline = "Claude needs your decision to continue";
constexpr const char* kFallbackContext =
    "Claude is working in this terminal tab and has paused to ask your permission before the next step. The options "
    "below are exactly what the terminal offered.";

struct Enrichment {
  std::optional<Json> card;  // none: grading still running
  std::uint64_t signature = 0;
  bool in_flight = false;
  bool waiting_for_slot = false;  // not started yet: both grading slots were busy
};

std::mutex g_memo_mu;
std::unordered_map<std::string, Enrichment>& memo() {
  static auto* m = new std::unordered_map<std::string, Enrichment>();
  return *m;
}
std::size_t g_running = 0;  // under g_memo_mu
std::condition_variable g_idle;

// A stable 64-bit hash of the question and the labels; it never leaves the
// process, so any good mix of the bytes will do.
std::uint64_t prompt_signature(const std::string& question, const std::vector<std::string>& labels) {
  std::uint64_t h = 0xcbf29ce484222325ull;
  auto mix = [&h](std::string_view bytes) {
    for (unsigned char c : bytes) {
      h ^= c;
      h *= 0x100000001b3ull;
    }
  };
  mix(u8::trim(question));
  mix("\xff");
  for (const auto& l : labels) {
    mix("\xff");
    mix(l);
    mix("\xff");
  }
  return h;
}

Json card_from(const std::string& window_id, const CardProse& prose, const std::vector<pane_parser::PaneOption>& options) {
  return ask_store::pending_prompt::build_pending_prompt(synthetic_native_record(window_id, prose, options));
}

Json graded_card(const tab_title::WindowKey& window, std::int64_t pane_pid, const std::string& question,
                 const std::vector<std::string>& labels, const std::vector<pane_parser::PaneOption>& options) {
  tivra_vocab::ContextBrief brief{};
  if (auto transcript = tab_title::session_jsonl_for_pane(window, pane_pid))
    brief = tivra_context_brief::extract_context_brief(u8::lossy_decode(transcript->string()));
  auto input = tivra_card_prose::card_writer::WriterInput::with_context(
      tivra_card_prose::card_writer::WriterInput::for_native_prompt(question, labels), std::move(brief));
  std::string action(u8::trim(question));
  if (action.empty()) {
    action = "Answer a permission question Claude paused on";
  } else {
    while (!action.empty() && (action.back() == '?' || action.back() == '.')) action.pop_back();
  }
  auto prose =
      tivra_card_prose::prose::ensure_grandma_prose_dynamic(input, action, "native_permission_prompt", "", labels);
  return card_from(window.id, prose, options);
}

struct GradeJob {
  std::string window_id;
  std::string server;
  std::int64_t pane_pid;
  std::string question;
  std::vector<std::string> labels;
  std::vector<pane_parser::PaneOption> options;
  std::uint64_t signature;
};

void start_grade_locked(GradeJob job);

// Graded cards are kept per window of one tmux server: ids start again at @0
// when the server restarts, and a card kept for another server's window must
// never stand in for this one's.
std::string memo_key(const GradeJob& job) { return tab_title::WindowKey{job.window_id, job.server}.text(); }

// A finished run frees its slot and starts the oldest prompt that waited.
void grade_thread(GradeJob job) {
  std::optional<Json> card;
  try {
    card = graded_card(tab_title::WindowKey{job.window_id, job.server}, job.pane_pid, job.question, job.labels,
                       job.options);
  } catch (...) {
    tivra_base::logf("[tivra-relay] native-grade panicked for {} — clearing memo so the next poll re-grades (floor "
                     "stays on the phone).",
                     job.window_id);
  }
  std::lock_guard guard(g_memo_mu);
  auto it = memo().find(memo_key(job));
  if (it != memo().end() && it->second.signature == job.signature) {
    if (card) {
      it->second.card = std::move(card);
      it->second.in_flight = false;
    } else if (!it->second.card) {
      memo().erase(it);
    }
  }
  --g_running;
  g_idle.notify_all();
}

}  // namespace

namespace {
std::unordered_map<std::string, GradeJob>& waiting_jobs() {
  static auto* m = new std::unordered_map<std::string, GradeJob>();
  return *m;
}

void start_grade_locked(GradeJob job) {
  ++g_running;
  try {
    tivra_base::start_detached_thread("tivra-native-gr", [job = std::move(job)]() mutable {
      grade_thread(std::move(job));
      // The slot is free: start a prompt that waited for one.
      std::lock_guard guard(g_memo_mu);
      auto& waiting = waiting_jobs();
      while (!waiting.empty() && g_running < kNativeGradeSlots) {
        GradeJob next = std::move(waiting.begin()->second);
        waiting.erase(waiting.begin());
        auto it = memo().find(memo_key(next));
        if (it == memo().end() || it->second.signature != next.signature) continue;
        it->second.waiting_for_slot = false;
        try {
          start_grade_locked(std::move(next));
        } catch (const std::exception&) {
          memo().erase(it);
        }
      }
    });
  } catch (const std::exception&) {
    --g_running;
    throw;
  }
}
}  // namespace

std::size_t native_grades_running() {
  std::lock_guard guard(g_memo_mu);
  return g_running;
}

void reset_native_cards_for_tests() {
  std::unique_lock lock(g_memo_mu);
  g_idle.wait(lock, [] { return g_running == 0; });
  memo().clear();
  waiting_jobs().clear();
}

tivra_ask_store::AskRecord synthetic_native_record(const std::string& window_id, const CardProse& prose,
                                                   const std::vector<pane_parser::PaneOption>& options) {
  const bool shippable = tivra_card_prose::prose::card_context_is_shippable(prose.headline, prose.work_context);
  const std::string headline = shippable ? prose.headline : kFallbackHeadline;
  const std::string context = shippable ? prose.work_context : kFallbackContext;
  const std::string card_text = headline + " " + context + " " + prose.why_gated + " " + prose.the_other_side;
  Json opts = Json::array();
  for (const auto& o : options) {
    if (!tivra_card_prose::prose::option_is_presentable(o.label, card_text)) continue;
    Json item = Json::object();
    item["number"] = o.number;
    item["label"] = o.label;
    item["role"] = tivra_ask_store::envelope::classify_option_role(o.label);
    item["synthetic"] = false;
    opts.push_back(std::move(item));
  }
  Json fields = Json::object();
  fields["headline"] = headline;
  fields["work_context"] = context;
  fields["why_gated"] = prose.why_gated;
  fields["the_other_side"] = prose.the_other_side;
  fields["tool"] = "native_permission";
  fields["tier"] = "native_permission";
  fields["risk_class"] = "neutral";
  fields["reviewers"] = Json::array();
  fields["options"] = std::move(opts);
  fields["producer"] = "native_fallback";

  tivra_ask_store::AskRecord r;
  std::string bare = window_id;
  while (!bare.empty() && bare.front() == '@') bare.erase(bare.begin());
  r.ask_id = "ask-native" + bare;
  r.source = "native_fallback";
  r.tmux_session = session();
  r.tmux_window_id = window_id;
  r.window_index = -1;
  r.state = "pending";
  r.created_ts = tivra_vocab::now_iso();
  r.fields = std::move(fields);
  return r;
}

namespace {

// A line's text without the frame: bars trimmed off both ends.
std::string unframed_text(std::string_view line) {
  std::string_view c = u8::trim(line);
  for (bool changed = true; changed;) {
    changed = false;
    for (std::string_view bar : {"\u2502", "\u2503", "|"}) {
      if (c.starts_with(bar)) c.remove_prefix(bar.size()), changed = true;
      if (c.ends_with(bar)) c.remove_suffix(bar.size()), changed = true;
    }
  }
  return std::string(u8::trim(c));
}

bool asks_a_question(std::string_view text) {
  const std::string l = u8::ascii_lower(text);
  return l.starts_with("do you want") || l.starts_with("would you like");
}

bool could_head_a_menu(std::string_view text, std::string_view raw) {
  if (text.empty() || text[0] == '>' || (text[0] >= '0' && text[0] <= '9') || text.starts_with("\u276F")) return false;
  return !pane_parser::is_block_edge(text) && !pane_parser::is_prompt_chrome_line(raw);
}

}  // namespace

std::string native_question(std::string_view pane_text, std::size_t top_option_line) {
  const std::vector<std::string_view> raw = split_lines(pane_text);
  if (top_option_line >= raw.size()) return {};
  // The menu's block, nearest line first: up from its top option to the
  // edge of the box or section it is drawn in (or out of its frame), and
  // within that to the blank line above the paragraph that heads the menu.
  // Text the agent printed earlier lies beyond, however much it reads like
  // a question. Blank lines right under that paragraph (a gap the agent
  // leaves under some questions) are crossed only where the agent drew the
  // block, in a frame or under a top edge; a section that merely follows a
  // closed box or the pane's top could be anyone's text.
  const bool framed = pane_parser::is_framed_row(raw[top_option_line]);
  std::optional<std::size_t> edge;  // none: the block reaches the pane's top
  for (std::size_t k = top_option_line; k-- > 0 && !edge;)
    if (pane_parser::is_block_edge(raw[k]) || (framed && !pane_parser::is_framed_row(raw[k]))) edge = k;
  bool drawn = framed;
  if (edge && !framed) {
    const std::string e = unframed_text(raw[*edge]);
    drawn = !e.starts_with("\u2570") && !e.starts_with("\u256F");  // not a closed box's bottom
  }
  std::vector<std::size_t> block;
  for (std::size_t k = top_option_line; k-- > 0 && (!edge || k > *edge);) {
    if (!unframed_text(raw[k]).empty()) {
      block.push_back(k);
    } else if (!block.empty() || !drawn) {
      break;
    }
  }
  std::string question;
  for (std::size_t k : block) {
    std::string text = unframed_text(raw[k]);
    if (!asks_a_question(text)) continue;
    // A question too long for the pane wraps onto the lines under it.
    for (std::size_t j = k + 1; j < top_option_line && !text.ends_with('?'); ++j) {
      std::string more = unframed_text(raw[j]);
      if (more.empty() || pane_parser::is_prompt_chrome_line(raw[j])) break;
      text += " " + more;
    }
    question = std::move(text);
    break;
  }
  if (question.empty()) {
    for (std::size_t k : block) {
      std::string text = unframed_text(raw[k]);
      if (!could_head_a_menu(text, raw[k])) continue;
      question = std::move(text);
      break;
    }
  }
  return std::string(u8::take_chars(question, 200));
}

bool ask_predates_server(const tivra_ask_store::AskRecord& ask, std::string_view server) {
  return tivra_ask_store::pending_ask_is_of_earlier_server(ask, server);
}

Json native_pending_prompt(const tab_title::WindowKey& window, std::int64_t pane_pid,
                           const std::optional<std::string>& pane_text, bool suppress) {
  const std::string& window_id = window.id;
  if (window_id.empty()) return nullptr;
  const std::string key = window.text();
  std::filesystem::path db;
  if (auto v = tivra_base::env_get("TIVRA_KELN_ASK_DB")) {
    db = *v;
  } else if (auto home = tivra_base::env_non_empty("HOME")) {
    db = std::filesystem::path(*home) / ".claude/asks-keln.sqlite3";
  } else {
    tivra_base::logf("[tivra-relay] keln ask-brain: HOME unset + no TIVRA_KELN_ASK_DB;                  pending_prompt "
                     "projection skipped for {}",
                     window_id);
    return nullptr;
  }
  // A store the card server has not made yet holds no asks. Reading it
  // would create an empty file in its place and fail on the missing table,
  // for every window of every listing.
  std::error_code ec;
  const bool no_store = !std::filesystem::exists(db, ec) && !ec;
  auto pending = no_store ? tivra_ask_store::StoreResult<std::optional<tivra_ask_store::AskRecord>>{}
                          : tivra_ask_store::find_pending_for_window(db, window_id);
  if (!pending) {
    tivra_base::logf("[tivra-relay] keln ask-brain: pending_prompt store read failed for                  {}: {}",
                     window_id, pending.error().message());
    return nullptr;
  }
  // The newest pending ask of the id: when it is of an earlier server, so
  // is every other one (a post from this server would have replaced it),
  // and none is this window's.
  if (*pending && !ask_predates_server(**pending, window.server))
    return ask_store::pending_prompt::build_pending_prompt(**pending);
  if (suppress || approval_mode::is_standard_mode() || !pane_text) return nullptr;

  try {
    auto search = pane_parser::detect_pane_prompt_options_with_reason(*pane_text);
    if (search.options.size() < 2) {
      std::lock_guard guard(g_memo_mu);
      memo().erase(key);
      waiting_jobs().erase(key);
      return nullptr;
    }
    std::vector<std::string> labels;
    for (const auto& o : search.options) labels.push_back(o.label);
    const std::string question = native_question(*pane_text, search.top_option_line);
    const std::uint64_t signature = prompt_signature(question, labels);
    {
      std::lock_guard guard(g_memo_mu);
      auto it = memo().find(key);
      if (it != memo().end() && it->second.signature == signature) {
        if (it->second.card) return *it->second.card;
      } else {
        if (memo().size() > kNativeMemoBound) {
          memo().clear();
          waiting_jobs().clear();
        }
        memo()[key] = Enrichment{std::nullopt, signature, true, false};
        waiting_jobs().erase(key);
        if (!tivra_base::env_is_set("TIVRA_NATIVE_GRADE_DISABLE")) {
          GradeJob job{window_id, window.server, pane_pid, question, labels, search.options, signature};
          if (g_running < kNativeGradeSlots) {
            try {
              start_grade_locked(std::move(job));
            } catch (const std::exception&) {
              tivra_base::logf("[tivra-relay] native-grade thread spawn FAILED for {} — clearing memo so the next "
                               "poll retries (HOLD this poll, no floor).",
                               window_id);
              memo().erase(key);
              return nullptr;
            }
          } else {
            // Both slots busy: this prompt keeps its floor card until one frees.
            memo()[key].waiting_for_slot = true;
            waiting_jobs()[key] = std::move(job);
          }
        }
      }
    }
    return card_from(window_id, tivra_card_prose::prose::native_prompt_prose(question, labels), search.options);
  } catch (const std::exception&) {
    tivra_base::logf("[tivra-relay] native enrichment panicked for {} — no native card this poll (response preserved).",
                     window_id);
    return nullptr;
  }
}

}  // namespace rpc_engine::terminal
