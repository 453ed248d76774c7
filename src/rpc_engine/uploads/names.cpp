#include <array>

#include "rpc_engine/uploads/uploads.hpp"
#include "tivra_base/utf8.hpp"

namespace rpc_engine::uploads {

namespace {

constexpr std::array<std::string_view, 7> kImageExts = {".jpg", ".jpeg", ".png", ".gif", ".webp", ".heic", ".heif"};

}  // namespace

std::string ext_of(std::string_view name) {
  auto slash = name.rfind('/');
  std::string_view last = slash == std::string_view::npos ? name : name.substr(slash + 1);
  auto dot = last.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return "";
  return std::string(last.substr(dot));
}

std::string attachment_kind(std::string_view name) {
  std::string ext = tivra_base::utf8::ascii_lower(ext_of(name));
  for (auto image : kImageExts)
    if (ext == image) return "image";
  return "file";
}

tivra_base::Json attachment_meta(std::string_view saved_name, std::string_view saved_path,
                                 std::string_view uploaded_name, std::uint64_t bytes) {
  auto dot = saved_name.rfind('.');
  tivra_base::Json meta = tivra_base::Json::object();
  meta["id"] = std::string(dot == std::string_view::npos ? saved_name : saved_name.substr(0, dot));
  meta["kind"] = attachment_kind(saved_name);
  meta["filename"] = std::string(uploaded_name);
  meta["bytes"] = bytes;
  meta["path"] = std::string(saved_path);
  return meta;
}

bool is_upload_path(std::string_view text) {
  auto t = tivra_base::utf8::trim(text);
  if (t.empty() || t.front() != '/') return false;
  for (char32_t cp : tivra_base::utf8::to_code_points(t))
    if (tivra_base::utf8::is_whitespace(cp)) return false;
  constexpr std::string_view marker = "/claude_uploads/";
  auto at = t.find(marker);
  if (at == std::string_view::npos) return false;
  auto tail = t.substr(at + marker.size());
  if (tail.empty()) return false;
  for (char c : tail) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

std::string rewrite_upload_path_text(std::string_view text) {
  auto t = tivra_base::utf8::trim(text);
  if (!is_upload_path(t)) return std::string(text);
  return "[Vek sent " + std::string(attachment_kind(t) == "image" ? "an image" : "a file") + ": " + std::string(t) + "]";
}

}  // namespace rpc_engine::uploads
