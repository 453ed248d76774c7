#include "tivra_classifier/commands_as_run.hpp"

#include "command_words.hpp"

namespace tivra_classifier {

namespace {

CommandAsRun command_as_run(const classifier::words::Command& cmd) {
  CommandAsRun run;
  run.words = cmd.words;
  run.unknown = cmd.from_input || !cmd.unknown.empty();
  for (const auto& expansion : cmd.expansions) {
    if (expansion.environment_value) run.words[expansion.at] = classifier::words::expand_variables(run.words[expansion.at]);
    else run.unknown = true;
  }
  run.programs = cmd.programs;
  run.detached = cmd.detached;
  run.folders = cmd.folders.list();
  run.folder_unknown = cmd.folder_unknown;
  run.with_caution = cmd.with_caution;
  return run;
}

}  // namespace

LineAsRun commands_as_run(std::shared_ptr<const ShellLine> reading, std::string_view line,
                          std::string_view call_folder) {
  const classifier::words::CommandLine read = classifier::words::simple_commands(std::move(reading), line, call_folder);
  LineAsRun out;
  out.unread = read.unread;
  out.commands.reserve(read.commands.size());
  for (const classifier::words::Command& cmd : read.commands) out.commands.push_back(command_as_run(cmd));
  for (const classifier::words::Command& cmd : read.elsewhere) out.elsewhere.push_back(command_as_run(cmd));
  return out;
}

}  // namespace tivra_classifier
