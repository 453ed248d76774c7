#include "keystore/backend.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "tivra_base/files.hpp"
#include "tivra_base/paths.hpp"

namespace keystore {
namespace fs = std::filesystem;

std::expected<void, KeystoreError> write_secret_file(const fs::path& path, std::string_view bytes) {
  auto written = tivra_base::atomic_write_file(path, bytes, 0600);
  if (!written) return std::unexpected(KeystoreError::io(written.error().message()));
  return {};
}

namespace backend {

fs::path data_dir() { return tivra_base::paths::app_support_dir(); }

fs::path path_for(std::string_view name) { return data_dir() / (std::string(name) + ".json"); }

std::expected<std::optional<std::string>, KeystoreError> read(std::string_view name) {
  const fs::path path = path_for(name);
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::optional<std::string>{};
  // Key and peer files are a few hundred bytes; anything huge is not ours.
  auto bytes = tivra_base::read_file(path, 1024 * 1024);
  if (!bytes) return std::unexpected(KeystoreError::io(bytes.error().message()));
  return std::optional<std::string>(std::move(*bytes));
}

std::expected<void, KeystoreError> write(std::string_view name, std::string_view bytes) {
  // The folder holds the identity secret: private to this user.
  if (auto dir = tivra_base::ensure_private_dir(data_dir()); !dir)
    return std::unexpected(KeystoreError::io(dir.error().message()));
  return write_secret_file(path_for(name), bytes);
}

std::expected<void, KeystoreError> delete_record(std::string_view name) {
  const fs::path path = path_for(name);
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return {};
  if (::unlink(path.c_str()) != 0)
    return std::unexpected(KeystoreError::io("remove " + path.string() + ": " + tivra_base::errno_text(errno)));
  return {};
}

}  // namespace backend
}  // namespace keystore
