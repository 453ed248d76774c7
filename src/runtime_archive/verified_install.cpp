#include "runtime_archive/verified_install.hpp"

#include <chrono>
#include <system_error>

#include "preflight/network.hpp"
#include "runtime_env/search_path.hpp"
#include "tivra_base/encoding.hpp"
#include "tivra_base/files.hpp"
#include "tivra_base/log.hpp"
#include "tivra_base/process.hpp"
#include "tivra_base/utf8.hpp"

namespace runtime_archive {
namespace {

using namespace std::chrono_literals;

constexpr auto kAttemptLimit = 120s;
constexpr unsigned kAttempts = 3;
// Unpacking a few thousand files; generous for a slow disk.
constexpr auto kTarDeadline = 300s;

std::string tar_program() {
  std::error_code ec;
  if (std::filesystem::exists("/usr/bin/tar", ec)) return "/usr/bin/tar";
  return "tar";
}

// tar's own messages go to our standard error, as its inherited streams
// would have.
void pass_through(const std::string& bytes) {
  std::string text = tivra_base::utf8::lossy_decode(bytes);
  std::size_t start = 0;
  while (start < text.size()) {
    auto nl = text.find('\n', start);
    if (nl == std::string::npos) nl = text.size();
    if (nl > start) tivra_base::log_line(std::string_view(text).substr(start, nl - start));
    start = nl + 1;
  }
}

}  // namespace

std::string exit_code_text(const std::optional<int>& code) {
  return code ? "Some(" + std::to_string(*code) + ")" : "None";
}

std::expected<void, setup_failure::Failure> install_verified(const ArchivePlan& plan) {
  using setup_failure::Failure;
  std::error_code ec;
  if (auto made = tivra_base::create_dirs(plan.install_dir); !made)
    ec = std::error_code(made.error().os_error, std::generic_category());
  if (ec)
    return std::unexpected(Failure::local("create " + plan.tool + " dir " + plan.install_dir.string() + ": " +
                                          ec.message() + " (os error " + std::to_string(ec.value()) + ")"));

  auto body = preflight::fetch_classified(plan.url, kAttemptLimit, kAttempts);
  if (!body)
    return std::unexpected(body.error().network ? Failure::network(std::move(body.error().text))
                                                : Failure::local(std::move(body.error().text)));

  const std::string computed = tivra_base::sha256_hex(*body);
  const std::string pinned(tivra_base::utf8::trim(plan.pinned_digest));
  if (!tivra_base::utf8::iequals_ascii(computed, pinned))
    return std::unexpected(Failure::local(plan.tool + " download integrity check FAILED: expected sha256 " + pinned +
                                          ", got " + computed + " (" + std::to_string(body->size()) +
                                          " bytes). Refusing to extract or run " + plan.refused_thing + "."));

  const std::filesystem::path archive = plan.install_dir / plan.archive_name;
  if (auto wrote = tivra_base::atomic_write_file(archive, *body, 0644); !wrote)
    return std::unexpected(Failure::local("write " + archive.string() + ": " + wrote.error().message()));

  // A tree left half-unpacked by an earlier run is replaced whole.
  std::filesystem::remove_all(plan.install_dir / plan.tree_name, ec);

  tivra_base::ProcessSpec proc;
  proc.argv = {tar_program(), "-xzf", archive.string(), "-C", plan.install_dir.string()};
  proc.deadline = kTarDeadline;
  // tar runs gzip by name: give it the full tool search path.
  proc.env_set = {{"PATH", runtime_env::subprocess_path_value()}};
  auto ran = tivra_base::run_process(proc);
  if (!ran) return std::unexpected(Failure::local("spawn tar: " + ran.error().message()));
  pass_through(ran->out);
  pass_through(ran->err);
  std::filesystem::remove(archive, ec);
  if (!ran->success())
    return std::unexpected(Failure::local("tar extract failed (exit " + exit_code_text(ran->exit_code) + ")"));
  return {};
}

}  // namespace runtime_archive
