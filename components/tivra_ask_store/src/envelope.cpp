#include "tivra_ask_store/envelope.hpp"

#include <charconv>

#include "tivra_ask_store/json_fields.hpp"
#include "tivra_ask_store/text.hpp"
#include "tivra_base/utf8.hpp"

namespace tivra_ask_store::envelope {

namespace {

using json_fields::string_member;

constexpr std::string_view kNativeWorkContext =
    "Claude is working in this tab and has hit a question it cannot answer on its own.";
constexpr std::string_view kNativeWhyGated =
    "The terminal prompt did not carry an explanation. The choices below are exactly what the terminal is "
    "offering. If this does not make sense, decline and ask Claude what it wanted.";

std::optional<std::string> non_blank(std::optional<std::string> text) {
  if (text && is_blank(*text)) return std::nullopt;
  return text;
}

Json optional_text(const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); }

std::vector<Json> array_items(const Json& fields, std::string_view key) {
  const Json* arr = json_fields::array_member(fields, key);
  if (!arr) return {};
  return std::vector<Json>(arr->begin(), arr->end());
}

// The native card's tool and tier: the stored text unless it is blank or
// names the harness itself.
std::string native_word(const Json& fields, std::string_view key) {
  auto v = string_member(fields, key);
  if (v && !is_blank(*v) && tivra_base::utf8::trim(*v) != "harness") return *v;
  return "native_permission";
}

}  // namespace

bool is_blank(std::string_view text) { return tivra_base::utf8::trim(text).empty(); }

Json AskEnvelope::to_json() const {
  Json j = Json::object();
  j["schema_version"] = schema_version;
  j["ask_id"] = ask_id;
  j["source"] = source;
  Json w = Json::object();
  w["tmux_session"] = window.tmux_session;
  w["window_id"] = window.window_id;
  w["window_index"] = window.window_index;
  j["window"] = std::move(w);
  j["created_ts"] = created_ts;

  Json a = Json::object();
  a["tool"] = action.tool;
  a["command_preview"] = optional_text(action.command_preview);
  a["description"] = optional_text(action.description);
  a["tier"] = action.tier;
  a["risk_class"] = action.risk_class;
  j["action"] = std::move(a);

  Json c = Json::object();
  c["headline"] = context.headline;
  c["work_context"] = optional_text(context.work_context);
  c["why_gated"] = optional_text(context.why_gated);
  c["if_approved"] = optional_text(context.if_approved);
  c["if_denied"] = optional_text(context.if_denied);
  if (context.reversibility) {
    Json r = Json::object();
    r["claim"] = context.reversibility->claim;
    r["basis"] = context.reversibility->basis;
    c["reversibility"] = std::move(r);
  } else {
    c["reversibility"] = nullptr;
  }
  if (context.the_other_side) c["the_other_side"] = *context.the_other_side;
  j["context"] = std::move(c);

  Json rv = Json::array();
  for (const auto& r : reviewers) {
    Json o = Json::object();
    o["name"] = r.name;
    o["verdict"] = r.verdict;
    o["summary"] = r.summary;
    rv.push_back(std::move(o));
  }
  j["reviewers"] = std::move(rv);

  Json opts = Json::array();
  for (const auto& o : options) {
    Json oj = Json::object();
    oj["number"] = o.number;
    oj["label"] = o.label;
    oj["role"] = o.role;
    oj["synthetic"] = o.synthetic;
    opts.push_back(std::move(oj));
  }
  j["options"] = std::move(opts);
  j["state"] = state;
  if (answered) {
    Json an = Json::object();
    an["option"] = answered->option ? Json(*answered->option) : Json(nullptr);
    an["by"] = optional_text(answered->by);
    an["ts"] = optional_text(answered->ts);
    j["answered"] = std::move(an);
  } else {
    j["answered"] = nullptr;
  }
  j["blocking"] = blocking;
  if (resolved_ts) {
    j["resolved"] = resolved.value_or(true);
    j["resolved_ts"] = *resolved_ts;
  }
  return j;
}

AskEnvelope envelope_from_record(const Json& fields_in, std::string_view source, std::string_view ask_id,
                                 std::string_view tmux_session, std::string_view tmux_window_id,
                                 std::int64_t window_index, std::string_view created_ts, std::string_view state,
                                 std::optional<std::int64_t> answered_option,
                                 const std::optional<std::string>& answered_by,
                                 const std::optional<std::string>& answered_ts, bool blocking,
                                 const std::optional<std::string>& resolved_ts) {
  static const Json kEmpty = Json::object();
  const Json& fields = fields_in.is_object() ? fields_in : kEmpty;

  EnvelopeParts p;
  if (state == "answered" && answered_option) p.answered = AskAnswered{answered_option, answered_by, answered_ts};
  p.window = AskWindow{std::string(tmux_session), std::string(tmux_window_id), window_index};
  p.headline = string_member(fields, "headline").value_or("");
  p.option_items = array_items(fields, "options");
  auto work_context = string_member(fields, "work_context");
  auto why_gated = string_member(fields, "why_gated");

  // The desktop's own card for a reviewed push ("deploy") shows as the
  // reviewed action it is, with the whole command it approves.
  if (source == "hook" || source == "code_review" || source == "deploy") {
    p.source = source == "deploy" ? std::string("code_review") : std::string(source);
    p.tool = string_member(fields, "tool").value_or("Bash");
    p.command_preview = string_member(fields, "command_preview");
    p.description = string_member(fields, "description");
    p.tier = string_member(fields, "tier").value_or("T3");
    p.risk_class = string_member(fields, "risk_class").value_or("neutral");
    p.work_context = work_context;
    p.why_gated = why_gated;
    p.if_approved = string_member(fields, "if_approved");
    p.if_denied = string_member(fields, "if_denied");
    p.reversibility_claim = string_member(fields, "reversibility_claim");
    p.reversibility_basis = string_member(fields, "reversibility_basis");
    p.the_other_side = string_member(fields, "the_other_side");
    p.reviewer_items = array_items(fields, "reviewers");
  } else {
    p.source = "native_fallback";
    p.tool = native_word(fields, "tool");
    p.tier = native_word(fields, "tier");
    p.risk_class = "neutral";
    p.work_context = work_context && !is_blank(*work_context) ? *work_context : std::string(kNativeWorkContext);
    p.why_gated = why_gated && !is_blank(*why_gated) ? *why_gated : std::string(kNativeWhyGated);
  }
  p.ask_id = std::string(ask_id);
  p.created_ts = std::string(created_ts);
  p.state = std::string(state);
  p.blocking = blocking;
  p.resolved_ts = resolved_ts;
  return build_envelope(std::move(p));
}

