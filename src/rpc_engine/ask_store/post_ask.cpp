// POST /ask: the hook program (above all) posts one gated action and its
// card; the server refuses test traffic, checks the window and the source,
// classifies the action again with workspace trust keeping the stricter
// tier, settles the risk class, copies the card, fills blank prose with the
// fixed floor texts, stores a pending ask, and then upgrades or pushes it.
#include <array>

#include "rpc_engine/ask_store/card_upgrade.hpp"
#include "rpc_engine/ask_store/push_retry.hpp"
#include "tivra_base/tmux_server.hpp"
#include "rpc_engine/ask_store/server.hpp"
#include "rpc_engine/workspace_trust/workspace_trust.hpp"
#include "tivra_ask_store/json_fields.hpp"
#include "tivra_ask_store/store.hpp"
#include "tivra_base/log.hpp"
#include "tivra_base/utf8.hpp"
#include "tivra_card_prose/prose.hpp"
#include "tivra_classifier/classifier.hpp"
#include "tivra_risk_classifier/classify.hpp"
#include "tivra_vocab/file_place.hpp"
#include "tivra_vocab/time.hpp"
#include "tivra_base/computer_word.hpp"

namespace rpc_engine::ask_store::server {

namespace {

namespace store = tivra_ask_store;
namespace prose = tivra_card_prose::prose;
using tivra_base::utf8::trim;
using tivra_classifier::Tier;

constexpr std::string_view kPausedWhy =
    "Claude paused for your permission before this step. Nothing runs and nothing on your " TIVRA_COMPUTER " changes until you "
    "decide.";

constexpr std::array<std::string_view, 17> kCopiedKeys = {
    "work_context",        "why_gated",           "if_approved",
    "if_denied",           "reversibility_claim", "reversibility_basis",
    "the_other_side",      "command_preview",     "description",
    "investigator_resolved_action", "investigator_stakes", "investigator_reviewer_findings",
    "investigator_user_goal", "investigator_recent_why", "investigator_command",
    "action_cwd",          "headline_names_place"};

std::optional<std::string> str(const Json& body, std::string_view key) {
  return store::json_fields::string_member(body, key);
}

bool is_true(const Json& body, std::string_view key) {
  if (!body.is_object()) return false;
  auto it = body.find(key);
  return it != body.end() && it->is_boolean() && it->get<bool>();
}

int risk_rank(std::string_view word) {
  if (word == "neutral") return 1;
  if (word == "write_local") return 2;
  if (word == "external") return 3;
  if (word == "destructive") return 4;
  return 0;
}

std::string_view tier_risk_word(Tier t) {
  switch (t) {
    case Tier::T1: return "neutral";
    case Tier::T3: return "write_local";
    case Tier::T4: return "external";
    case Tier::T2: return "destructive";
  }
  return "destructive";
}

bool blank(const Json& fields, std::string_view key) {
  auto v = str(fields, key);
  return !v || trim(*v).empty();
}

bool iequals_any(std::string_view text, std::initializer_list<std::string_view> list) {
  for (auto item : list)
    if (tivra_base::utf8::iequals_ascii(text, item)) return true;
  return false;
}

Tier classify_once(std::string_view tool, const Json& input, tivra_classifier::WorkspaceTrust trust) {
  return tivra_classifier::classifier::classify_with_trust(tool, input, "", trust).first.tier;
}

// The kept tier: the command's, or the preview's when strictly stricter.
// A classifier failure fails safe to T4, which asks the owner.
Tier classify_action(const Json& body, std::string_view tool, tivra_classifier::WorkspaceTrust trust) {
  try {
    Json input = Json::object();
    if (auto c = str(body, "command")) input["command"] = *c;
    for (auto key : {"file_path", "notebook_path", "description"})
      if (auto v = str(body, key)) input[key] = *v;
    Tier tier = classify_once(tool, input, trust);
    if (auto preview = str(body, "command_preview")) {
      input["command"] = *preview;
      Tier second = classify_once(tool, input, trust);
      if (tivra_classifier::strictness(second) > tivra_classifier::strictness(tier)) tier = second;
    }
    return tier;
  } catch (...) {
    tivra_base::log_line("[approval-gate] classifier panicked; failing safe to T4/Card");
    return Tier::T4;
  }
}

tivra_classifier::WorkspaceTrust trust_of(const Json& body) {
  std::optional<std::string> folder = str(body, "workspace_path");
  if (!folder) folder = str(body, "cwd");
  if (!folder) return tivra_classifier::WorkspaceTrust::Trusted;
  return workspace_trust::trust_for_cwd(*folder);
}

// Where the file the posted tool names lies ("in this project", "in
// ~/.ssh"), for the floor's wording; empty when it names none. A relative
// path counts from the call's folder; the project is the session's
// workspace, else the folder the action runs in (the one its claim names),
// never a folder the call's own arguments give.
std::string file_place_of(const Json& body) {
  std::optional<std::string> file = str(body, "file_path");
  if (!file) file = str(body, "notebook_path");
  if (!file) return "";
  std::optional<std::string> workspace = str(body, "workspace_path");
  if (!workspace) workspace = str(body, "work_folder");
  std::optional<std::string> folder = str(body, "cwd");
  if (!folder) folder = workspace;
  return tivra_vocab::file_place_here(*file, folder.value_or(""), workspace.value_or(""));
}

// Blank card texts get the fixed floor prose, so every stored card says
// something true in plain words.
void fill_floor_prose(Json& fields, std::string_view file_place) {
  std::string headline_t(trim(str(fields, "headline").value_or("")));
  std::string work_context_t(trim(str(fields, "work_context").value_or("")));
  std::string tool_t(trim(str(fields, "tool").value_or("")));
  if (tool_t.empty()) tool_t = "Bash";
  auto generic_risk = [] { return tivra_risk_classifier::classify_tool("", Json::object()); };

  if (!work_context_t.empty() && prose::card_context_is_shippable(headline_t, work_context_t)) {
    if (!blank(fields, "why_gated") && !blank(fields, "the_other_side")) return;
    auto risk = generic_risk();
    if (blank(fields, "why_gated"))
      fields["why_gated"] = tool_t == "AskUserQuestion" ? prose::menu_card_prose(headline_t).why_gated
                                                        : std::string(kPausedWhy);
    if (blank(fields, "the_other_side")) fields["the_other_side"] = prose::deterministic_other_side(risk.reversibility_claim);
    return;
  }

  std::string producer_t(trim(str(fields, "producer").value_or("")));
  bool menu = tool_t == "AskUserQuestion";
  std::vector<std::string> labels;
  if (auto* options = store::json_fields::array_member(fields, "options"))
    for (const auto& o : *options)
      if (auto label = str(o, "label")) labels.push_back(*label);

  prose::CardProse floor;
  if (menu) {
    std::string question = headline_t.empty() ? "A decision Claude needs from you" : headline_t;
    auto m = prose::menu_card_prose(question);
    floor = {question, m.work_context, m.why_gated, m.the_other_side};
  } else if (producer_t == "native_fallback") {
    floor = prose::native_prompt_prose(headline_t, labels);
  } else {
    auto risk = generic_risk();
    // The generic risk judges no tool: its action label ("Use ") names
    // nothing, and as a headline it would read "Use". Without a headline
    // of its own the card says what its tool does, and where.
    auto ctx = prose::deterministic_floor_context(tool_t, headline_t, "", file_place);
    floor = {ctx.headline, ctx.work_context, std::string(kPausedWhy), prose::deterministic_other_side(risk.reversibility_claim)};
  }

  std::string headline = floor.headline;
  if (!headline_t.empty() && !prose::is_raw_tool_name_title(headline_t) &&
      !iequals_any(headline_t, {"Run a command on your " TIVRA_COMPUTER, "Run an action on your " TIVRA_COMPUTER, "Change a file on your " TIVRA_COMPUTER}))
    headline = headline_t;
  std::string work_context = floor.work_context;
  if (!work_context_t.empty() &&
      !iequals_any(work_context_t,
                   {"Claude is asking for a decision in your terminal. Pick an option below, or tap Discuss to answer "
                    "in your own words.",
                    "I don't have more detail to share on this one",
                    "This makes a change on your " TIVRA_COMPUTER ". Use Discuss if you'd like me to spell out exactly what changes "
                    "before it runs.",
                    "This makes a change on your " TIVRA_COMPUTER "."}))
    work_context = work_context_t;
  std::string why = floor.why_gated;
  std::string other = floor.the_other_side;
  if (!prose::card_context_is_shippable(headline, work_context)) {
    auto fallback = prose::substantive_fallback_prose(headline_t, tool_t, "", file_place);
    headline = fallback.headline;
    work_context = fallback.work_context;
    why = fallback.why_gated;
    other = fallback.the_other_side;
  }
  fields["headline"] = headline;
  fields["work_context"] = work_context;
  set_if_blank(fields, "why_gated", why);
  set_if_blank(fields, "the_other_side", other);
}

Response post_reply(const std::string& ask_id, bool created, bool pushed, bool deferred) {
  Json body = Json::object();
  body["ok"] = true;
  body["ask_id"] = ask_id;
  body["created"] = created;
  body["pushed"] = pushed;
  body["push_deferred"] = deferred;
  return {200, std::move(body)};
}

}  // namespace

void set_if_blank(Json& fields, std::string_view key, std::string_view text) {
  if (!blank(fields, key)) return;
  if (trim(text).empty()) return;
  fields[std::string(key)] = std::string(text);
}

Response AskServer::post_ask(const Json& raw) const {
  const Json body = raw.is_object() ? raw : Json::object();

  std::string producer = tivra_base::utf8::ascii_lower(trim(str(body, "producer").value_or("")));
  if (is_true(body, "test_origin") || producer == "test") return failure(422, "test-origin asks rejected");
  bool blocking = is_true(body, "blocking");

  std::string tmux_session, window_id, tmux_server;
  std::int64_t window_index = 0;
  const Json window = body.contains("window") ? body["window"] : Json::object();
  auto session = str(window, "tmux_session");
  auto wid = str(window, "window_id");
  if (session && wid && !session->empty() && !wid->empty()) {
    tmux_session = *session;
    window_id = *wid;
    window_index = store::json_fields::i64_member(window, "window_index").value_or(0);
    // The server the window is on, as the hook's tmux tells it: an ask left
    // pending for this id under an earlier server is another window's.
    tmux_server = tivra_base::tmux_server::tag_of(str(window, "tmux_server").value_or(""));
  } else if (!blocking) {
    return failure(400, "window.{tmux_session,window_id,window_index} required");
  } else {
    tmux_session = "detached";
    window_id = "@detached";
    window_index = -1;
  }

  std::string gate_key(trim(str(body, "gate_key").value_or("")));
  if (gate_key.empty()) return failure(400, "gate_key required");
  std::string source(trim(str(body, "source").value_or("hook")));
  if (source != "hook" && source != "native_fallback" && source != "code_review")
    return failure(400, "bad source '" + source + "'");
  std::string tool = str(body, "tool").value_or("Bash");

  Tier tier = classify_action(body, tool, trust_of(body));
  std::string created_ts = tivra_vocab::now_iso();
  Json options = body.contains("options") && body["options"].is_array() ? body["options"] : Json::array();

  Json fields = Json::object();
  fields["headline"] = str(body, "headline").value_or("");
  for (auto key : kCopiedKeys) {
    auto it = body.find(key);
    if (it == body.end() || it->is_null()) continue;
    if (it->is_string() && trim(it->get<std::string>()).empty()) continue;
    fields[std::string(key)] = *it;
  }
  fields["tool"] = tool;
  fields["tier"] = std::string(tivra_classifier::tier_name(tier));
  std::string tier_word(tier_risk_word(tier));
  std::string risk_word = tier_word;
  auto producer_word = str(body, "risk_class");
  bool recognised = producer_word && (*producer_word == "read" || risk_rank(*producer_word) > 0);
  if (recognised && (tool == "AskUserQuestion" || risk_rank(*producer_word) >= risk_rank(tier_word)))
    risk_word = *producer_word;
  fields["risk_class"] = risk_word;
  fields["reviewers"] = body.contains("reviewers") ? body["reviewers"] : Json::array();
  fields["options"] = options;
  fields["producer"] = producer.empty() ? source : producer;
  if (is_true(body, "no_push")) fields["no_push"] = true;

  fill_floor_prose(fields, file_place_of(body));

  // The folder the action runs in: a claim naming it takes only the
  // approval of an ask posted for it.
  const std::string work_folder = str(body, "work_folder").value_or("");
  auto made = store::create_ask(db_path(), source, tmux_session, window_id, window_index, gate_key, fields, created_ts,
                                blocking, tmux_server, work_folder);
  if (!made) return store_failure(made.error());
  const AskRecord& record = made->record;
  // The replaced ask's card leaves the phone; the new one is pushed below.
  if (made->superseded) fire_clear(made->superseded->ask_id);

  bool pushed = false, deferred = false;
  const PushHook* hook = push_hook();
  bool no_push = is_true(record.fields, "no_push");
  // A repeated post of a pending ask pushes only when an earlier push of it
  // failed and may be tried again.
  bool push_wanted = made->created || push_retry::push_is_due(record);
  if (!no_push && push_wanted) {
    if (permission_card_upgrade::is_static_floor_permission_card(record))
      deferred = made->created && permission_card_upgrade::maybe_spawn_permission_card_upgrade(db_path(), record, hook);
    else if (decision_card_upgrade::is_static_floor_decision_card(record))
      deferred = made->created && decision_card_upgrade::maybe_spawn_decision_card_upgrade(db_path(), record, hook);
    bool floor = permission_card_upgrade::is_static_floor_permission_card(record) ||
                 decision_card_upgrade::is_static_floor_decision_card(record);
    if (!deferred && (made->created || !floor) && hook) pushed = (*hook)(record);
  }
  return post_reply(record.ask_id, made->created, pushed, deferred);
}

}  // namespace rpc_engine::ask_store::server
