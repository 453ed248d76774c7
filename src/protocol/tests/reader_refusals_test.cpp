// What the strict readers accept and what they refuse.
#include <gtest/gtest.h>

#include "protocol/envelope.hpp"
#include "protocol/sealed_payload.hpp"

namespace {

using SP = protocol::SealedPayload;

struct Refusal {
  const char* input;
  const char* error_part;
};

TEST(WireReaders, PayloadReaderRefusesMalformedInput) {
  const Refusal cases[] = {
      {"", "syntax error"},
      {"[1,2]", "expected a JSON object"},
      {"\"text\"", "expected a JSON object"},
      {R"({"type":"chat-request","text":"a"} x)", "syntax error"},
      {R"({"type":"chat-request","text":"a"}{})", "syntax error"},
      {R"({"type":"chat-request","text":"a")", "syntax error"},
      {R"({"text":"a"})", "missing field `type`"},
      {R"({"type":"pair-required"})", "unknown variant `pair-required`, expected one of `pair-init`, `pair-ack`"},
      {R"({"type":"Chat-Request","text":"a"})", "unknown variant `Chat-Request`"},
      {R"({"type":null,"text":"a"})", "invalid type: null, expected a string for `type`"},
      {R"({"type":"chat-request"})", "missing field `text`"},
      {R"({"type":"chat-request","text":null})", "invalid type: null"},
      {R"({"type":"chat-request","text":1})", "invalid type: integer `1`"},
      {R"({"type":"chat-request","text":"a","text":"a"})", "duplicate field `text`"},
      {R"({"type":"chat-request","type":"chat-request","text":"a"})", "duplicate field `type`"},
      {R"({"type":"pair-init","desktop_pubkey":"D"})", "missing field `phone_pubkey`"},
      {R"({"type":"pair-init","desktop_pubkey":"D","phone_pubkey":"P","nonce":null})", "invalid type: null"},
      {R"({"type":"gh-request","req_id":"r","op":{"page":1}})", "missing field `op`"},
      {R"({"type":"gh-request","req_id":"r","op":"list-repos"})", "expected an object for `op`"},
      {R"({"type":"gh-request","req_id":"r","op":{"op":"list-repos","page":-1}})", "invalid value: integer `-1`, expected u32"},
      {R"({"type":"gh-request","req_id":"r","op":{"op":"list-repos","page":4294967296}})", "expected u32"},
      {R"({"type":"gh-request","req_id":"r","op":{"op":"list-repos","page":2.5}})", "invalid type: floating point"},
      {R"({"type":"gh-request","req_id":"r","op":{"op":"list-repos","page":1e2}})", "invalid type: floating point"},
      {R"({"type":"gh-request","req_id":"r","op":{"op":"list-repos","page":1,"page":1}})", "duplicate field `page`"},
      {R"({"type":"gh-request","req_id":"r","op":{"op":"complete-managed-install","code":"c","state":"s","installation_id":18446744073709551616}})", "expected u64"},
      {R"({"type":"gh-request","req_id":"r","op":{"op":"frobnicate"}})", "unknown variant `frobnicate`, expected one of `set-pat`"},
      {R"({"type":"gh-response","req_id":"r","result":{"status":"ok"}})", "missing field `data`"},
      {R"({"type":"gh-response","req_id":"r","result":{"status":"fine","data":1}})", "unknown variant `fine`, expected one of `ok`, `err`"},
      {R"({"type":"xfer-begin","xfer_id":"x","kind":"k","total_chunks":true,"total_bytes":1,"sha256":"s"})", "invalid type: boolean `true`"},
      {R"({"type":"xfer-chunk","xfer_id":"x","index":0,"total":1})", "missing field `bytes`"},
      {"{\"type\":\"chat-request\",\"text\":\"\xff\"}", "syntax error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    auto r = protocol::read_sealed_payload(c.input);
    ASSERT_FALSE(r.has_value()) << r->to_json();
    EXPECT_NE(r.error().message().find(c.error_part), std::string::npos) << r.error().message();
  }
}

TEST(WireReaders, ErrorsNameThePosition) {
  auto r = protocol::read_sealed_payload(R"({"type":"chat-request","text":"a","text":"b"})");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "duplicate field `text` at byte 40");
}

TEST(WireReaders, PayloadReaderAcceptsWhatTheFormatAllows) {
  // Tag after the fields, unlisted keys (even repeated), white space around.
  auto late_tag = protocol::read_sealed_payload(" \n{\"text\":\"a\",\"x\":1,\"x\":{\"y\":[]},\"type\":\"chat-request\"}\t\r\n");
  ASSERT_TRUE(late_tag) << late_tag.error().message();
  EXPECT_EQ(late_tag->to_json(), R"({"type":"chat-request","text":"a"})");

  auto pair_init = protocol::read_sealed_payload(R"({"type":"pair-init","desktop_pubkey":"D","phone_pubkey":"P"})");
  ASSERT_TRUE(pair_init);
  EXPECT_EQ(std::get<SP::PairInit>(pair_init->kind), (SP::PairInit{"D", "P", "", ""}));

  auto clear = protocol::read_sealed_payload(R"({"type":"gh-request","req_id":"r","op":{"op":"clear-auth","token":5,"token":6}})");
  ASSERT_TRUE(clear) << clear.error().message();
  EXPECT_TRUE(std::holds_alternative<protocol::GhOp::ClearAuth>(std::get<SP::GhRequest>(clear->kind).op.kind));

  for (const char* page : {"0", "4294967295", "-0"}) {
    auto r = protocol::read_sealed_payload(
        std::string(R"({"type":"gh-request","req_id":"r","op":{"op":"list-repos","page":)") + page + "}}");
    EXPECT_TRUE(r) << page;
  }

  auto cmi = protocol::read_sealed_payload(R"({"type":"gh-request","req_id":"r","op":{"op":"complete-managed-install","code":"c","state":"s"}})");
  ASSERT_TRUE(cmi);
  EXPECT_EQ(cmi->to_json(), R"({"type":"gh-request","req_id":"r","op":{"op":"complete-managed-install","code":"c","state":"s","installation_id":null}})");

  auto rpc = protocol::read_sealed_payload(R"({"type":"rpc-request","request_id":"q","method":"m"})");
  ASSERT_TRUE(rpc);
  EXPECT_EQ(rpc->to_json(), R"({"type":"rpc-request","request_id":"q","method":"m","params":null})");

  auto pair_ack = protocol::read_sealed_payload(R"({"type":"pair-ack","upload_token":null})");
  ASSERT_TRUE(pair_ack);
  EXPECT_FALSE(std::get<SP::PairAck>(pair_ack->kind).upload_token);

  // Nested "any JSON" values keep their own key order.
  auto xfer = protocol::read_sealed_payload(R"({"type":"xfer-begin","xfer_id":"x","kind":"k","total_chunks":1,"total_bytes":2,"sha256":"s","meta":{"z":1,"a":2}})");
  ASSERT_TRUE(xfer);
  EXPECT_EQ(xfer->to_json(), R"({"type":"xfer-begin","xfer_id":"x","kind":"k","total_chunks":1,"total_bytes":2,"sha256":"s","meta":{"z":1,"a":2}})");
}

TEST(WireReaders, EnvelopeReaderRefusals) {
  const Refusal cases[] = {
      {R"({"to":"K","nonce_b64":"N"})", "missing field `ciphertext_b64`"},
      {R"({"to":"K","nonce_b64":"N","ciphertext_b64":"C","unsealed":null})", "invalid type: null"},
      {R"({"to":"K","nonce_b64":"N","ciphertext_b64":"C","unsealed":1})", "expected a boolean"},
      {R"({"to":null,"nonce_b64":"N","ciphertext_b64":"C"})", "invalid type: null"},
      {R"({"type":null,"to":"K","nonce_b64":"N","ciphertext_b64":"C"})", "invalid type: null"},
      {R"({"to":"K","to":"K","nonce_b64":"N","ciphertext_b64":"C"})", "duplicate field `to`"},
      {R"({"to":"K","nonce_b64":"N","ciphertext_b64":"C","mid":7})", "expected a string for `mid`"},
      {R"({"to":"K","nonce_b64":"N","ciphertext_b64":"C"}])", "syntax error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    auto r = protocol::read_envelope(c.input);
    ASSERT_FALSE(r.has_value());
    EXPECT_NE(r.error().message().find(c.error_part), std::string::npos) << r.error().message();
  }
}

TEST(WireReaders, DeepNestingIsRefusedNotRecursed) {
  std::string deep = R"({"type":"rpc-request","request_id":"q","method":"m","params":)";
  deep += std::string(100000, '[');
  deep += std::string(100000, ']');
  deep += "}";
  auto r = protocol::read_sealed_payload(deep);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().message().find("nesting deeper"), std::string::npos);
}

}  // namespace
