#include "tivra_hook/fail_open.hpp"

#include <limits>
#include <system_error>

#include "tivra_base/env.hpp"
#include "tivra_base/files.hpp"
#include "tivra_base/json.hpp"
#include "tivra_base/log.hpp"
#include "tivra_hook/decision_log.hpp"
#include "tivra_hook/modes.hpp"

namespace tivra_ride1_hook {

namespace {

using tivra_base::Json;

std::optional<std::filesystem::path> claude_file(const char* name) {
  auto home = tivra_base::env_get("HOME");
  if (!home) return std::nullopt;
  return std::filesystem::path(*home) / ".claude" / name;
}

unsigned next_count(const std::optional<std::filesystem::path>& path) {
  if (!path) return 1;
  auto text = tivra_base::read_file(*path, 64 * 1024);
  if (!text) return 1;
  auto parsed = tivra_base::parse_json(*text);
  if (!parsed || !parsed->is_object()) return 1;
  auto it = parsed->find("count");
  if (it == parsed->end() || !it->is_number_integer()) return 1;
  if (it->is_number_unsigned()) {
    auto n = it->get<std::uint64_t>();
    return n >= std::numeric_limits<std::uint32_t>::max() ? std::numeric_limits<std::uint32_t>::max()
                                                           : static_cast<unsigned>(n) + 1;
  }
  auto n = it->get<std::int64_t>();
  return n < 0 ? 1 : (n >= std::numeric_limits<std::uint32_t>::max() ? std::numeric_limits<std::uint32_t>::max()
                                                                      : static_cast<unsigned>(n) + 1);
}

// Small state files are replaced whole (temp file, then rename), so two
// hooks failing at once can lose a count but never leave a broken file.
void replace_file(const std::filesystem::path& path, const std::string& text) {
  (void)tivra_base::create_dirs(path.parent_path());
  (void)tivra_base::atomic_write_file(path, text, 0600);
}

}  // namespace

std::optional<std::filesystem::path> fail_streak_path() { return claude_file("tivra_fail_open_streak.json"); }

void clear_fail_streak() {
  if (auto path = fail_streak_path()) {
    std::error_code ec;
    std::filesystem::remove(*path, ec);
  }
}

void flip_mode_to_standard() {
  auto path = modes::approval_mode_path();
  if (!path) return;
  (void)tivra_base::create_dirs(path->parent_path());
  if (modes::is_standard_mode()) return;
  if (auto written = modes::write_mode_file(*path, "standard"); !written)
    diag("C2: could not flip mode to standard (ignored): " + written.error());
}

void emit_fail_open_notice(const std::string& reason) {
  auto path = claude_file("tivra_fail_open_notice.json");
  if (!path) return;
  Json notice = Json::object();
  notice["ts"] = decision_log::now_unix();
  notice["reason"] = reason;
  notice["message"] =
      "The approval cards stopped responding, so I've switched us to standard mode \u2014 you'll approve anything "
      "risky by typing here instead of tapping a card. Nothing is locked. Tell me 'switch back' once cards are "
      "working.";
  if (std::filesystem::exists(path->parent_path())) (void)tivra_base::atomic_write_file(*path, tivra_base::dump_compact(notice), 0600);
  diag("FAIL-OPEN to standard (" + reason + ") \u2014 user notified; nothing locked.");
}

HookAnswer fail_open_to_standard(const std::string& reason) {
  if (CATASTROPHE_ACTIVE.load()) {
    diag("FIX-5: catastrophe in flight \u2014 REFUSING to fail open (" + reason +
         "); denying so the action stays blocked until explicitly approved.");
    return decide("deny",
                  "Tivra could not deliver the approval card for this CATASTROPHIC action. It can't be undone, so it "
                  "stays blocked \u2014 nothing ran. Approve it on your phone and re-run once cards are working.");
  }
  const auto path = fail_streak_path();
  const unsigned count = next_count(path);
  if (path) {
    Json body = Json::object();
    body["count"] = count;
    replace_file(*path, tivra_base::dump_compact(body));
  }
  if (count < kFailOpenThreshold) {
    diag("C2 transient blip (" + reason + "); streak=" + std::to_string(count) + "/" +
         std::to_string(kFailOpenThreshold) + " \u2014 deciding in terminal for this call, persistent mode UNCHANGED.");
    return decide("ask",
                  "Tivra couldn't reach the approval card just now \u2014 approve here in the terminal for this one. "
                  "Cards will be retried; nothing is locked.");
  }
  flip_mode_to_standard();
  emit_fail_open_notice(reason);
  return decide("ask",
                "Tivra's approval cards aren't responding, so we've switched to standard mode \u2014 approve here in "
                "the terminal. Nothing is locked; say 'switch back' once cards work.");
}

}  // namespace tivra_ride1_hook
