#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <functional>
#include <cerrno>

#include "rpc_engine/uploads/uploads.hpp"
#include "tivra_base/encoding.hpp"
#include "tivra_base/files.hpp"
#include "tivra_base/log.hpp"
#include "tivra_base/utf8.hpp"

namespace rpc_engine::uploads {

namespace {

constexpr std::array<std::string_view, 63> kAllowedExts = {
    ".jpg",  ".jpeg", ".png",  ".gif",   ".webp",  ".pdf",   ".heic",     ".heif", ".txt",  ".text", ".md",
    ".markdown", ".log", ".rtf", ".json", ".xml", ".yaml", ".yml", ".toml", ".ini", ".cfg", ".conf",
    ".csv",  ".tsv",  ".html", ".htm",   ".doc",   ".docx",  ".xls",      ".xlsx", ".ppt",  ".pptx", ".pages",
    ".numbers", ".key", ".odt", ".ods",  ".odp",   ".py",    ".js",       ".ts",   ".jsx",  ".tsx",  ".swift",
    ".java", ".kt",   ".c",    ".cc",    ".cpp",   ".h",     ".hpp",      ".m",    ".mm",   ".go",   ".rs",
    ".rb",   ".php",  ".sh",   ".bash",  ".zsh",   ".sql",   ".r",        ".lua"};

UploadReply fail(std::uint16_t status, std::string text) {
  tivra_base::Json body = tivra_base::Json::object();
  body["error"] = std::move(text);
  return {status, std::move(body)};
}

// Writes to a temporary name in the folder and renames it into place, so a
// half-written file never carries the final name; the temporary file is
// removed on any failure. Returns the errno of the failing step.
int save_file(const std::filesystem::path& folder, const std::string& saved_name, std::string_view content) {
  auto temp = folder / ("." + saved_name + ".part");
  auto final_path = folder / saved_name;
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return errno;
  int err = 0;
  std::string_view rest = content;
  while (!rest.empty()) {
    ssize_t n = ::write(fd, rest.data(), rest.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      err = errno;
      break;
    }
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
  if (::close(fd) != 0 && err == 0) err = errno;
  if (err == 0 && ::rename(temp.c_str(), final_path.c_str()) != 0) err = errno;
  if (err != 0) ::unlink(temp.c_str());
  return err;
}

}  // namespace

namespace {

UploadReply handle(std::string_view content_type, std::string_view body,
                   const std::function<std::expected<std::filesystem::path, std::string>()>& make_folder) {
  auto part = find_file_part(content_type, body);
  if (!part) return fail(400, "No file provided");
  if (tivra_base::utf8::trim(part->filename).empty()) return fail(400, "Empty filename");
  std::string ext = tivra_base::utf8::ascii_lower(ext_of(part->filename));
  if (ext.empty()) ext = ".jpg";
  if (std::find(kAllowedExts.begin(), kAllowedExts.end(), ext) == kAllowedExts.end())
    return fail(400, "Unsupported file type: " + ext);

  auto folder = make_folder();
  if (!folder) {
    tivra_base::logf("[upload] save-failed mkdir err={}", folder.error());
    return fail(500, "Failed to save file");
  }
  // The saved name is ours alone (random digits and a listed extension):
  // nothing of the uploaded name can reach the path.
  std::string saved_name = tivra_base::uuid4_hex() + ext;
  if (int err = save_file(*folder, saved_name, part->content); err != 0) {
    tivra_base::logf("[upload] save-failed err={}", tivra_base::errno_text(err));
    return fail(500, "Failed to save file");
  }
  auto path = *folder / saved_name;
  struct stat st {};
  std::uint64_t bytes = ::stat(path.c_str(), &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
  tivra_base::logf("[upload] ok ext={} bytes={} saved={}", ext, bytes, saved_name);
  std::string path_text = tivra_base::utf8::lossy_decode(path.string());
  tivra_base::Json reply = tivra_base::Json::object();
  reply["path"] = path_text;
  reply["filename"] = part->filename;
  reply["attachment"] = attachment_meta(saved_name, path_text, part->filename, bytes);
  return {200, std::move(reply)};
}

}  // namespace

UploadReply handle_upload(std::string_view content_type, std::string_view body) {
  return handle(content_type, body, upload_folder);
}

UploadReply handle_upload_into(const std::filesystem::path& folder, std::string_view content_type,
                               std::string_view body) {
  return handle(content_type, body, [&]() -> std::expected<std::filesystem::path, std::string> {
    if (auto ok = tivra_base::ensure_private_dir(folder); !ok) return std::unexpected(ok.error().message());
    return folder;
  });
}

}  // namespace rpc_engine::uploads
