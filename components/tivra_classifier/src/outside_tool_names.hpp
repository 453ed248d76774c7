#pragma once
// What an outside tool ("mcp__<server>__<verb>") does, read from the words
// of its name. A name is read as words: split at "_" and "-" and where a
// small letter or digit meets a capital ("sendMessage", "HTTPRequest"),
// then put in lower case. A read word counts only as a whole word ("read"
// in "thread" is none); a verb that changes something counts anywhere in a
// word ("posted", "sendmessage", "resend"), and one whose letters also make
// the nouns of a read ("shared", "runtime", "execution") as the verb
// itself, so only a name with no such verb reads as a read.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tivra_classifier::classifier::outside_tools {

enum class OutsideToolKind : std::uint8_t {
  Read,           // a read word and no verb that changes anything
  Draft,          // makes a draft: nothing leaves yet
  SendsToOthers,  // sends, publishes, replies or shares where others see it
  SideEffect,     // anything else
};

// The words of a name, in lower case (empty parts dropped).
std::vector<std::string> name_words(std::string_view name);

// `tool_name` is the whole name, "mcp__" included.
OutsideToolKind outside_tool_kind(std::string_view tool_name);

}  // namespace tivra_classifier::classifier::outside_tools
