#pragma once
// Files the phone hands the agent: the multipart upload of POST /upload,
// saved under a random name in a private "claude_uploads" folder, and the
// short line that replaces such a path when it is typed into a terminal.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "tivra_base/json.hpp"

namespace rpc_engine::uploads {

struct UploadReply {
  std::uint16_t status = 200;
  tivra_base::Json body;
};

// Parses, checks and saves one upload into upload_folder().
UploadReply handle_upload(std::string_view content_type, std::string_view body);
// The same into a given folder (created private when missing).
UploadReply handle_upload_into(const std::filesystem::path& folder, std::string_view content_type,
                               std::string_view body);

// The folder uploads are saved in, always ending "claude_uploads" and never
// a folder shared with other users: inside TMPDIR when set, else the
// system's per-user temporary folder, else a per-user folder "tivra-<uid>"
// under /tmp. The folders this creates are 0700; an existing one must be
// ours and not a symbolic link.
std::expected<std::filesystem::path, std::string> upload_folder();

std::string ext_of(std::string_view name);
std::string attachment_kind(std::string_view name);
tivra_base::Json attachment_meta(std::string_view saved_name, std::string_view saved_path,
                                 std::string_view uploaded_name, std::uint64_t bytes);
bool is_upload_path(std::string_view text);
std::string rewrite_upload_path_text(std::string_view text);

// The file part of a multipart body: the first part whose disposition
// names "file" and carries a quoted file name.
struct FilePart {
  std::string filename;
  std::string content;
};
std::optional<FilePart> find_file_part(std::string_view content_type, std::string_view body);

}  // namespace rpc_engine::uploads
