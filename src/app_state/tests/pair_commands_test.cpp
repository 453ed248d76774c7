// The window's pairing commands.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "app_state/pair_commands.hpp"
#include "app_state/push_target.hpp"
#include "pair_store/database.hpp"
#include "messaging_harness.hpp"
#include "pairing/imessage.hpp"
#include "pairing/pair_link.hpp"
#include "tivra_base/encoding.hpp"

namespace messaging_test {
namespace {

using Json = tivra_base::Json;

class PairCommands : public Messaging {};

TEST_F(PairCommands, PairPayloadCarriesTheLinkAndItsQrAndReplacesThePendingPairing) {
  auto first = app_state::get_pair_payload(*state_);
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(first->begin().key(), "url");
  const std::string url = (*first)["url"];
  EXPECT_TRUE(url.starts_with("tivra://pair?desktop="));
  EXPECT_TRUE(url.ends_with("&relay_only=1"));
  auto png = tivra_base::base64_decode((*first)["qr_png_b64"].get<std::string>());
  ASSERT_TRUE(png);
  EXPECT_EQ(png->substr(1, 3), "PNG");
  EXPECT_EQ(state_->pair_session.get()->url, url);

  auto second = app_state::get_pair_payload(*state_);
  EXPECT_NE((*second)["url"], url);
  EXPECT_EQ(state_->pair_session.get()->url, (*second)["url"]);
}

TEST_F(PairCommands, StatusResetAndDevPeer) {
  auto status = app_state::pair_status(*state_);
  ASSERT_TRUE(status);
  EXPECT_EQ(status->dump(), Json({{"paired", false},
                                  {"peer_pubkey", nullptr},
                                  {"desktop_pubkey", state_->keypair.public_b64},
                                  {"desktop_routing_pubkey", state_->keypair.ed25519_public_b64},
                                  {"relay_connected", false},
                                  {"relay_last_error", nullptr},
                                  {"relay_state", "reconnecting"},
                                  {"relay_last_inbound_secs_ago", nullptr},
                                  {"relay_reconnects", 0},
                                  {"relay_rpcs_in", 0}})
                                .dump());
  (void)state_->relay_handle.take();
  status = app_state::pair_status(*state_);
  EXPECT_EQ((*status)["relay_state"], nullptr) << "no handle: the relay fields are empty";

  ASSERT_TRUE(app_state::dev_set_peer("anything", true));
  status = app_state::pair_status(*state_);
  EXPECT_EQ((*status)["paired"], true);
  EXPECT_EQ((*status)["peer_pubkey"], "anything");
  auto routing = app_state::current_pair_routing(*state_);
  ASSERT_FALSE(routing);
  EXPECT_EQ(routing.error(), "no phone paired yet — scan the QR first");

  ASSERT_TRUE(app_state::get_pair_payload(*state_));
  EXPECT_EQ(app_state::reset_pairing(*state_), Json(nullptr));
  EXPECT_FALSE(state_->pair_session.get());
  EXPECT_EQ((*app_state::pair_status(*state_))["paired"], false);
  EXPECT_TRUE(app_state::reset_pairing(*state_)) << "twice in a row";

  pair_phone();
  routing = app_state::current_pair_routing(*state_);
  ASSERT_TRUE(routing);
  EXPECT_EQ(routing->first, phone_routing_);
  EXPECT_EQ(routing->second, state_->keypair.ed25519_public_b64);
}

TEST_F(PairCommands, DevSetPeerIsRefusedOutsideDevelopmentBuilds) {
  auto refused = app_state::dev_set_peer("anything", false);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), app_state::kDevSetPeerRefused);
  EXPECT_FALSE(keystore::load_peer()->peer_pubkey_b64);
}

TEST_F(PairCommands, DeployDecisionIdsAndPushTargets) {
  const std::string a = app_state::deploy_decision_id(push_approval::PushVerdict::Changes);
  const std::string b = app_state::deploy_decision_id(push_approval::PushVerdict::Approve);
  EXPECT_TRUE(a.starts_with("deploy-changes-"));
  EXPECT_TRUE(b.starts_with("deploy-approve-"));
  auto seq = [](const std::string& id) { return std::stoull(id.substr(id.rfind('-') + 1)); };
  EXPECT_EQ(seq(b), seq(a) + 1);
  // No paired phone and no user id: nothing to push to.
  EXPECT_FALSE(app_state::fire_approval_push(app_state::current_push_target(*state_), push_approval::PushVerdict::Block,
                                             "deploy", {}, {}));
}

