#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "tivra_base/utf8.hpp"
#include "tivra_card_prose/prose.hpp"
#include "tivra_hook/card_client.hpp"
#include "tivra_hook/decision_log.hpp"
#include "tivra_hook/fail_open.hpp"
#include "tivra_hook/gate_key.hpp"
#include "tivra_hook/modes.hpp"
#include "tivra_risk_classifier/shell_words.hpp"

namespace tivra_ride1_hook {

namespace {

using tivra_approval_pipeline::CardReceipt;
using tivra_base::Json;
using tivra_base::utf8::trim;

Json option(int number, const std::string& label, const char* role) {
  Json o = Json::object();
  o["number"] = number;
  o["label"] = label;
  o["role"] = role;
  o["synthetic"] = false;
  return o;
}

std::string ask_id_text(const Json& reply) { return tivra_base::get_string(reply, "ask_id").value_or("?"); }

// A card that could not be placed leaves the call to the terminal (a
// catastrophe stays blocked): the line says what the user is answered.
void log_card_not_placed(const std::string& tool_name, const Json& tool_input, const RiskView& risk) {
  if (CATASTROPHE_ACTIVE.load()) log_decision(tool_name, tool_input, risk, 3, "deny", "declined");
  else log_decision(tool_name, tool_input, risk, 3, "ask", kAskedInTerminal);
}

// A file tool's headline is the gate's own naming of the file and where
// it lands ("Change the file "authorized_keys" in ~/.ssh").
bool headline_places_a_file(const std::string& tool_name) {
  for (const char* tool : {"Read", "NotebookRead", "Edit", "Write", "MultiEdit", "NotebookEdit"})
    if (tool_name == tool) return true;
  return false;
}

std::optional<std::string> current_folder() {
  std::error_code ec;
  auto cwd = std::filesystem::current_path(ec);
  if (ec) return std::nullopt;
  return tivra_base::utf8::lossy_decode(cwd.native());
}

}  // namespace

Json card_options() {
  Json options = Json::array();
  options.push_back(option(1, "Yes", "approve"));
  options.push_back(option(2, "No", "deny"));
  return options;
}

void insert_nz(Json& body, const char* key, const std::string& text) {
  if (!trim(text).empty()) body[key] = text;
}

std::string risk_class_from_risk(const std::string& risk_class) {
  if (risk_class == "read-only") return "read";
  if (risk_class == "write-local") return "write_local";
  if (risk_class == "destructive") return "destructive";
  if (risk_class == "external") return "external";
  return "neutral";
}

AskReplyOutcome outcome_for_ok_response(const Json& reply) {
  if (reply.is_object()) {
    auto approved = reply.find("auto_approved");
    if (approved != reply.end() && approved->is_boolean() && approved->get<bool>()) return AskReplyOutcome::AutoApproved;
  }
  auto ask_id = tivra_base::get_string(reply, "ask_id");
  if (ask_id && !trim(*ask_id).empty()) return AskReplyOutcome::Carded;
  if (tivra_base::get_bool(reply, "created") == std::optional<bool>(true)) return AskReplyOutcome::Carded;
  return AskReplyOutcome::Neither;
}

Json window_json(const WindowIdentity& window) {
  Json w = Json::object();
  w["tmux_session"] = window.tmux_session;
  w["window_id"] = window.window_id;
  w["window_index"] = window.window_index;
  // The tmux server the window is on: window ids start again at @0 on a new
  // server, and an ask left pending for this id under an earlier one is
  // another window's (the card server replaces it). Left out when unknown.
  if (!window.server.empty()) w["tmux_server"] = window.server;
  return w;
}

std::string card_command_preview(const std::string& tool_name, const Json& tool_input, const RiskView& risk) {
  // The action's subject, whole: a shell call's line (every command
  // approving it runs), a file tool's path, another tool's arguments where
  // its target is a cut of them. The risk result's target is cut short
  // without a mark, so it is shown only when nothing whole is known.
  std::optional<std::string> whole;
  if (tool_name == "Bash") {
    whole = tivra_base::get_string(tool_input, "command");
  } else {
    for (const char* path_key : {"file_path", "notebook_path"}) {
      if (!whole) whole = tivra_base::get_string(tool_input, path_key);
    }
    if (!whole && !trim(risk.target).empty() && tool_input.is_object())
      whole = tivra_risk_classifier::python_repr(tool_input);
  }
  if (!whole || trim(*whole).empty()) return risk.target;
  // Only a text too long for a phone's card is cut, in its middle and
  // saying so.
  const std::string line = tivra_base::utf8::is_valid(*whole) ? *whole : tivra_base::utf8::lossy_decode(*whole);
  const std::size_t chars = tivra_base::utf8::char_count(line);
  std::string shown = line;
  if (chars > kPreviewWholeChars) {
    const std::size_t hidden = chars - kPreviewHeadChars - kPreviewTailChars;
    const std::string_view head = tivra_base::utf8::take_chars(line, kPreviewHeadChars);
    const std::size_t tail_at = tivra_base::utf8::take_chars(line, chars - kPreviewTailChars).size();
    shown = std::string(head) + "\n[\u2026 " + std::to_string(hidden) + " characters of this command not shown \u2026]\n" +
            line.substr(tail_at);
  }
  // A shell call's other arguments (its sandbox turned off, say) are part
  // of what an approval of its key lets run: the card shows them too.
  if (tool_name == "Bash" && tool_input.is_object()) {
    for (auto it = tool_input.begin(); it != tool_input.end(); ++it) {
      const auto& plain = gate_key::kShellCallUnkeyedFields;
      if (it->is_null() || std::find(plain.begin(), plain.end(), it.key()) != plain.end()) continue;
      shown += "\n[" + it.key() + ": " + (it->is_string() ? it->get<std::string>() : tivra_base::dump_compact(*it)) + "]";
    }
  }
  return shown;
}

Json permission_card_body(const CardReceipt& receipt, const std::string& gate_key, const CallPlace& place,
                          const RiskView& risk, const std::string& command_preview) {
  const auto& card = receipt.card;
  std::string other_side = card.the_other_side;
  if (auto rec = trim(card.recommendation); !rec.empty()) {
    if (!trim(other_side).empty()) other_side += "\n\n";
    other_side += "Recommendation: ";
    other_side += rec;
  }
  Json body = Json::object();
  body["source"] = "hook";
  body["producer"] = "tivra-ride1-hook";
  body["blocking"] = true;
  body["gate_key"] = gate_key;
  body["window"] = window_json(place.window);
  body["work_folder"] = place.work_folder;
  body["tool"] = "tivra_card";
  body["tier"] = "T4";
  body["risk_class"] = risk_class_from_risk(risk.risk_class);
  body["options"] = card_options();
  insert_nz(body, "headline", card.headline);
  insert_nz(body, "command_preview", command_preview);
  insert_nz(body, "work_context", card.work_context);
  insert_nz(body, "why_gated", card.why_gated);
  insert_nz(body, "the_other_side", other_side);
  if (const auto& inv = card.investigation) {
    insert_nz(body, "investigator_resolved_action", inv->resolved_action);
    insert_nz(body, "investigator_stakes", inv->stakes);
    insert_nz(body, "investigator_reviewer_findings", inv->reviewer_findings);
    insert_nz(body, "investigator_user_goal", inv->user_goal);
    insert_nz(body, "investigator_recent_why", inv->recent_why);
    insert_nz(body, "action_cwd", inv->action_cwd);
    if (inv->command) insert_nz(body, "investigator_command", *inv->command);
  }
  return body;
}

HookAnswer post_permission_card(const CardReceipt& receipt, const std::string& tool_name, const Json& tool_input,
                                const std::string& gate_key, const RiskView& risk, const CallPlace& place) {
  Json body = permission_card_body(receipt, gate_key, place, risk, card_command_preview(tool_name, tool_input, risk));
  // A writer that words the card again names no folder: it keeps a headline
  // that says where a file lands.
  if (headline_places_a_file(tool_name)) body["headline_names_place"] = true;
  auto reply = post_json("/ask", body);
  if (!reply) {
    const std::string& error = reply.error();
    if (error.find(" returned 403") != std::string::npos || error.find("blocked (T2)") != std::string::npos) {
      diag("server blocked as catastrophic (T2): " + error);
      log_decision(tool_name, tool_input, risk, 1, "auto", "declined");
      return decide("deny", "Tivra gate blocked this as catastrophic (T2) \u2014 not allowed.");
    }
    diag("native ask-server POST failed \u2014 fail-OPEN to standard: " + error);
    log_card_not_placed(tool_name, tool_input, risk);
    return fail_open_to_standard("ask-server POST failed (cards broken)");
  }
  switch (outcome_for_ok_response(*reply)) {
    case AskReplyOutcome::AutoApproved:
      clear_fail_streak();
      log_decision(tool_name, tool_input, risk, 3, "card", "approved");
      return decide("allow", "Tivra gate auto-approved this (routine) \u2014 proceeding.");
    case AskReplyOutcome::Carded:
      diag("card on phone ask_id=" + ask_id_text(*reply) + " gate_key=" + gate_key);
      clear_fail_streak();
      log_decision(tool_name, tool_input, risk, 3, "card", "carded_pending");
      return decide("deny",
                    "Tivra sent this to your phone to approve. Tap Approve and re-run; it will go through once you do.");
    case AskReplyOutcome::Neither:
      break;
  }
  diag("server returned no card and no approval \u2014 fail-OPEN: " + tivra_base::dump_compact(*reply));
  log_card_not_placed(tool_name, tool_input, risk);
  return fail_open_to_standard("ask-store returned no card and no approval");
}

std::optional<QuestionCard> ask_user_question_card(const Json& tool_input) {
  if (!tool_input.is_object()) return std::nullopt;
  auto questions = tool_input.find("questions");
  if (questions == tool_input.end() || !questions->is_array() || questions->size() != 1) return std::nullopt;
  const Json& q = (*questions)[0];
  if (!q.is_object()) return std::nullopt;
  if (tivra_base::get_bool(q, "multiSelect") == std::optional<bool>(true)) return std::nullopt;
  auto options = q.find("options");
  if (options == q.end() || !options->is_array()) return std::nullopt;
  QuestionCard card;
  int position = 0;
  for (const auto& element : *options) {
    ++position;
    auto label = tivra_base::get_string(element, "label");
    if (!label || trim(*label).empty()) continue;
    std::string text = *label;
    auto description = tivra_base::get_string(element, "description");
    if (description && !trim(*description).empty()) text += " \u2014 " + std::string(trim(*description));
    Json o = Json::object();
    o["number"] = position;
    o["label"] = text;
    o["role"] = "custom";
    o["synthetic"] = false;
    card.options.push_back(std::move(o));
  }
  if (card.options.empty()) return std::nullopt;
  auto question = tivra_base::get_string(q, "question");
  auto header = tivra_base::get_string(q, "header");
  if (question && !trim(*question).empty()) card.question = *question;
  else if (header && !trim(*header).empty()) card.question = *header;
  else card.question = "Claude is asking you to choose";
  return card;
}

Json choice_card_body(const QuestionCard& card, const std::string& gate_key, const WindowIdentity& window) {
  Json body = Json::object();
  body["source"] = "hook";
  body["producer"] = "tivra-ride1-hook";
  body["blocking"] = true;
  body["gate_key"] = gate_key;
  body["window"] = window_json(window);
  body["tool"] = "AskUserQuestion";
  body["tier"] = "T3";
  body["risk_class"] = "read";
  body["options"] = card.options;
  // The decision card's headline is left to the card server's floors.
  const auto prose = tivra_card_prose::prose::menu_card_prose(card.question);
  insert_nz(body, "work_context", prose.work_context);
  insert_nz(body, "why_gated", prose.why_gated);
  insert_nz(body, "the_other_side", prose.the_other_side);
  if (auto cwd = current_folder()) body["action_cwd"] = *cwd;
  return body;
}

HookAnswer answer_ask_user_question(const Json& tool_input) {
  auto card = ask_user_question_card(tool_input);
  if (!card) {
    diag("AskUserQuestion not carded (no usable single-select question, or deferred multiSelect/multi-question) "
         "\u2014 allowing terminal selector.");
    return decide("allow", "AskUserQuestion: choose in the terminal.");
  }
  if (modes::is_standard_mode()) return decide("allow", "Claude standard: choose in the terminal.");
  // A choice card names its tab: with none known, the terminal's selector
  // alone answers.
  if (tab_untold()) {
    diag("AskUserQuestion not carded (its tab could not be told) \u2014 allowing terminal selector.");
    return decide("allow", "AskUserQuestion: choose in the terminal.");
  }
  const std::string key = gate_key::gate_key_for_action("AskUserQuestion", std::nullopt, std::nullopt, "T3", &tool_input);
  auto reply = post_json("/ask", choice_card_body(*card, key, resolve_window()));
  if (!reply) diag("AskUserQuestion card POST failed (allowing terminal selector): " + reply.error());
  else diag("AskUserQuestion card on phone ask_id=" + ask_id_text(*reply) + " gate_key=" + key);
  return decide("allow", "Tivra sent these choices to your phone \u2014 pick there or in the terminal.");
}

}  // namespace tivra_ride1_hook
