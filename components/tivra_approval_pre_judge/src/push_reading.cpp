#include "push_reading.hpp"

#include <algorithm>

#include "tivra_base/utf8.hpp"
#include "restored_paths.hpp"
#include "tivra_risk_classifier/git_push.hpp"

namespace tivra_approval_pre_judge {

namespace {

namespace risk = tivra_risk_classifier;

bool any_refspec(const std::vector<std::string>& refspecs, bool (*test)(const risk::Refspec&)) {
  return std::any_of(refspecs.begin(), refspecs.end(), [&](const std::string& r) { return test(risk::read_refspec(r)); });
}

bool config_rewrites(const risk::GitPush& push) {
  return std::any_of(push.config.begin(), push.config.end(),
                     [](const std::string& s) { return risk::rewrites_push(s); });
}

PushForce read_force(const risk::GitPush& push, bool config_from_environment) {
  // A lease alone forces only what the server still holds as last fetched;
  // anything else that forces, or pushes every ref, makes it a force push.
  const bool lease_only = push.lease && !push.lease_with_value && !push.force && !push.mirror && !push.prune &&
                          !push.every_ref && !config_from_environment && !config_rewrites(push) &&
                          !any_refspec(push.refspecs, [](const risk::Refspec& r) { return r.force; });
  if (lease_only) return PushForce::LeaseOnly;
  return risk::push_forces(push, config_from_environment) ? PushForce::Force : PushForce::Plain;
}

std::vector<std::string> read_targets(const risk::GitPush& push) {
  std::vector<std::string> targets;
  auto add = [&](std::string_view refspec) {
    const std::string destination = risk::read_refspec(refspec).destination;
    if (!destination.empty()) targets.push_back(branch_of_ref(destination));
  };
  for (const auto& r : push.refspecs) add(r);
  // With no refspec of its own, git pushes what remote.<name>.push says.
  if (push.refspecs.empty()) {
    for (const auto& setting : push.config) {
      const auto eq = setting.find('=');
      const std::string key = tivra_base::utf8::ascii_lower(std::string_view(setting).substr(0, eq));
      if (eq != std::string::npos && risk::rewrites_push(setting) && key.ends_with(".push")) add(setting.substr(eq + 1));
    }
  }
  return targets;
}

}  // namespace

std::string branch_of_ref(std::string_view ref) {
  if (ref.starts_with("refs/heads/")) ref.remove_prefix(11);
  else if (ref.starts_with("heads/")) ref.remove_prefix(6);
  return tivra_base::utf8::is_valid(ref) ? std::string(ref) : tivra_base::utf8::lossy_decode(ref);
}

PushLineReading read_pushes(std::shared_ptr<const tivra_classifier::ShellLine> shell_line, const std::string& command,
                            const LineAsRunOnce& run) {
  // A line that holds no push as written runs none as bash makes its
  // words, unless a word of it expands or it hands on a script: only then
  // are its commands read as they run.
  if (!may_run_git(*shell_line)) return {};
  const risk::PushLine line = risk::read_push_line(run.get(), std::move(shell_line), command);
  PushLineReading reading;
  reading.alone = risk::runs_only_the_push(line);
  for (const auto& push : line.pushes) {
    reading.pushes.push_back(PushReading{read_force(push, line.config_from_environment), risk::push_deletes(push),
                                         read_targets(push), risk::push_destination(push), push.folders});
  }
  return reading;
}

}  // namespace tivra_approval_pre_judge