// Cards go to the phone paired now, under the owner id its own pair
// stored: never to the owner of a pairing since undone, however recently
// that one wrote its id.
TEST_F(PairCommands, PushTargetIsThePhonePairedNow) {
  auto& db = *state_->pair_store;
  const std::string desktop = state_->keypair.ed25519_public_b64;
  const std::string old_phone = "old-phone-routing-key-BBBBBBBBBBBBBBBBBBBBBBBBBB=";
  ASSERT_TRUE(keystore::save_peer({phone_.public_b64, old_phone}));
  ASSERT_TRUE(db.set_setting(pair_store::pair_id_for(old_phone, desktop), "owner_user_id", "old-owner"));
  auto target = app_state::current_push_target(*state_);
  EXPECT_EQ(target.user_id, "old-owner");
  EXPECT_EQ(target.routing_key, old_phone);

  ASSERT_TRUE(app_state::reset_pairing(*state_));
  target = app_state::current_push_target(*state_);
  EXPECT_FALSE(target.exists()) << target.user_id;
  EXPECT_FALSE(app_state::fire_approval_push(app_state::current_push_target(*state_), push_approval::PushVerdict::Block,
                                             "deploy", {}, {}));

  // A new phone that has not told its owner id yet: its routing key alone.
  pair_phone();
  target = app_state::current_push_target(*state_);
  EXPECT_EQ(target.user_id, "");
  EXPECT_EQ(target.routing_key, phone_routing_);
  ASSERT_TRUE(db.set_setting(pair_store::pair_id_for(phone_routing_, desktop), "owner_user_id", "new-owner"));
  EXPECT_EQ(app_state::current_push_target(*state_).user_id, "new-owner");

  // A phone record without a routing key names no pair.
  ASSERT_TRUE(app_state::dev_set_peer("anything", true));
  EXPECT_FALSE(app_state::current_push_target(*state_).exists());
}

// The Messages road, with fake `defaults` and `osascript` programs.
class IMessage : public Messaging {
 protected:
  platform::MessagesPrograms fake(const std::string& defaults_body, const std::string& osascript_body) {
    auto write = [&](const char* name, const std::string& body) {
      fs::path p = home_ / name;
      std::ofstream(p) << "#!/bin/sh\n" << body << "\n";
      ::chmod(p.c_str(), 0755);
      return p;
    };
    return {write("defaults", defaults_body), write("osascript", osascript_body)};
  }
};

TEST_F(IMessage, HandleParsing) {
  EXPECT_EQ(pairing::parse_icloud_handle("(\n  {\n    AccountID = \"me@icloud.com\";\n  }\n)\n"), "me@icloud.com");
  EXPECT_EQ(pairing::parse_icloud_handle("AccountID = ;\r\nAccountID = x@y;;\r\n"), "x@y");
  EXPECT_EQ(pairing::parse_icloud_handle("Other = 1\n"), std::nullopt);
  EXPECT_EQ(pairing::imessage_script().size(), 273u);
}

TEST_F(IMessage, SendsTheLinkToTheICloudHandleAndMapsFailures) {
  const fs::path args = home_ / "osascript-args";
  auto ok = fake(R"(echo '    AccountID = "me@icloud.com";')",
                 "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > " + args.string());
  ASSERT_TRUE(pairing::send_imessage_pair_link("tivra://pair?x=1", ok));
  std::ifstream in(args);
  std::vector<std::string> lines;
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  ASSERT_GE(lines.size(), 4u);
  EXPECT_EQ(lines[0], "-e");
  EXPECT_EQ(lines[lines.size() - 3], "--");
  EXPECT_EQ(lines[lines.size() - 2], "me@icloud.com");
  EXPECT_EQ(lines.back(), "tivra://pair?x=1");

  struct Case {
    std::string defaults, osascript, error;
  };
  const Case cases[] = {
      {"exit 1", "exit 0", std::string(pairing::kNoICloudText)},
      {"echo nothing", "exit 0", std::string(pairing::kNoICloudText)},
      {R"(echo 'AccountID = "a@b";')", "echo 'execution error: Not authorized (-1743)' >&2; exit 1",
       std::string(pairing::kMessagesDeniedText)},
      {R"(echo 'AccountID = "a@b";')", "echo 'other failure' >&2; exit 1", std::string(pairing::kMessagesFailedText)},
  };
  for (const Case& c : cases) {
    testing::internal::CaptureStderr();
    auto sent = pairing::send_imessage_pair_link("u", fake(c.defaults, c.osascript));
    auto log = testing::internal::GetCapturedStderr();
    ASSERT_FALSE(sent);
    EXPECT_EQ(sent.error(), c.error);
    if (c.error != pairing::kNoICloudText) {
      EXPECT_NE(log.find("[tivra] send_imessage_pair_link osascript failed: "), std::string::npos);
    }
  }
#ifndef __APPLE__
  auto here = app_state::send_imessage_pair_link("u");
  ASSERT_FALSE(here);
  EXPECT_EQ(here.error(), pairing::kNoICloudText) << "no Messages app on this system";
#endif
}

}  // namespace
}  // namespace messaging_test
