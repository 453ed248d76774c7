#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <system_error>

#include "tivra_approval_card_delivery/card_delivery.hpp"
#include "tivra_base/env.hpp"
#include "tivra_base/files.hpp"
#include "tivra_base/paths.hpp"
#include "tivra_vocab/time.hpp"

namespace tivra_approval_card_delivery {

namespace {

std::filesystem::path log_dir() {
  if (tivra_base::env_is_set("TIVRA_CARD_LOG_DIR")) return tivra_base::env_get("TIVRA_CARD_LOG_DIR").value_or("");
  if (auto home = tivra_base::paths::home()) return *home / ".claude";
  return ".claude";
}

}  // namespace

void central_log(const std::string& file_name, tivra_base::Json value) {
  if (value.is_object() && !value.contains("ts")) value["ts"] = tivra_vocab::now_iso();
  const auto dir = log_dir();
  if (!dir.empty()) (void)tivra_base::create_dirs(dir);
  const std::string line = tivra_base::dump_compact(value) + "\n";
  const auto path = dir / file_name;
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return;
  // One write per line, so lines of concurrent hooks never interleave.
  [[maybe_unused]] auto written = ::write(fd, line.data(), line.size());
  ::close(fd);
}

}  // namespace tivra_approval_card_delivery
