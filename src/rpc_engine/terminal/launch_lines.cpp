#include "rpc_engine/terminal/launch_lines.hpp"

#include "runtime_env/search_path.hpp"
#include "tivra_base/env.hpp"
#include "tivra_base/utf8.hpp"

namespace rpc_engine::terminal {

std::string ride1_config_dir_env() {
  return "CLAUDE_CONFIG_DIR=" + tivra_base::utf8::lossy_decode(ride1_config_dir().string());
}

std::string single_quote(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') out += "'\\''";
    else out += c;
  }
  out += "'";
  return out;
}

std::string ride1_config_export_prefix() {
  return "export CLAUDE_CONFIG_DIR=" + single_quote(tivra_base::utf8::lossy_decode(ride1_config_dir().string())) +
         " && ";
}

std::optional<std::string> checked_resume_id(std::string_view id) {
  const std::string_view t = tivra_base::utf8::trim(id);
  if (t.size() < 8 || t.size() > 64) return std::nullopt;
  for (char c : t) {
    const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!hex && c != '-') return std::nullopt;
  }
  return std::string(t);
}

bool holds_control_character(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == 0x7f) return true;
    // U+0080 to U+009F are 0xC2 0x80 to 0xC2 0x9F in UTF-8.
    if (c == 0xc2 && i + 1 < text.size()) {
      const auto next = static_cast<unsigned char>(text[i + 1]);
      if (next >= 0x80 && next <= 0x9f) return true;
    }
  }
  return false;
}

std::string raw_claude_launch_cmd() {
  return std::string(kDefaultCd) + "; " + runtime_env::shell_path_export() + " && claude";
}

std::string restore_claude_launch_cmd(std::string_view folder, std::optional<std::string_view> resume_id, bool raw) {
  const std::string tiv = raw ? "" : "export TIVRA_TIV_TAB=1 && ";
  const std::string gated = ride1_config_export_prefix();
  const std::string path_export = runtime_env::shell_path_export();
  std::string line;
  if (!tivra_base::utf8::trim(folder).empty() && !holds_control_character(folder))
    line = "cd -- " + single_quote(folder) + " && " + path_export + " && " + tiv + gated + "claude";
  else
    line = std::string(kDefaultCd) + "; " + path_export + " && " + tiv + gated + "claude";
  // The trimmed id: white space, a line feed above all, must never reach
  // the terminal (a line feed would submit the line early).
  if (resume_id)
    if (auto id = checked_resume_id(*resume_id)) line += " --resume " + *id;
  return line;
}

}  // namespace rpc_engine::terminal
