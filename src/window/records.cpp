#include "window/records.hpp"

namespace window {
namespace {

Json text_or_null(const std::optional<std::string>& v) { return v ? Json(*v) : Json(nullptr); }

}  // namespace

Json to_json(const ClaudeStatus& v) {
  Json j = Json::object();
  j["found"] = v.found;
  j["path"] = text_or_null(v.path);
  j["version"] = text_or_null(v.version);
  j["error"] = text_or_null(v.error);
  return j;
}

Json to_json(const TmuxStatus& v) {
  Json j = Json::object();
  j["ok"] = v.ok;
  j["path"] = text_or_null(v.path);
  j["version"] = text_or_null(v.version);
  j["managed"] = v.managed;
  j["detail"] = v.detail;
  return j;
}

Json to_json(const InstallResult& v) {
  Json j = Json::object();
  j["ok"] = v.ok;
  j["installed_path"] = text_or_null(v.installed_path);
  j["error"] = text_or_null(v.error);
  return j;
}

Json to_json(const VerifyResult& v) {
  Json j = Json::object();
  j["ok"] = v.ok;
  j["latency_ms"] = v.latency_ms;
  j["reply_excerpt"] = v.reply_excerpt;
  j["error"] = text_or_null(v.error);
  return j;
}

Json to_json(const SleepAdvice& v) {
  Json j = Json::object();
  j["ok"] = v.ok;
  j["detail"] = v.detail;
  return j;
}

Json to_json(const KeepAwakeSetting& v) {
  Json j = Json::object();
  j["keep_awake"] = v.keep_awake;
  return j;
}

Json to_json(const KeepAliveSetting& v) {
  Json j = Json::object();
  j["keep_alive"] = v.keep_alive;
  if (v.login_item_error) j["login_item_error"] = *v.login_item_error;
  return j;
}

Json to_json(const PairPayload& v) {
  Json j = Json::object();
  j["url"] = v.url;
  j["qr_png_b64"] = v.qr_png_b64;
  return j;
}

Json to_json(const PairStatus& v) {
  Json j = Json::object();
  j["paired"] = v.paired;
  j["peer_pubkey"] = text_or_null(v.peer_pubkey);
  j["desktop_pubkey"] = v.desktop_pubkey;
  j["desktop_routing_pubkey"] = v.desktop_routing_pubkey;
  j["relay_connected"] = v.relay_connected;
  j["relay_last_error"] = text_or_null(v.relay_last_error);
  j["relay_state"] = text_or_null(v.relay_state);
  j["relay_last_inbound_secs_ago"] =
      v.relay_last_inbound_secs_ago ? Json(*v.relay_last_inbound_secs_ago) : Json(nullptr);
  j["relay_reconnects"] = v.relay_reconnects;
  j["relay_rpcs_in"] = v.relay_rpcs_in;
  return j;
}

}  // namespace window
