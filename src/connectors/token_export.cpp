#include "connectors/token_export.hpp"

#include <sys/stat.h>

#include <map>
#include <memory>
#include <mutex>
#include <system_error>

#include "connectors/google.hpp"
#include "connectors/text_util.hpp"
#include "crypto/secret_bytes.hpp"
#include "tivra_base/files.hpp"
#include "tivra_base/paths.hpp"

namespace connectors::token_export {
namespace fs = std::filesystem;
namespace {

std::string_view file_name(BridgeTokenKind kind) {
  switch (kind) {
    case BridgeTokenKind::Google: return "google.json";
    case BridgeTokenKind::Github: return "github.json";
    case BridgeTokenKind::Slack: return "slack.json";
    case BridgeTokenKind::All: return "";
  }
  return "";
}

// One writer per file at a time in this process; entries live for the process.
std::shared_ptr<std::mutex> file_lock(const fs::path& target) {
  static std::mutex map_mutex;
  static std::map<std::string, std::shared_ptr<std::mutex>> locks;
  std::lock_guard lock(map_mutex);
  auto& slot = locks[target.string()];
  if (!slot) slot = std::make_shared<std::mutex>();
  return slot;
}

ExportError io(const fs::path& path, std::string text) { return {ExportError::Kind::Io, path.string(), std::move(text)}; }

std::expected<fs::path, ExportError> pair_dir(std::string_view phone_key) {
  auto home = bridge_home();
  if (!home) return std::unexpected(ExportError{ExportError::Kind::NoHome, {}, {}});
  // A relative home would follow whatever the current folder happens to
  // be: plaintext tokens written (or purged) there.
  if (!home->is_absolute()) return std::unexpected(ExportError{ExportError::Kind::RelativeHome, home->string(), {}});
  return *home / "connector-tokens" / pair_folder_name(phone_key);
}

// A bridge home we create is private; one that exists is the user's
// choice and stays as it is. The two inner levels are always private.
std::expected<void, ExportError> make_pair_dir(const fs::path& dir) {
  const fs::path home = dir.parent_path().parent_path();
  std::error_code ec;
  if (!fs::exists(home, ec))
    if (auto made = tivra_base::ensure_private_dir(home); !made) return std::unexpected(io(home, made.error().message()));
  for (const fs::path& d : {dir.parent_path(), dir})
    if (auto made = tivra_base::ensure_private_dir(d); !made) return std::unexpected(io(d, made.error().message()));
  return {};
}

// Both with the file's lock held.
std::expected<void, ExportError> write_copy(const fs::path& target, const tivra_base::Json& value) {
  if (auto made = make_pair_dir(target.parent_path()); !made) return made;
  std::string bytes = tivra_base::dump_compact(value);
  auto written = tivra_base::atomic_write_file(target, bytes, 0600);
  crypto::wipe_string(bytes);
  if (!written) return std::unexpected(io(target, written.error().message()));
  return {};
}

std::expected<void, ExportError> remove_copy(const fs::path& target) {
  std::error_code ec;
  fs::remove(target, ec);
  if (ec) return std::unexpected(io(target, ec.message()));
  return {};
}

}  // namespace

std::string ExportError::message() const {
  switch (kind) {
    case Kind::NoHome: return "could not resolve HOME";
    case Kind::RelativeHome: return "TIVRA_BRIDGE_HOME is not an absolute path: " + path;
    case Kind::Serialize: return "serialising token payload: " + text;
    case Kind::Io: return "i/o on " + path + ": " + text;
  }
  return text;
}

std::optional<fs::path> bridge_home() {
  // A blank value counts as unset: an empty path would put plaintext
  // tokens into whatever the current folder is.
  if (const char* v = std::getenv("TIVRA_BRIDGE_HOME"); v && !text::trim(v).empty()) return fs::path(v);
  if (auto home = tivra_base::paths::home()) return *home / ".tivra-bridge";
  return std::nullopt;
}

std::string pair_folder_name(std::string_view phone_key) {
  std::string out;
  for (char c : phone_key) {
    const bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
    out += keep ? c : '_';
  }
  return out;
}

tivra_base::Json plain_token_json(std::string_view token) { return tivra_base::Json{{"token", token}}; }

tivra_base::Json google_authorized_user_json(std::string_view client_id, std::string_view refresh_token,
                                             std::string_view access_token) {
  tivra_base::Json j = tivra_base::Json::object();
  j["client_id"] = client_id;
  j["client_secret"] = "";
  j["refresh_token"] = refresh_token;
  j["token"] = access_token;
  j["token_uri"] = google::token_endpoint();
  j["scopes"] = google::scopes();
  return j;
}

std::expected<fs::path, ExportError> export_pair_token(std::string_view phone_key, BridgeTokenKind kind,
                                                       const tivra_base::Json& value) {
  auto dir = pair_dir(phone_key);
  if (!dir) return std::unexpected(dir.error());
  const fs::path target = *dir / std::string(file_name(kind));
  auto lock = file_lock(target);
  std::lock_guard guard(*lock);
  if (auto w = write_copy(target, value); !w) return std::unexpected(w.error());
  return target;
}

std::expected<void, ExportError> purge_pair_tokens(std::string_view phone_key, BridgeTokenKind kind) {
  auto dir = pair_dir(phone_key);
  if (!dir) return std::unexpected(dir.error());
  if (kind == BridgeTokenKind::All) {
    std::error_code ec;
    fs::remove_all(*dir, ec);
    if (ec) return std::unexpected(io(*dir, ec.message()));
    return {};
  }
  const fs::path target = *dir / std::string(file_name(kind));
  auto lock = file_lock(target);
  std::lock_guard guard(*lock);
  return remove_copy(target);
}

std::expected<CopyOutcome, ExportError> replace_pair_token(std::string_view phone_key, BridgeTokenKind kind,
                                                           const CopyContents& current) {
  if (kind == BridgeTokenKind::All) return std::unexpected(io({}, "one copy at a time"));
  auto dir = pair_dir(phone_key);
  if (!dir) return std::unexpected(dir.error());
  const fs::path target = *dir / std::string(file_name(kind));
  auto lock = file_lock(target);
  std::lock_guard guard(*lock);
  auto contents = current();
  if (!contents) {
    if (auto r = remove_copy(target); !r) return std::unexpected(r.error());
    return CopyOutcome::Removed;
  }
  if (auto w = write_copy(target, *contents); !w) return std::unexpected(w.error());
  return CopyOutcome::Written;
}

}  // namespace connectors::token_export
