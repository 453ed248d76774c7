#include "pairing/imessage.hpp"

#include <chrono>

#include "tivra_base/log.hpp"
#include "tivra_base/process.hpp"
#include "tivra_base/utf8.hpp"

namespace pairing {
namespace {

constexpr std::string_view kScript =
    "on run argv\n"
    "    set h to item 1 of argv\n"
    "    set u to item 2 of argv\n"
    "    tell application \"Messages\"\n"
    "        set targetService to 1st service whose service type = iMessage\n"
    "        set targetBuddy to buddy h of targetService\n"
    "        send u to targetBuddy\n"
    "    end tell\n"
    "end run";

constexpr std::chrono::seconds kDefaultsDeadline{15};
// Messages may ask the user for permission first.
constexpr std::chrono::seconds kOsascriptDeadline{120};

}  // namespace

std::string_view imessage_script() { return kScript; }

std::optional<std::string> parse_icloud_handle(std::string_view output) {
  constexpr std::string_view prefix = "AccountID = ";
  while (!output.empty()) {
    auto end = output.find('\n');
    std::string_view line = output.substr(0, end);
    output = end == std::string_view::npos ? std::string_view() : output.substr(end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    line = tivra_base::utf8::trim(line);
    if (!line.starts_with(prefix)) continue;
    std::string_view rest = line.substr(prefix.size());
    while (!rest.empty() && rest.back() == ';') rest.remove_suffix(1);
    rest = tivra_base::utf8::trim(rest);
    while (!rest.empty() && rest.front() == '"') rest.remove_prefix(1);
    while (!rest.empty() && rest.back() == '"') rest.remove_suffix(1);
    if (!rest.empty()) return std::string(rest);
  }
  return std::nullopt;
}

std::optional<std::string> resolve_icloud_handle(const std::optional<platform::MessagesPrograms>& programs) {
  if (!programs) return std::nullopt;
  tivra_base::ProcessSpec proc;
  proc.argv = {programs->defaults.string(), "read", "MobileMeAccounts", "Accounts"};
  proc.deadline = kDefaultsDeadline;
  auto ran = tivra_base::run_process(proc);
  if (!ran || !ran->success()) return std::nullopt;
  return parse_icloud_handle(tivra_base::utf8::lossy_decode(ran->out));
}

std::expected<void, std::string> send_imessage_pair_link(std::string_view url,
                                                         const std::optional<platform::MessagesPrograms>& programs) {
  auto handle = resolve_icloud_handle(programs);
  if (!handle) return std::unexpected(std::string(kNoICloudText));
  tivra_base::ProcessSpec proc;
  proc.argv = {programs->osascript.string(), "-e", std::string(kScript), "--", *handle, std::string(url)};
  proc.deadline = kOsascriptDeadline;
  auto ran = tivra_base::run_process(proc);
  if (!ran) return std::unexpected("osascript io: " + ran.error().message());
  if (ran->success()) return {};
  std::string err(tivra_base::utf8::trim(tivra_base::utf8::lossy_decode(ran->err)));
  if (ran->timed_out && err.empty()) err = "timed out";
  tivra_base::logf("[tivra] send_imessage_pair_link osascript failed: {}", err);
  if (err.find("-1743") != std::string::npos) return std::unexpected(std::string(kMessagesDeniedText));
  return std::unexpected(std::string(kMessagesFailedText));
}

}  // namespace pairing
