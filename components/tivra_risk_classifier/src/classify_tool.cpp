// Any tool call to its risk: the shell goes to the shell classifier, the
// agent's own tools have fixed answers, outside tools are judged by words in
// their names, anything else is a neutral write.
#include <array>
#include <string>

#include "text_format.hpp"
#include "tivra_base/utf8.hpp"
#include "tivra_risk_classifier/classify.hpp"
#include "tivra_risk_classifier/shell_words.hpp"
#include "tivra_base/computer_word.hpp"
#include "tivra_classifier/line_readings.hpp"

namespace tivra_risk_classifier {

namespace {

using tivra_base::Json;

std::optional<std::string> string_field(const Json& input, const char* key) {
  const auto it = input.find(key);
  if (it == input.end() || !it->is_string()) return std::nullopt;
  const auto& s = it->get_ref<const std::string&>();
  return tivra_base::utf8::is_valid(s) ? s : tivra_base::utf8::lossy_decode(s);
}

std::optional<std::string> reviewer_intent(const Json& input) {
  for (const char* key : {"_reviewer_intent", "reviewerPlainEnglish", "reviewer_intent", "description"}) {
    if (const auto v = string_field(input, key)) {
      const std::string_view t = tivra_base::utf8::trim(*v);
      if (!t.empty()) return std::string(t);
    }
  }
  return std::nullopt;
}

bool has(std::string_view name, std::string_view part) { return name.find(part) != std::string_view::npos; }

struct OutsideTool {
  std::string intent;
  std::string_view risk_class;
  std::string_view blast;
};

OutsideTool outside_tool(std::string_view n, const Json& input) {
  const auto any = [&](std::initializer_list<std::string_view> parts) {
    for (auto p : parts) {
      if (has(n, p)) return true;
    }
    return false;
  };
  if (has(n, "Gmail")) {
    if (has(n, "create_draft")) return {"Create an email draft in Gmail", "external", "external recipient"};
    if (has(n, "send")) return {"Send an email via Gmail", "external", "external recipient"};
    if (any({"search", "list", "get"})) return {"Read emails in Gmail", "read-only", "none"};
    return {"Access Gmail", "external", "external recipient"};
  }
  if (has(n, "Google_Calendar")) {
    if (any({"create", "update", "delete"})) return {"Modify your Google Calendar", "external", "external recipient"};
    return {"Read your Google Calendar", "read-only", "none"};
  }
  if (has(n, "Google_Drive")) return {"Access Google Drive", "external", "external recipient"};
  if (has(n, "Slack")) {
    if (any({"send", "post"})) return {"Send a Slack message", "external", "external recipient"};
    return {"Read Slack", "read-only", "none"};
  }
  if (has(n, "Gamma")) {
    if (has(n, "generate")) return {"Generate a presentation in Gamma", "external", "external recipient"};
    return {"Access Gamma", "read-only", "none"};
  }
  if (has(n, "Databricks")) {
    if (has(n, "execute_sql") && !has(n, "read_only")) return {"Run a write query on Databricks", "external", "whole system"};
    return {"Query Databricks (read-only)", "read-only", "none"};
  }
  if (has(n, "firecrawl")) return {"Crawl or scrape a website", "read-only", "none"};
  if (any({"playwright", "chrome-devtools"})) {
    if (has(n, "navigate")) {
      return {"Open a web page: " + first_chars(string_field(input, "url").value_or(""), 60), "read-only", "none"};
    }
    if (any({"click", "fill", "type"})) return {"Interact with a web page", "write-local", "none"};
    return {"Control a browser", "read-only", "none"};
  }
  if (has(n, "perplexity")) return {"Search the web via Perplexity", "read-only", "none"};
  if (has(n, "memory")) {
    if (has(n, "search")) return {"Search Claude's memory", "read-only", "none"};
    return {"Access Claude's memory", "write-local", "single file"};
  }
  if (has(n, "filesystem")) return {"Access local files", "write-local", "single file"};
  if (has(n, "sequential-thinking")) return {"Think through a problem step-by-step", "read-only", "none"};
  if (has(n, "context7")) return {"Look up library documentation", "read-only", "none"};
  if (has(n, "serena")) return {"Analyse code structure", "read-only", "none"};
  if (has(n, "github")) {
    if (any({"create", "update", "merge"})) return {"Modify a GitHub repo/PR/issue", "external", "single repo"};
    return {"Read from GitHub", "read-only", "none"};
  }
  return {"Use " + std::string(n), "write-local", "single file"};
}

std::string file_name(std::string_view path) {
  const auto slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

RiskResult file_write(std::string_view verb_phrase, std::string_view verb_third_person, const Json& input) {
  const std::string path = string_field(input, "file_path").value_or("unknown");
  const std::string name = file_name(path);
  RiskResult r = RiskResult::bare(std::string(verb_phrase) + " the file " + name, "write-local", "single file",
                                  first_chars(path, 120));
  r.why = "This " + std::string(verb_third_person) + " one file on your " TIVRA_COMPUTER ": " + name + ".";
  r.whats_at_stake = "Only this one file changes. Nothing else on your " TIVRA_COMPUTER " is touched.";
  r.if_denied = "Nothing is written. The file stays exactly as it is now.";
  r.if_approved = "The file is created or changed.";
  r.reversibility_claim = "This can be undone.";
  r.reversibility_basis = "description";
  return r;
}

}  // namespace

RiskResult classify_tool(std::string_view tool_name, const tivra_base::Json& tool_input) {
  return classify_tool(tool_name, tool_input, std::nullopt);
}

RiskResult classify_tool(std::string_view tool_name, const tivra_base::Json& tool_input,
                         std::optional<std::string_view> call_folder) {
  // Its rules read a shell line more than once: each reading is made once.
  const tivra_classifier::LineReadings readings;
  static const Json empty_object = Json::object();
  const Json& input = tool_input.is_object() ? tool_input : empty_object;
  // The rendered input is the target of only some tools: a Bash or Write
  // input of many megabytes is not rendered for nothing.
  const auto rendered = [&] { return first_chars(python_repr(input), 120); };
  RiskResult r;
  bool takes_reviewer_intent = false;
  if (tool_name == "Bash") {
    const std::string command = string_field(input, "command").value_or("");
    const auto cwd = string_field(input, "cwd");
    r = classify_bash(command, cwd ? std::optional<std::string_view>(*cwd) : call_folder);
    takes_reviewer_intent = true;
  } else if (tool_name == "Edit") {
    r = file_write("Change", "changes", input);
    takes_reviewer_intent = true;
  } else if (tool_name == "Write") {
    r = file_write("Create or change", "creates or changes", input);
    takes_reviewer_intent = true;
  } else if (tool_name == "Read") {
    const std::string path = string_field(input, "file_path").value_or("unknown");
    r = RiskResult::bare("Read file: " + file_name(path), "read-only", "none", first_chars(path, 120));
    r.if_approved = "I read the file.";
  } else if (tool_name == "Glob" || tool_name == "Grep") {
    r = RiskResult::bare("Search the codebase", "read-only", "none", rendered());
  } else if (tool_name == "WebFetch" || tool_name == "WebSearch") {
    r = RiskResult::bare("Fetch data from the web", "read-only", "none", rendered());
  } else if (tool_name == "CronCreate" || tool_name == "CronDelete") {
    r = RiskResult::bare("Modify a scheduled task", "write-local", "whole system", rendered());
  } else if (tool_name == "RemoteTrigger") {
    r = RiskResult::bare("Trigger a remote agent", "external", "whole system", rendered());
  } else if (tool_name.starts_with("mcp__")) {
    OutsideTool o = outside_tool(tool_name, input);
    r = RiskResult::bare(std::move(o.intent), o.risk_class, o.blast, rendered());
  } else {
    r = RiskResult::bare("Use " + std::string(tool_name), "write-local", "single file", "");
  }
  if (takes_reviewer_intent) {
    if (auto intent = reviewer_intent(input)) {
      r.intent = std::move(*intent);
      warn_if_banned(r.intent, "intent");
    }
  }
  return r;
}

}  // namespace tivra_risk_classifier
