#pragma once
// What a simulated phone asks of a running desktop through the test relay.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include <nlohmann/json.hpp>

#include "phone_sim.hpp"

namespace startup_test {

// One sealed request to the desktop with these keys; true once its sealed
// answer has come back and opened with the desktop's key.
inline bool sealed_request_answered(phone_sim::PhoneSim& phone, const std::string& desktop_box_public,
                                    const std::string& desktop_routing_key, const std::string& request_id) {
  using Json = nlohmann::json;
  Json request = {
      {"type", "rpc-request"}, {"request_id", request_id}, {"method", "settings.modes"}, {"params", Json::object()}};
  auto sealed = phone.seal_for(desktop_box_public, request.dump());
  if (!sealed) return false;
  Json envelope = {{"type", "envelope"},
                   {"to", desktop_routing_key},
                   {"nonce_b64", sealed->nonce_b64},
                   {"ciphertext_b64", sealed->ciphertext_b64}};
  if (!phone.send(envelope.dump())) return false;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < until) {
    auto frame = phone.next_frame(std::chrono::seconds(1));
    if (!frame) continue;
    Json e = Json::parse(*frame, nullptr, false);
    if (!e.is_object() || e.value("type", "") != "envelope" || e.value("unsealed", false)) continue;
    if (e.contains("mid"))
      (void)phone.send(
          Json{{"type", "relay-ack"}, {"to", desktop_routing_key}, {"mid", e["mid"]}, {"hop", "peer"}}.dump());
    auto plain = phone.open_from(desktop_box_public, e.value("nonce_b64", ""), e.value("ciphertext_b64", ""));
    EXPECT_TRUE(plain) << "sealed with keys other than the desktop's";
    if (!plain) return false;
    Json reply = Json::parse(*plain, nullptr, false);
    if (reply.value("type", "") == "rpc-response" && reply.value("request_id", "") == request_id)
      return reply.contains("result");
  }
  return false;
}

}  // namespace startup_test
