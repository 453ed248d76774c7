#include "upload_token/upload_token.hpp"

#include "keystore/backend.hpp"
#include "env_secrets/env_secrets.hpp"
#include "tivra_base/env.hpp"
#include "tivra_base/files.hpp"
#include "tivra_base/log.hpp"
#include "tivra_base/utf8.hpp"

namespace upload_token {

std::optional<std::string> resolve_upload_token() {
  if (auto env = tivra_base::env_get(env_secrets::UPLOAD_TOKEN.data())) {
    auto trimmed = tivra_base::utf8::trim(*env);
    if (!trimmed.empty()) {
      tivra_base::log_line("[tivra-token] upload_token resolved from env");
      return std::string(trimmed);
    }
  }
  if (auto file = tivra_base::read_file(keystore::backend::data_dir() / "upload-token", 64 * 1024);
      file && tivra_base::utf8::is_valid(*file)) {
    auto trimmed = tivra_base::utf8::trim(*file);
    if (!trimmed.empty()) {
      tivra_base::log_line("[tivra-token] upload_token resolved from file");
      return std::string(trimmed);
    }
  }
  tivra_base::log_line("[tivra-token] upload_token not configured (omitted from pair-ack)");
  return std::nullopt;
}

}  // namespace upload_token
