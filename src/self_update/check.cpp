#include <chrono>
#include <mutex>
#include <thread>

#include "net/http_client.hpp"
#include "self_update/self_update.hpp"
#include "supervision/uninstalled.hpp"
#include "tivra_base/guarded_thread.hpp"
#include "tivra_base/log.hpp"
#include "tivra_endpoints/endpoints.hpp"

namespace self_update {
namespace {

using tivra_base::Json;

std::mutex g_state_mutex;
UpdateCheckState g_state;

Json text_or_null(const std::optional<std::string>& v) { return v ? Json(*v) : Json(nullptr); }

std::uint64_t now_unix() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  if (since.count() < 0) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(since).count());
}

UpdateCheckState failed(std::uint64_t at, std::string reason) {
  UpdateCheckState s;
  s.last_check_at = at;
  s.last_status = "fail";
  s.reason = std::move(reason);
  return s;
}

std::string text_member(const Json& feed, const char* key, std::string fallback) {
  auto it = feed.find(key);
  if (it == feed.end()) return fallback;
  return it->get<std::string>();
}

}  // namespace

Json UpdateCheckState::to_json() const {
  Json j = Json::object();
  j["last_check_at"] = last_check_at ? Json(*last_check_at) : Json(nullptr);
  j["last_status"] = text_or_null(last_status);
  j["current_version"] = current_version;
  j["latest_version"] = text_or_null(latest_version);
  j["download_url"] = text_or_null(download_url);
  j["notes"] = text_or_null(notes);
  j["reason"] = text_or_null(reason);
  return j;
}

UpdateCheckState current_state() {
  std::lock_guard lock(g_state_mutex);
  return g_state;
}

void set_state(UpdateCheckState state) {
  std::lock_guard lock(g_state_mutex);
  g_state = std::move(state);
}

std::string feed_url() { return tivra_endpoints::update_feed_url(); }

UpdateCheckState check_once(const std::function<void(const Json&)>& emit) {
  const std::string url = feed_url();
  const std::uint64_t at = now_unix();
  net::HttpRequest request;
  request.url = url;
  request.user_agent = "tivra-desktop-updater";
  request.connect_timeout = std::chrono::seconds(10);
  request.total_timeout = std::chrono::seconds(30);
  request.body_cap = 1u << 20;

  UpdateCheckState out;
  auto response = net::perform(request);
  if (!response) {
    out = failed(at, "feed fetch failed: " + response.error().message());
  } else if (response->status < 200 || response->status > 299) {
    out = failed(at, "feed returned status " + std::to_string(response->status));
  } else if (response->body_truncated) {
    // A cut-off body would only fail as JSON, hiding what went wrong.
    out = failed(at, "feed body read failed: body larger than " + std::to_string(request.body_cap) + " bytes");
  } else {
    std::string version, channel, link, notes;
    std::string parse_error;
    try {
      const Json feed = Json::parse(response->body);
      if (!feed.is_object()) throw std::runtime_error("invalid type: expected struct UpdateFeed");
      if (!feed.contains("version")) throw std::runtime_error("missing field `version`");
      version = feed.at("version").get<std::string>();
      channel = text_member(feed, "channel", "stable");
      link = text_member(feed, "url", "");
      notes = text_member(feed, "notes", "");
    } catch (const std::exception& e) {
      parse_error = e.what();
    }
    if (!parse_error.empty()) {
      out = failed(at, "feed JSON parse failed: " + parse_error);
    } else {
      out.last_check_at = at;
      out.latest_version = version;
      if (channel != kChannel) {
        out.last_status = "skip";
        out.reason = "feed channel '" + channel + "' != build channel '" + std::string(kChannel) + "'";
      } else {
        const auto theirs = parse_version(version);
        const auto ours = parse_version(kCurrentVersion);
        const bool newer = theirs && ours && *theirs > *ours;
        out.last_status = newer ? "update_available" : "up_to_date";
        out.reason = "";
        if (newer) {
          // The link is opened for the user to fetch the new build: only
          // over https, whatever the feed says.
          if (link.empty() || tivra_endpoints::https_url(link))
            out.download_url = link;
          else
            out.reason = "feed download url refused: not an https address";
          out.notes = notes;
        }
      }
    }
  }
  set_state(out);
  if (out.last_status == "update_available" && emit) emit(current_state().to_json());
  return out;
}

void spawn_background_task(std::function<void(std::string_view, const Json&)> emit) {
  // Its own thread: the task never ends, and the window's pool waits for
  // its tasks on shutdown. Detached, since nothing may stop it early.
  tivra_base::start_detached_thread("tivra-self-upd", [emit = std::move(emit)] {
    const auto period = std::chrono::seconds(604'800);
    auto next = std::chrono::steady_clock::now();
    while (!supervision::uninstalled()) {
      const auto state = check_once([&](const Json& record) {
        if (emit) emit("tivra-update-available", record);
      });
      tivra_base::log_line("[tivra-self-update] check: " + state.last_status.value_or("?") +
                           (state.reason && !state.reason->empty() ? " (" + *state.reason + ")" : ""));
      next += period;
      std::this_thread::sleep_until(next);
    }
  });
}

}  // namespace self_update
