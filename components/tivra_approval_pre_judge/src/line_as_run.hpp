#pragma once
// The pre-judge's one reading of a line's commands as bash runs them
// (`tivra_classifier::commands_as_run`: each glob the names it matches in
// the folder each command runs in), worked out when first asked for: the
// merge, the pushes and the pathspecs are read from the same words.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "tivra_base/utf8.hpp"
#include "tivra_classifier/commands_as_run.hpp"
#include "tivra_classifier/shell_line.hpp"

namespace tivra_approval_pre_judge {

class LineAsRunOnce {
 public:
  // `line` is the reading of `text`; `folder` the call's folder.
  LineAsRunOnce(std::shared_ptr<const tivra_classifier::ShellLine> line, std::string text,
                const std::filesystem::path& folder)
      : line_(std::move(line)), text_(std::move(text)), folder_(tivra_base::utf8::lossy_decode(folder.native())) {}

  const tivra_classifier::LineAsRun& get() const {
    if (!run_) run_ = tivra_classifier::commands_as_run(line_, text_, folder_);
    return *run_;
  }

 private:
  std::shared_ptr<const tivra_classifier::ShellLine> line_;
  std::string text_;
  std::string folder_;
  mutable std::optional<tivra_classifier::LineAsRun> run_;
};

}  // namespace tivra_approval_pre_judge
