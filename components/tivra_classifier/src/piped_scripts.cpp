#include "piped_scripts.hpp"

namespace tivra_classifier {

namespace {

// Printed text as a shell reading it gets it: printf's and "echo -e"'s
// line feeds and tabs.
std::string printed_with_escapes_made(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 1 < text.size() && (text[i + 1] == 'n' || text[i + 1] == 't')) {
      out.push_back(text[i + 1] == 'n' ? '\n' : '\t');
      ++i;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

}  // namespace

void PipedScripts::note(const SimpleCommand& cmd, std::string_view program, std::span<const std::string> args) {
  if (program == "echo" || program == "printf") {
    std::string out;
    for (const std::string& word : args) (out += word) += ' ';
    printed_.push_back(printed_with_escapes_made(out));
  }
  for (const std::string& input : cmd.input) fed_.push_back(input);
}

std::vector<std::string> PipedScripts::take_for(const SimpleCommand& cmd, bool runs_input, bool substituted) {
  if (!runs_input || (!cmd.piped && !substituted)) return {};
  std::vector<std::string> texts = std::move(printed_);
  printed_.clear();
  texts.insert(texts.end(), fed_.begin(), fed_.end());
  fed_.clear();
  return texts;
}

}  // namespace tivra_classifier
