// launchd: the bridge's agent runs in the user's GUI domain, found by the
// numeric user id. Neither the uid lookup nor the bootout decides the
// uninstall step; they only leave a note.
#include "platform/bridge_agent.hpp"

#include <charconv>
#include <chrono>
#include <cstdint>
#include <expected>

#include "tivra_base/process.hpp"
#include "tivra_base/utf8.hpp"

namespace platform {
namespace {

using namespace std::chrono_literals;

std::expected<std::uint32_t, std::string> user_id() {
  tivra_base::ProcessSpec proc;
  proc.argv = {"id", "-u"};
  proc.deadline = 4s;
  proc.stdout_cap = 4096;
  proc.stderr_cap = 4096;
  auto ran = tivra_base::run_process(proc);
  if (!ran) return std::unexpected("spawn `id -u`: " + ran.error().message());
  if (!ran->success()) return std::unexpected("`id -u` exited " + ran->status_text());
  std::string text(tivra_base::utf8::trim(tivra_base::utf8::lossy_decode(ran->out)));
  std::uint32_t uid = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), uid);
  if (text.empty() || ec != std::errc{} || end != text.data() + text.size())
    return std::unexpected("parse uid: invalid digit found in string");
  return uid;
}

}  // namespace

std::string bootout_bridge_agent(const std::string& label, const std::filesystem::path& plist) {
  auto uid = user_id();
  if (!uid) return "could not resolve uid for bootout (continuing): " + uid.error();
  tivra_base::ProcessSpec proc;
  proc.argv = {"launchctl", "bootout", "gui/" + std::to_string(*uid), plist.string()};
  proc.deadline = 10s;
  proc.stdout_cap = 64 * 1024;
  proc.stderr_cap = 64 * 1024;
  auto ran = tivra_base::run_process(proc);
  if (!ran) return "launchctl bootout error (continuing): " + ran.error().message();
  if (ran->success()) return "booted out gui/" + std::to_string(*uid) + "/" + label;
  return label + " was not loaded (bootout no-op)";
}

std::string keychain_items_note() {
  return "the connectors' keychain items (provider API keys, Slack app credentials; account \u201ctivra\u201d) are "
         "kept in the login keychain \u2014 delete them in Keychain Access if you want them gone";
}

}  // namespace platform
