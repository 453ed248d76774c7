#include <unistd.h>

#include "platform/user_temp_dir.hpp"
#include "rpc_engine/uploads/uploads.hpp"
#include "tivra_base/files.hpp"

namespace rpc_engine::uploads {

std::expected<std::filesystem::path, std::string> upload_folder() {
  std::filesystem::path base;
  if (auto own = platform::own_temp_dir()) {
    base = *own;
  } else {
    // /tmp is shared by every user: never put the folder straight in it.
    base = std::filesystem::path("/tmp") / ("tivra-" + std::to_string(::geteuid()));
    if (auto ok = tivra_base::ensure_private_dir(base); !ok) return std::unexpected(ok.error().message());
  }
  auto folder = base / "claude_uploads";
  if (auto ok = tivra_base::ensure_private_dir(folder); !ok) return std::unexpected(ok.error().message());
  return folder;
}

}  // namespace rpc_engine::uploads
