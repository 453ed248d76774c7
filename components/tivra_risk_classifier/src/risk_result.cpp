#include "tivra_risk_classifier/risk_result.hpp"

#include <array>
#include <string>

#include "tivra_base/log.hpp"
#include "tivra_base/utf8.hpp"
#include "tivra_regex/regex.hpp"
#include "tivra_risk_classifier/git_push.hpp"
#include "tivra_risk_classifier/shell_words.hpp"
#include "text_format.hpp"
#include "tivra_base/computer_word.hpp"

namespace tivra_risk_classifier {

RiskResult RiskResult::bare(std::string intent, std::string_view risk_class, std::string_view blast,
                            std::string target) {
  RiskResult r;
  r.intent = std::move(intent);
  r.risk_class = std::string(risk_class);
  r.blast = std::string(blast);
  r.target = std::move(target);
  return r;
}

int blast_rank(std::string_view blast) {
  if (blast == "none") return 0;
  if (blast == "single file") return 1;
  if (blast == "single repo") return 2;
  if (blast == "whole system") return 3;
  if (blast == "external recipient") return 4;
  return 1;
}

std::optional<StaticCardText> static_card_text(std::string_view kind) {
  struct Row {
    std::string_view kind;
    StaticCardText text;
  };
  static constexpr std::array<Row, 11> rows{{
      {"rm",
       {"This permanently deletes files or folders on your " TIVRA_COMPUTER ".",
        "The files are removed and cannot be brought back from the bin.",
        "Nothing is deleted. The files stay exactly where they are.", "The files are deleted for good.",
        "This can't be undone."}},
      {"rm-system",
       {"This permanently deletes a folder and everything inside it, and the target reaches outside any one project "
        "— it could affect your whole " TIVRA_COMPUTER ".",
        "This could wipe files anywhere on your whole " TIVRA_COMPUTER ", not just one project. Whatever is removed cannot be "
        "brought back from the bin.",
        "Nothing is deleted. Everything on your " TIVRA_COMPUTER " stays exactly where it is.",
        "The folder and everything inside it are deleted for good.", "This can't be undone."}},
      {"read",
       {"This looks at files or information on your " TIVRA_COMPUTER " without changing anything.",
        "Nothing on your " TIVRA_COMPUTER " changes. It only reads, so there's nothing to undo.",
        "Nothing is read. Things stay exactly as they are now.",
        "Claude reads the information it needs and carries on.", "This can be undone."}},
      {"docker",
       {"This stops or removes one of the small self-contained programs (called containers) running on your " TIVRA_COMPUTER ".",
        "The container stops and any data inside it that wasn't saved elsewhere is lost. Other containers are left "
        "alone.",
        "Nothing runs. The container keeps running. Use Discuss if you'd like me to save its data first.",
        "The container is stopped or removed.", "This can't be undone."}},
      {"install",
       {"This sets up extra pieces the app needs to run, or rebuilds the app itself.",
        "It adds files into this one project folder and may reach out to the internet to fetch them. Nothing "
        "outside this project is touched.",
        "Nothing is installed or built. The project stays as it is. Use Discuss if you'd like to know exactly what "
        "would be added.",
        "The extra pieces are added to this project.", "This can be undone."}},
      {"printer",
       {"This sends an instruction to your 3D printer.",
        "The printer will act on it straight away. If a print is running, the wrong instruction could ruin it or "
        "move the print head unexpectedly.",
        "Nothing is sent. The printer carries on exactly as it is. Use Discuss if you want me to check the "
        "printer's status first.",
        "The instruction is sent to your printer.", "This can't be undone."}},
      {"launchctl",
       {"This starts, stops, or restarts a helper that runs in the background on your " TIVRA_COMPUTER ", so it picks up a change "
        "or recovers.",
        "Only this one helper is affected. While it restarts it pauses for a moment, then comes back. Nothing else "
        "on your " TIVRA_COMPUTER " changes.",
        "Nothing runs. The helper stays exactly as it is now. Use Discuss if you'd like me to explain why it needs "
        "restarting first.",
        "The helper restarts and picks up the change.", "This can be undone."}},
      {"kill",
       {"This stops a program that is currently running on your " TIVRA_COMPUTER ".",
        "The program stops right away and loses anything it hadn't saved. If it's set to restart on its own, it "
        "will come back.",
        "Nothing runs. The program keeps running as normal. Use Discuss if you'd like me to stop it a gentler way "
        "instead.",
        "The program is stopped.", "This can't be undone."}},
      {"force-push",
       {"This overwrites the saved history of this project on the server with the copy on your " TIVRA_COMPUTER ".",
        "Any saved versions on the server that aren't also on your " TIVRA_COMPUTER " would be lost. Only this one project is "
        "affected.",
        "Nothing is sent. The server keeps its current history. Use Discuss if you'd like me to do this more "
        "safely.",
        "The server's saved history is overwritten with your " TIVRA_COMPUTER "'s copy.", "This can't be undone."}},
      {"push-delete",
       {"This deletes a saved line of work or a version label from the online copy of this project on the server.",
        "Anyone who uses it there loses it, and any work saved only there could be lost for good. Only this one "
        "project is affected.",
        "Nothing is deleted. The server keeps everything it has now. Use Discuss if you'd like me to check what "
        "would be lost first.",
        "It is removed from the server.", "This can't be undone."}},
      {"git-push",
       {"This sends your latest saved work from this project up to the online copy on the server, so it's backed "
        "up and shareable.",
        "It only adds your new work to this one project's online copy. It doesn't delete anything and doesn't "
        "change your " TIVRA_COMPUTER ". If other people share this project, they'll see these changes.",
        "Nothing is sent. Your work stays only on your " TIVRA_COMPUTER " for now. Use Discuss if you'd like me to explain exactly "
        "what would go up.",
        "Your work goes up to the server.", "This can be undone."}},
  }};
  for (const auto& row : rows) {
    if (row.kind == kind) return row.text;
  }
  return std::nullopt;
}

RiskResult result(std::string_view intent, std::string_view risk_class, std::string_view blast,
                  std::string_view target, std::string_view kind, std::string_view command) {
  RiskResult r = RiskResult::bare(std::string(intent), risk_class, blast, std::string(target));
  std::string why, stake, denied, approved, reversibility;
  if (auto fixed = static_card_text(kind)) {
    why = fixed->why;
    stake = fixed->whats_at_stake;
    denied = fixed->if_denied;
    approved = fixed->if_approved;
    reversibility = fixed->reversibility_claim;
  } else if (kind == "push-elsewhere") {
    const std::optional<std::string> location = pushed_location(read_push_line(command));
    why = "This sends this project's saved work, with its whole history, to " +
          (location ? "\"" + location_as_shown(*location) + "\"" : std::string("a place named on the command line")) +
          " rather than to one of the project's own servers.";
    stake = "Whoever controls that place gets a full copy of the project. Once sent, it cannot be called back.";
    denied = "Nothing is sent. Your work stays where it is. Use Discuss if you'd like me to check where this goes "
             "first.";
    approved = "A copy of the project goes to that place.";
    reversibility = "This can't be undone.";
  } else if (kind == "file-write") {
    const std::string name = single_file_target(command);
    why = "This creates or changes one file or folder on your " TIVRA_COMPUTER + (name.empty() ? "" : " (" + name + ")") + ".";
    stake = "Only this one place on disk changes. Nothing else on your " TIVRA_COMPUTER " is touched, and it can be reversed.";
    denied = "Nothing is written. Things stay exactly as they are now.";
    approved = "The file is created or changed.";
    reversibility = "This can be undone.";
  } else {
    why = intent.empty() ? "This makes a change on your " TIVRA_COMPUTER "." : "This will: " + to_lower(intent) + ".";
    stake = "This makes a change on your " TIVRA_COMPUTER ". Use Discuss if you'd like me to spell out exactly what changes before "
            "it runs.";
    denied = "Nothing runs. Things stay exactly as they are now. Use Discuss if you'd like me to do this a different "
             "way.";
    approved = "The change is made on your " TIVRA_COMPUTER ".";
  }
  r.why = std::move(why);
  r.whats_at_stake = std::move(stake);
  r.if_denied = std::move(denied);
  r.if_approved = std::move(approved);
  if (!reversibility.empty()) {
    r.reversibility_claim = std::move(reversibility);
    r.reversibility_basis = "description";
  }
  warn_if_banned(r.if_approved, "if_approved");
  warn_if_banned(r.intent, "intent");
  warn_if_banned(r.why, "why");
  warn_if_banned(r.whats_at_stake, "whats_at_stake");
  warn_if_banned(r.if_denied, "if_denied");
  warn_if_banned(r.safer_alternative, "safer_alternative");
  return r;
}

namespace {

struct BannedWord {
  std::string_view word;
  tivra_regex::Regex re;
};

std::span<const BannedWord> banned_words() {
  static const BannedWord rows[] = {
      {"rpc", tivra_regex::Regex(R"(\brpc\b)")},
      {"virtualenv", tivra_regex::Regex(R"(\bvirtualenv\b)")},
      {"venv", tivra_regex::Regex(R"(\bvenv\b)")},
      {"package", tivra_regex::Regex(R"(\bpackage\b)")},
      {"daemon", tivra_regex::Regex(R"(\bdaemon\b)")},
      {"repo", tivra_regex::Regex(R"(\brepo\b)")},
      {"repository", tivra_regex::Regex(R"(\brepository\b)")},
      {"branch", tivra_regex::Regex(R"(\bbranch\b)")},
      {"commit", tivra_regex::Regex(R"(\bcommit\b)")},
      {"env", tivra_regex::Regex(R"(\benv\b)")},
      {"dependency", tivra_regex::Regex(R"(\bdependency\b)")},
      {"binary", tivra_regex::Regex(R"(\bbinary\b)")},
      {"stdout", tivra_regex::Regex(R"(\bstdout\b)")},
      {"launchctl", tivra_regex::Regex(R"(\blaunchctl\b)")},
      {"plist", tivra_regex::Regex(R"(\bplist\b)")},
      {"sigterm", tivra_regex::Regex(R"(\bsigterm\b)")},
  };
  return rows;
}

// One search tells whether any banned word is there at all; only then is
// the list walked in order to name the first.
const tivra_regex::Regex& any_banned_word() {
  static const tivra_regex::Regex re(
      R"(\b(?:rpc|virtualenv|venv|package|daemon|repo|repository|branch|commit|env|dependency|binary|stdout|launchctl|plist|sigterm)\b)");
  return re;
}

}  // namespace

std::optional<std::string_view> first_banned_word(std::string_view text) {
  if (text.empty()) return std::nullopt;
  const std::string lower = to_lower(text);
  if (any_banned_word().search(lower) == tivra_regex::Outcome::NoMatch) return std::nullopt;
  for (const auto& row : banned_words()) {
    if (row.re.is_match(lower)) return row.word;
  }
  return std::nullopt;
}

void warn_if_banned(std::string_view text, std::string_view field) {
  const auto word = first_banned_word(text);
  if (!word) return;
  tivra_base::log_line("[risk_classifier] card field " + std::string(field) + " contains banned jargon " +
                       debug_quote(*word) + " (card allowed through): " +
                       debug_quote(tivra_base::utf8::take_chars(text, 200)));
}

}  // namespace tivra_risk_classifier
