// The login item on Linux is an XDG autostart entry that starts this very
// executable when the user's desktop session begins.
#include "platform/login_item.hpp"
#include "platform/program_path.hpp"

#include <unistd.h>

#include <filesystem>
#include <system_error>

#include "tivra_base/env.hpp"
#include "tivra_base/files.hpp"
#include "tivra_base/json.hpp"
#include "tivra_base/log.hpp"
#include "tivra_base/paths.hpp"

namespace platform {
namespace {

std::optional<std::filesystem::path> autostart_entry() {
  std::filesystem::path base;
  if (auto xdg = tivra_base::env_non_empty("XDG_CONFIG_HOME"); xdg && xdg->starts_with("/")) {
    base = *xdg;
  } else if (auto home = tivra_base::paths::home()) {
    base = *home / ".config";
  } else {
    return std::nullopt;
  }
  return base / "autostart" / "tivra-desktop.desktop";
}

// Quoted as the desktop-entry Exec key wants: inside double quotes, the
// characters " ` $ and \ are escaped with a backslash, and the backslash
// itself is escaped once more for the string type. % is doubled.
std::string exec_quoted(const std::string& path) {
  std::string q = "\"";
  for (char c : path) {
    if (c == '"' || c == '`' || c == '$') {
      q += "\\\\";
      q += c;
    } else if (c == '\\') {
      q += "\\\\\\\\";
    } else if (c == '%') {
      q += "%%";
    } else {
      q += c;
    }
  }
  return q + "\"";
}

std::unexpected<std::string> registration_failed(const std::string& detail) {
  std::string text = "Could not update the Login Item: " + detail;
  tivra_base::logf("[tivra] supervision: Login Item registration failed (non-fatal): {} [{}]", text, detail);
  return std::unexpected(std::move(text));
}

std::unexpected<std::string> removal_failed(const std::string& detail) {
  std::string text = "Could not update the Login Item: " + detail;
  tivra_base::logf("[tivra] supervision: Login Item removal failed (non-fatal): {} [{}]", text, detail);
  return std::unexpected(std::move(text));
}

}  // namespace

std::expected<void, std::string> register_login_item() { return register_login_item_for(installed_program_path()); }

std::expected<void, std::string> register_login_item_for(
    const std::expected<std::filesystem::path, std::string>& program) {
  auto entry = autostart_entry();
  if (!entry) return registration_failed("no HOME");
  // The installed path: an entry naming a program that is gone (or the
  // kernel's "… (deleted)" name of a replaced one) would start nothing.
  if (!program) return registration_failed(program.error());
  const std::filesystem::path& exe = *program;
  if (exe.string().find_first_of("\n\r") != std::string::npos) {
    tivra_base::logf(
        "[tivra] supervision: program path {} contains characters unsafe for an autostart entry \u2014 refusing to "
        "register Login Item",
        tivra_base::dump_compact(tivra_base::Json(exe.string())));
    return std::unexpected(std::string(
        "Tivra could not register itself to start automatically because its install path contains unusual "
        "characters. Move Tivra to /Applications and try again."));
  }
  std::string text =
      "[Desktop Entry]\n"
      "Type=Application\n"
      "Name=Tivra\n"
      "Exec=" + exec_quoted(exe.string()) + "\n"
      "X-GNOME-Autostart-enabled=true\n"
      "NoDisplay=true\n";
  if (auto made = tivra_base::create_dirs(entry->parent_path()); !made)
    return registration_failed(made.error().text);
  if (auto w = tivra_base::atomic_write_file(*entry, text, 0600); !w) return registration_failed(w.error().text);
  tivra_base::logf("[tivra] supervision: Login Item registered ({})", entry->string());
  return {};
}

std::expected<void, std::string> unregister_login_item() {
  auto entry = autostart_entry();
  if (!entry) return removal_failed("no HOME");
  if (::unlink(entry->c_str()) != 0 && errno != ENOENT) return removal_failed(tivra_base::errno_text(errno));
  tivra_base::log_line("[tivra] supervision: Login Item removed");
  return {};
}

}  // namespace platform