AskEnvelope build_envelope(EnvelopeParts p) {
  AskEnvelope e;
  e.ask_id = std::move(p.ask_id);
  e.source = std::move(p.source);
  e.window = std::move(p.window);
  e.created_ts = std::move(p.created_ts);
  e.action.tool = std::move(p.tool);
  e.action.command_preview = non_blank(std::move(p.command_preview));
  e.action.description = non_blank(std::move(p.description));
  e.action.tier = std::move(p.tier);
  e.action.risk_class = std::move(p.risk_class);

  e.context.headline = std::move(p.headline);
  e.context.work_context = non_blank(std::move(p.work_context));
  e.context.why_gated = non_blank(std::move(p.why_gated));
  e.context.if_approved = non_blank(std::move(p.if_approved));
  e.context.if_denied = non_blank(std::move(p.if_denied));
  auto claim = non_blank(std::move(p.reversibility_claim));
  auto basis = non_blank(std::move(p.reversibility_basis));
  if (claim && basis) e.context.reversibility = AskReversibility{std::move(*claim), std::move(*basis)};
  e.context.the_other_side = non_blank(std::move(p.the_other_side));

  for (const Json& item : p.reviewer_items) {
    auto name = string_member(item, "name");
    auto verdict = string_member(item, "verdict");
    auto summary = string_member(item, "summary");
    if (!item.is_object() || !name || name->empty() || !verdict || !summary) continue;
    e.reviewers.push_back(AskReviewerVerdict{std::move(*name), std::move(*verdict), std::move(*summary)});
  }
  e.options = build_options(p.option_items);
  e.state = std::move(p.state);
  if (e.state == "answered") e.answered = std::move(p.answered);
  e.blocking = p.blocking;
  e.resolved_ts = non_blank(std::move(p.resolved_ts));
  if (e.resolved_ts) e.resolved = true;
  return e;
}

std::vector<AskOption> build_options(const std::vector<Json>& items) {
  std::vector<AskOption> out;
  for (const Json& item : items) {
    if (!item.is_object()) continue;
    auto number_it = item.find("number");
    std::optional<std::int64_t> number =
        number_it == item.end() ? std::nullopt : json_fields::as_i64(*number_it);
    auto label = string_member(item, "label");
    if (!number || !label || label->empty()) continue;
    AskOption o;
    o.number = *number;
    auto role = string_member(item, "role");
    o.role = role && !role->empty() ? *role : classify_option_role(*label);
    o.label = std::move(*label);
    auto syn = item.find("synthetic");
    o.synthetic = syn != item.end() && syn->is_boolean() && syn->get<bool>();
    out.push_back(std::move(o));
  }
  return out;
}

std::string classify_option_role(std::string_view label) {
  std::string s = text::unicode_lower(tivra_base::utf8::trim(label));
  auto begins = [&](std::string_view prefix) { return s.starts_with(prefix); };
  auto contains = [&](std::string_view part) { return s.find(part) != std::string::npos; };

  // A refusal is tested first: "No, always ask" refuses, and a stored
  // approve-always role would let the hook treat it as consent.
  for (std::string_view p : {"no", "deny", "reject", "cancel", "stop"})
    if (begins(p)) return "deny";
  for (std::string_view p : {"don't ask", "dont ask", "always", "for the rest"})
    if (contains(p)) return "approve_always";
  if (s == "ok") return "approve";
  if (tivra_base::utf8::char_count(s) >= 3)
    for (std::string_view p : {"yes", "approve", "allow", "proceed", "ok", "confirm"})
      if (begins(p)) return "approve";
  return "custom";
}

std::int64_t v1_prompt_id_for_window(std::string_view key) {
  if (auto n = text::parse_decimal_i64(key); n && *n > 0) return *n;
  if (key.empty()) return 1;
  std::string h = sha1::sha1_hex(key);
  std::uint32_t v = 0;
  (void)std::from_chars(h.data(), h.data() + 8, v, 16);  // 8 hex digits of a SHA-1 always read
  return static_cast<std::int64_t>(v & 0x7FFFFFFFu) + 1;
}

}  // namespace tivra_ask_store::envelope
