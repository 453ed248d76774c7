#include <gtest/gtest.h>

#include "tivra_hook/gate_key.hpp"

namespace tivra_ride1_hook::gate_key {
namespace {

using tivra_base::Json;

Json parse(const char* text) {
  auto parsed = tivra_base::parse_json(text);
  EXPECT_TRUE(parsed.has_value()) << "not JSON: " << text;
  return parsed ? *std::move(parsed) : Json();
}

TEST(GateKey, KnownVectorsOfTheCommandAndFileRules) {
  Json empty = Json::object();
  EXPECT_EQ(gate_key_for_action("Bash", "ls", std::nullopt, "T4", &empty), "hook:ae836ffa2f350212");
  Json edit = parse(R"({"file_path":"/a.txt","old_string":"x","new_string":"\u00e9"})");
  EXPECT_EQ(key_input("Edit", std::nullopt, std::nullopt, "T4", &edit), "edit:Edit|6:/a.txt|1:x|1:\u00e9");
  EXPECT_EQ(gate_key_for_action("Edit", std::nullopt, std::nullopt, "T4", &edit), "hook:6b313531457c5454");
  // Without a tool input the signature rule keeps its old text.
  EXPECT_EQ(gate_key_for_action("AskUserQuestion", std::nullopt, std::nullopt, "T3", nullptr), "hook:491f8698b63bc24e");
}

TEST(GateKey, KeyInputsByRule) {
  Json write = parse(R"({"file_path":true,"content":{"a":1}})");
  Json array = parse("[1]");
  Json number = parse(R"({"file_path":5,"content":"\u4e2d\u6587"})");
  Json task = parse(R"({"description":"d","prompt":"p"})");
  Json cmd_in_other = parse(R"({"command":"ls"})");
  Json shell_call = parse(R"({"command":"ls -la","description":"d","timeout":5,"run_in_background":true})");
  Json unsandboxed = parse(R"({"command":"ls -la","dangerouslyDisableSandbox":true})");
  const struct {
    std::string tool;
    std::optional<std::string> command, description;
    std::string tier;
    const Json* input;
    std::string expected;
  } cases[] = {
      {"Bash", "ls -la", "whatever", "T1", &task, "cmd+:6:ls -la|6:prompt=3:\"p\""},
      {"Bash", "ls -la", "whatever", "T1", &shell_call, "cmd:ls -la"},
      {"Bash", "ls -la", "whatever", "T1", &unsandboxed, "cmd+:6:ls -la|25:dangerouslyDisableSandbox=4:true"},
      {"Write", std::nullopt, std::nullopt, "T4", &write, "edit:Write|4:True|7:{\"a\":1}"},
      {"Write", std::nullopt, std::nullopt, "T4", &number, "edit:Write|1:5|2:\u4e2d\u6587"},
      {"Edit", std::nullopt, std::nullopt, "T4", &array, "edit:Edit|0:|0:|0:"},
      {"Edit", std::nullopt, std::nullopt, "T4", nullptr, "sig:Edit||T4"},
      {"MultiEdit", std::nullopt, std::nullopt, "T4", &cmd_in_other, "sig:MultiEdit||T4|{\"command\":\"ls\"}"},
      {"Bash", "", "desc", "T4", &cmd_in_other, "sig:Bash|desc|T4|{\"command\":\"ls\"}"},
      {"Task", std::nullopt, "d", "T4", &task, "sig:Task|d|T4|{\"description\":\"d\",\"prompt\":\"p\"}"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(key_input(c.tool, c.command, c.description, c.tier, c.input), c.expected) << c.expected;
}

// An approval of one replacement is no approval of replacing them all, nor
// one of replacing a notebook cell one of deleting it.
TEST(GateKey, EveryArgumentOfAnEditBelongsToItsKey) {
  const struct {
    const char* tool;
    const char* input;
    const char* expected;
  } cases[] = {
      {"Edit", R"({"file_path":"/a","old_string":"x","new_string":"y","replace_all":true})",
       "edit:Edit|2:/a|1:x|1:y|11:replace_all=4:true"},
      {"Edit", R"({"replace_all":false,"file_path":"/a","old_string":"x","new_string":"y"})",
       "edit:Edit|2:/a|1:x|1:y|11:replace_all=5:false"},
      {"Edit", R"({"file_path":"/a","old_string":"x","new_string":"y","replace_all":null})", "edit:Edit|2:/a|1:x|1:y"},
      {"NotebookEdit", R"({"notebook_path":"/n.ipynb","cell_id":"c1","new_source":"","edit_mode":"delete"})",
       "edit:NotebookEdit|8:/n.ipynb|2:c1|0:|9:edit_mode=8:\"delete\""},
      {"NotebookEdit",
       R"({"notebook_path":"/n.ipynb","cell_id":"c1","new_source":"s","edit_mode":"insert","cell_type":"code"})",
       "edit:NotebookEdit|8:/n.ipynb|2:c1|1:s|9:cell_type=6:\"code\"|9:edit_mode=8:\"insert\""},
  };
  for (const auto& c : cases) {
    const Json input = parse(c.input);
    EXPECT_EQ(key_input(c.tool, std::nullopt, std::nullopt, "T4", &input), c.expected) << c.input;
  }
  const Json one = parse(R"({"file_path":"/a","old_string":"x","new_string":"y"})");
  const Json all = parse(R"({"file_path":"/a","old_string":"x","new_string":"y","replace_all":true})");
  EXPECT_NE(gate_key_for_action("Edit", std::nullopt, std::nullopt, "T4", &one),
            gate_key_for_action("Edit", std::nullopt, std::nullopt, "T4", &all));
}

TEST(GateKey, ApprovingOneGenericCallDoesNotCoverADifferentOne) {
  Json a = parse(R"({"file_path":"/x","edits":[{"old_string":"a","new_string":"b"}]})");
  Json b = parse(R"({"file_path":"/x","edits":[{"old_string":"a","new_string":"c"}]})");
  EXPECT_NE(gate_key_for_action("MultiEdit", std::nullopt, std::nullopt, "T4", &a),
            gate_key_for_action("MultiEdit", std::nullopt, std::nullopt, "T4", &b));
  Json q1 = parse(R"({"questions":[{"question":"A?"}]})");
  Json q2 = parse(R"({"questions":[{"question":"B?"}]})");
  EXPECT_NE(gate_key_for_action("AskUserQuestion", std::nullopt, std::nullopt, "T3", &q1),
            gate_key_for_action("AskUserQuestion", std::nullopt, std::nullopt, "T3", &q2));
  // Received key order is part of the input.
  Json ordered = parse(R"({"b":1,"a":2})");
  EXPECT_EQ(key_input("mcp__x", std::nullopt, std::nullopt, "T4", &ordered), "sig:mcp__x||T4|{\"b\":1,\"a\":2}");
}

// No two different calls share a key: a line cannot spell the arguments
// of another call, an argument's name cannot hold another argument, a
// string is not the value it spells, and a name or description holding
// "|" cannot move text between parts. Each pair is two calls of one tool.
TEST(GateKey, NoTwoCallsShareAKey) {
  const struct {
    const char* tool;
    const char* first;
    const char* second;
  } pairs[] = {
      {"Bash", R"({"command":"make deploy|dangerouslyDisableSandbox=4:True"})",
       R"({"command":"make deploy","dangerouslyDisableSandbox":true})"},
      {"Bash", R"({"command":"6:ls -la|25:dangerouslyDisableSandbox=4:true"})",
       R"({"command":"ls -la","dangerouslyDisableSandbox":true})"},
      {"Bash", R"({"command":"ls","dangerouslyDisableSandbox":"True"})",
       R"({"command":"ls","dangerouslyDisableSandbox":true})"},
      {"Bash", R"({"command":"ls","a":"x","b":"y"})", R"({"command":"ls","a=3:\"x\"|1:b":"y"})"},
      {"Edit", R"({"file_path":"/a","old_string":"x","new_string":"y","a":1,"b":2})",
       R"({"file_path":"/a","old_string":"x","new_string":"y","a=1:1|1:b":2})"},
  };
  for (const auto& p : pairs) {
    const Json first = parse(p.first);
    const Json second = parse(p.second);
    auto key = [&](const Json& input) {
      const std::optional<std::string> command = tivra_base::get_string(input, "command");
      return gate_key_for_action(p.tool, p.tool == std::string("Bash") ? command : std::nullopt,
                                 tivra_base::get_string(input, "description"), "T4", &input);
    };
    EXPECT_NE(key(first), key(second)) << p.first << " / " << p.second;
  }
  // A description holding "|" is counted, in a form of its own; without
  // one the key stays as it was.
  const Json said = parse(R"({"description":"a|b"})");
  EXPECT_EQ(key_input("mcp__x", std::nullopt, "a|b", "T4", &said), "sig+:6:mcp__x|3:a|b|2:T4|{\"description\":\"a|b\"}");
}

}  // namespace
}  // namespace tivra_ride1_hook::gate_key
