#include "tivra_reviewer_legs/ask_block.hpp"

#include <filesystem>

#include "tivra_base/env.hpp"
#include "tivra_base/files.hpp"
#include "tivra_base/json.hpp"
#include "tivra_base/secret_text.hpp"
#include "tivra_base/utf8.hpp"
#include "tivra_vocab/time.hpp"

namespace tivra_reviewer_legs::ask_block {

std::string redact(std::string_view text) { return tivra_base::scrub_secrets(text, "[REDACTED]"); }

void log_broken_hook(std::string_view tag, std::string_view detail) {
  auto home = tivra_base::env_get("HOME");
  if (!home) return;
  std::filesystem::path dir = std::filesystem::path(*home) / ".claude";
  (void)tivra_base::create_dirs(dir);
  std::string raw = redact(detail);
  raw = std::string(tivra_base::utf8::take_chars(raw, 2000));
  tivra_base::Json rec = tivra_base::Json::object();
  rec["ts"] = tivra_vocab::now_unix() > 0 ? tivra_vocab::now_unix() : 0.0;
  rec["context"] = "t4_" + std::string(tag);
  rec["raw"] = raw;
  // Error bodies of authenticated calls land here: keep the file private.
  (void)tivra_base::append_line(dir / "tivra-hooks-broken.log", tivra_base::dump_compact(rec), 0600, false);
}

}  // namespace tivra_reviewer_legs::ask_block
