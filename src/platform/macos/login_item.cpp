// The login item on macOS: System Events, driven by AppleScript.
#include "platform/login_item.hpp"

#include <sys/mount.h>

#include <algorithm>
#include <cctype>
#include <chrono>

#include "platform/relaunch.hpp"
#include "tivra_base/log.hpp"
#include "tivra_base/process.hpp"
#include "tivra_base/utf8.hpp"

namespace platform {
namespace {

const char* AUTOMATION_TEXT =
    "macOS blocked Tivra from managing Login Items. Open System Settings \u2192                  Privacy & "
    "Security \u2192 Automation and allow Tivra to control \u201cSystem                  Events\u201d, then "
    "toggle this again.";

struct Outcome {
  enum Kind { Success, Denied, Failed } kind;
  std::string detail;
};

Outcome run_osascript(const std::string& script) {
  tivra_base::ProcessSpec proc;
  proc.argv = {"/usr/bin/osascript", "-e", script};
  proc.deadline = std::chrono::seconds(120);
  auto r = tivra_base::run_process(proc);
  if (!r) return {Outcome::Failed, "spawn osascript: " + r.error().text};
  if (r->success()) return {Outcome::Success, ""};
  std::string err(tivra_base::utf8::trim(tivra_base::utf8::lossy_decode(r->err)));
  std::string lower = err;
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  if (err.find("-1743") != std::string::npos || lower.find("not authorized to send apple events") != std::string::npos ||
      lower.find("not allowed to send apple events") != std::string::npos ||
      lower.find("not permitted") != std::string::npos)
    return {Outcome::Denied, err};
  return {Outcome::Failed, err};
}

std::string user_text(const Outcome& o) {
  return o.kind == Outcome::Denied ? std::string(AUTOMATION_TEXT) : "Could not update the Login Item: " + o.detail;
}

}  // namespace

std::expected<void, std::string> register_login_item() {
  auto bundle = app_bundle_path();
  if (!bundle) {
    tivra_base::log_line("[tivra] supervision: not in an .app bundle \u2014 skipping Login Item registration");
    return {};
  }
  std::error_code ec;
  auto canonical = std::filesystem::canonical(*bundle, ec);
  std::string canon = ec ? bundle->string() : canonical.string();
  std::optional<std::string> refusal;
  if (canon.find("/AppTranslocation/") != std::string::npos) {
    refusal =
        "macOS is running Tivra from a temporary, read-only copy (App Translocation). Drag Tivra into your "
        "Applications folder and open it from there, so it can start automatically and stay reachable from your "
        "phone.";
  } else if (canon.starts_with("/Volumes/")) {
    struct statfs fs {};
    if (::statfs(canon.c_str(), &fs) == 0 && (fs.f_flags & MNT_RDONLY))
      refusal =
          "Tivra is running from a mounted disk image, not from your Mac. Drag Tivra into your Applications folder "
          "and open it from there, so it can start automatically and stay reachable from your phone.";
  }
  if (refusal) {
    tivra_base::logf("[tivra] supervision: refusing Login Item, bundle is in an ephemeral location ({}): {}",
                     bundle->string(), *refusal);
    return std::unexpected(*refusal);
  }
  std::string path = bundle->string();
  if (path.find_first_of("\"\\\n\r") != std::string::npos) {
    tivra_base::logf(
        "[tivra] supervision: bundle path {:?} contains characters unsafe for AppleScript \u2014 refusing to register "
        "Login Item",
        path);
    return std::unexpected(std::string(
        "Tivra could not register itself to start automatically because its install path contains unusual "
        "characters. Move Tivra to /Applications and try again."));
  }
  std::string script =
      "tell application \"System Events\"\n"
      "if login item \"Tivra\" exists then delete login item \"Tivra\"\n"
      "make login item at end with properties {name:\"Tivra\", path:\"" + path + "\", hidden:true}\n"
      "end tell";
  Outcome o = run_osascript(script);
  if (o.kind == Outcome::Success) {
    tivra_base::logf("[tivra] supervision: Login Item registered ({})", path);
    return {};
  }
  std::string text = user_text(o);
  tivra_base::logf("[tivra] supervision: Login Item registration failed (non-fatal): {} [{}]", text, o.detail);
  return std::unexpected(text);
}

std::expected<void, std::string> unregister_login_item() {
  Outcome o = run_osascript(
      "tell application \"System Events\"\n"
      "if login item \"Tivra\" exists then delete login item \"Tivra\"\n"
      "end tell");
  if (o.kind == Outcome::Success) {
    tivra_base::log_line("[tivra] supervision: Login Item removed");
    return {};
  }
  std::string text = user_text(o);
  tivra_base::logf("[tivra] supervision: Login Item removal failed (non-fatal): {} [{}]", text, o.detail);
  return std::unexpected(text);
}

}  // namespace platform
