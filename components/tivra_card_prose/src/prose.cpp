#include "tivra_card_prose/prose.hpp"

#include <algorithm>

#include "tivra_base/utf8.hpp"
#include "tivra_scrub/scrub.hpp"
#include "tivra_vocab/text_case.hpp"
#include "tivra_base/computer_word.hpp"

namespace tivra_card_prose::prose {
namespace {

namespace utf8 = tivra_base::utf8;

std::string trimmed(std::string_view s) { return std::string(utf8::trim(s)); }

bool contains(std::string_view hay, std::string_view needle) { return hay.find(needle) != std::string_view::npos; }

bool contains_any(std::string_view hay, std::initializer_list<std::string_view> needles) {
  return std::any_of(needles.begin(), needles.end(), [&](std::string_view n) { return contains(hay, n); });
}

bool is_generic_headline(std::string_view h) {
  auto t = utf8::trim(h);
  return std::any_of(kGenericHeadlines.begin(), kGenericHeadlines.end(),
                     [&](std::string_view g) { return utf8::iequals_ascii(t, g); });
}

std::string strip_trailing(std::string s, std::string_view chars) {
  while (!s.empty() && chars.find(s.back()) != std::string_view::npos) s.pop_back();
  return s;
}

constexpr std::string_view kDoingThis =
    "Claude is doing this as part of the current task. Approving lets it run; declining stops just this step.";

}  // namespace

const std::vector<std::string_view> kGenericHeadlines = {
    "Run a command on your " TIVRA_COMPUTER,
    "Run an action on your " TIVRA_COMPUTER,
    "Change a file on your " TIVRA_COMPUTER,
};

const std::vector<std::string_view> kGenericWorkContexts = {
    "This makes a change on your " TIVRA_COMPUTER ".",
    "This makes a change on your " TIVRA_COMPUTER ". Use Discuss if you'd like me to spell out exactly what changes before it runs.",
    "I don't have more detail to share on this one",
    "Claude is asking for a decision in your terminal. Pick an option below, or tap Discuss to answer in your own "
    "words.",
};

bool is_raw_tool_name_title(std::string_view headline) {
  auto t = utf8::trim(headline);
  if (t.size() <= 3 || !t.starts_with("Use ")) return false;
  auto rest = utf8::trim(t.substr(4));
  return !rest.empty() && rest.find(' ') == std::string_view::npos;
}

bool card_context_is_shippable(std::string_view headline, std::string_view work_context) {
  auto h = utf8::trim(headline);
  auto w = utf8::trim(work_context);
  if (h.empty() || w.empty()) return false;
  if (is_raw_tool_name_title(h) || is_generic_headline(h)) return false;
  return std::none_of(kGenericWorkContexts.begin(), kGenericWorkContexts.end(),
                      [&](std::string_view g) { return utf8::iequals_ascii(w, g); });
}

std::string tool_shaped_action(std::string_view tool, std::string_view file_place) {
  if (tool.empty()) return "Carry out the next step in this task";
  if (tool == "Bash") return "Run a step on your " TIVRA_COMPUTER " for this task";
  if (tool == "Edit" || tool == "MultiEdit" || tool == "Write" || tool == "NotebookEdit")
    return "Change a file " + std::string(file_place.empty() ? "in this project" : file_place);
  if ((tool == "Read" || tool == "NotebookRead") && !file_place.empty())
    return "Look at a file " + std::string(file_place);
  if (tool == "Read" || tool == "Glob" || tool == "Grep" || tool == "NotebookRead") return "Look at files on your " TIVRA_COMPUTER;
  if (tool == "WebFetch" || tool == "WebSearch") return "Look something up online";
  if (tool == "Task" || tool == "Agent") return "Start a helper worker for this task";
  return "Use the " + std::string(tool) + " tool";
}

std::string capitalize_first(std::string_view text) { return tivra_vocab::capitalize_first(text); }
std::string decap_first(std::string_view text) { return tivra_vocab::decap_first(text); }

MenuProse menu_card_prose(std::string_view question) {
  std::string q = strip_trailing(trimmed(question), "?.");
  MenuProse out;
  out.work_context = "Claude has reached a point in its work where it needs your decision: “" + q +
                     "” The choices below are exactly what it offered; each says what it does.";
  if (!card_context_is_shippable(question, out.work_context))
    out.work_context =
        "Claude needs you to choose how it should carry on with the current task. The options below are exactly "
        "what it offered.";
  out.why_gated =
      "Claude paused here because this is a decision only you can make — nothing runs and nothing on your " TIVRA_COMPUTER " "
      "changes until you pick one of the choices below.";
  out.the_other_side =
      "This is a safe checkpoint, not a risky action — picking simply tells Claude how to carry on, and you can "
      "pick whichever fits what you wanted.";
  return out;
}

CardProse native_prompt_prose(std::string_view question, const std::vector<std::string>& option_labels) {
  std::string q = trimmed(strip_trailing(trimmed(question), "?."));
  CardProse p;
  if (!q.empty()) {
    p.headline = capitalize_first(q) + "?";
    p.work_context = "Claude is working in this terminal tab and has paused to ask you: “" + q +
                     "” It cannot carry on until you choose one of the options below.";
  } else {
    p.headline = "Claude needs your decision to continue";
    p.work_context =
        "Claude is working in this terminal tab and has paused on a built-in permission question. It cannot carry "
        "on until you choose one of the options below.";
  }
  std::string marked;
  for (const auto& label : option_labels) {
    std::string lower = tivra_vocab::to_lower_full(label);
    std::string_view l = lower;
    std::string mark;
    if (contains_any(l, {"don't ask", "dont ask", "always"})) mark = "“" + label + "” (approve and stop asking for this)";
    else if (l.starts_with("yes") || (l.size() >= 5 && l.starts_with("allow")) ||
             (l.size() >= 7 && l.starts_with("approve")))
      mark = "“" + label + "” (approve this once)";
    else if (l.starts_with("no") || (l.size() >= 4 && l.starts_with("deny")) ||
             (l.size() >= 6 && l.starts_with("cancel")))
      mark = "“" + label + "” (decline)";
    else mark = "“" + label + "”";
    if (!marked.empty()) marked += ", ";
    marked += mark;
  }
  if (!option_labels.empty())
    p.why_gated =
        "Claude Code paused for your permission before doing the next step. The choices are exactly what the "
        "terminal offered: " +
        marked +
        ". Nothing runs and nothing on your " TIVRA_COMPUTER " changes until you pick one. If a choice does not make sense, "
        "decline and ask Claude what it wanted.";
  else
    p.why_gated =
        "Claude Code paused for your permission before doing the next step. Nothing runs and nothing on your " TIVRA_COMPUTER " "
        "changes until you answer.";
  p.the_other_side =
      "This is Claude asking permission before it acts, which is the safe-by-default behaviour. If the action fits "
      "what you wanted, approving lets it carry on; declining stops just this one step.";
  if (!card_context_is_shippable(p.headline, p.work_context))
    p.work_context =
        "Claude is working in this terminal tab and has paused to ask your permission before the next step. The "
        "options below are exactly what the terminal offered.";
  return p;
}

FloorContext deterministic_floor_context(std::string_view tool_name, std::string_view description,
                                         std::string_view action_label, std::string_view file_place) {
  std::string d = trimmed(description);
  std::string l = trimmed(action_label);
  if (is_generic_headline(l)) l.clear();
  FloorContext out;
  if (!d.empty()) {
    std::size_t sep = d.find(" — ");
    std::size_t sep_len = std::string_view(" — ").size();
    if (sep == std::string::npos) {
      sep = d.find(" - ");
      sep_len = 3;
    }
    if (sep != std::string::npos) {
      out.headline = capitalize_first(utf8::trim(std::string_view(d).substr(0, sep)));
      out.work_context = strip_trailing(trimmed(std::string_view(d).substr(sep + sep_len)), ".") + ".";
    } else {
      out.headline = capitalize_first(d);
      out.work_context = std::string(kDoingThis);
    }
  } else if (!l.empty()) {
    out.headline = capitalize_first(l);
    out.work_context = std::string(kDoingThis);
  } else {
    out.headline = tool_shaped_action(tool_name, file_place);
    out.work_context =
        "Claude needs to confirm this step before it runs. Approving lets it run; declining stops just this step.";
  }
  return out;
}

std::string deterministic_other_side(std::string_view reversibility) {
  if (utf8::trim(reversibility) == "This can be undone.")
    return "This is a normal step in the task Claude is doing for you, and it can be undone if it turns out wrong — "
           "so approving is usually safe.";
  return "Claude is asking because this is part of the task you set it. If it fits what you wanted, approving lets "
         "it carry on; declining stops just this one step.";
}

bool mentions_irreversible(std::string_view lower) {
  return contains_any(lower,
                      {"cannot be undone", "can't be undone", "cannot be recovered", "permanently", "irreversible", "erase"});
}

CardProse substantive_fallback_prose(std::string_view action, std::string_view tool_name, std::string_view detail,
                                     std::string_view file_place) {
  std::string a = trimmed(action);
  std::string h = (a.empty() || is_raw_tool_name_title(a) || is_generic_headline(a))
                      ? tool_shaped_action(tool_name, file_place)
                      : capitalize_first(a);
  std::string phrase = decap_first(strip_trailing(h, "."));
  std::string s = trimmed(tivra_scrub::scrub_prose(utf8::trim(detail)));
  CardProse p;
  p.headline = h;
  if (!s.empty() && !contains(s, "://") && s.find_first_of("$`|") == std::string::npos) {
    std::string t = (s.ends_with(".") || s.ends_with("!") || s.ends_with("?")) ? s : s + ".";
    p.work_context = "Claude wants to " + phrase + ". " + t +
                     " Nothing runs and nothing on your " TIVRA_COMPUTER " changes until you decide — tap Discuss if you'd like me "
                     "to walk through it first.";
  } else {
    p.work_context = "Claude wants to " + phrase +
                     ". I don't have the finer detail on exactly what this will change, so before anything runs you "
                     "can tap Discuss to see the precise step. Nothing on your " TIVRA_COMPUTER " changes until you decide.";
  }
  p.why_gated =
      "Nothing runs and nothing on your " TIVRA_COMPUTER " changes until you decide — Claude paused here for your yes or no first.";
  std::string lower = tivra_vocab::to_lower_full(detail);
  bool reversible = contains_any(lower, {"can be undone", "reversible", "only adds", "reverting the merge",
                                         "nothing on the server would be lost", "existing server work is kept"});
  if (!mentions_irreversible(lower) && reversible)
    p.the_other_side =
        "This looks like a normal step and can be undone if it turns out wrong, so if it matches what you asked "
        "Claude to do it is usually safe to approve. If anything feels off, tap Discuss and I'll explain it before "
        "you decide.";
  else
    p.the_other_side =
        "If this clearly matches what you asked Claude to do, you can approve it; if you are unsure, tap Discuss and "
        "I'll walk through exactly what it does before anything happens.";
  if (!card_context_is_shippable(p.headline, p.work_context)) {
    std::string h2 = tool_shaped_action(tool_name, file_place);
    std::string p2 = decap_first(strip_trailing(h2, "."));
    p.headline = h2;
    p.work_context = "Claude wants to " + p2 +
                     ". Tap Discuss to see the exact step before it runs; nothing on your " TIVRA_COMPUTER " changes until you decide.";
  }
  return p;
}

bool option_is_presentable(std::string_view option_label, std::string_view prompt_text) {
  std::string label = tivra_vocab::to_lower_full(option_label);
  if (!contains_any(label, {"don't ask", "dont ask", "always", "allow all", "edit its own", "its own settings",
                            "own config", "every time", "from now on"}))
    return true;
  std::string prompt = tivra_vocab::to_lower_full(prompt_text);
  return contains_any(prompt, {"stop asking", "won't ask again", "wont ask again", "every time", "from now on", "always",
                               "standing permission", "its own settings", "edit its own"});
}

}  // namespace tivra_card_prose::prose
