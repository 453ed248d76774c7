// Every wire record written to its exact text and read back.
#include <gtest/gtest.h>

#include "protocol/envelope.hpp"
#include "protocol/hello.hpp"
#include "protocol/sealed_payload.hpp"

namespace {

using protocol::GhOp;
using protocol::GhResult;
using protocol::SealedPayload;
using SP = protocol::SealedPayload;
using tivra_base::Json;

struct PayloadCase {
  const char* name;
  SealedPayload payload;
  const char* text;
};

TEST(WireRecords, EveryPayloadKindWritesItsExactTextAndReadsBack) {
  const PayloadCase cases[] = {
      {"pair-init", {SP::PairInit{"D", "P", "S", "N"}},
       R"({"type":"pair-init","desktop_pubkey":"D","phone_pubkey":"P","signature":"S","nonce":"N"})"},
      {"pair-ack with token", {SP::PairAck{"tok"}}, R"({"type":"pair-ack","upload_token":"tok"})"},
      {"pair-ack without token", {SP::PairAck{}}, R"({"type":"pair-ack"})"},
      {"chat-request", {SP::ChatRequest{"hi \"there\"\n"}}, R"({"type":"chat-request","text":"hi \"there\"\n"})"},
      {"chat-response", {SP::ChatResponse{"héllo"}}, R"({"type":"chat-response","text":"héllo"})"},
      {"gh set-pat", {SP::GhRequest{"r1", GhOp{GhOp::SetPat{"ghp_x"}}}},
       R"({"type":"gh-request","req_id":"r1","op":{"op":"set-pat","token":"ghp_x"}})"},
      {"gh clear-auth", {SP::GhRequest{"r2", GhOp{GhOp::ClearAuth{}}}},
       R"({"type":"gh-request","req_id":"r2","op":{"op":"clear-auth"}})"},
      {"gh auth-status", {SP::GhRequest{"r3", GhOp{GhOp::AuthStatus{}}}},
       R"({"type":"gh-request","req_id":"r3","op":{"op":"auth-status"}})"},
      {"gh list-repos", {SP::GhRequest{"r4", GhOp{GhOp::ListRepos{2}}}},
       R"({"type":"gh-request","req_id":"r4","op":{"op":"list-repos","page":2}})"},
      {"gh start-managed-install", {SP::GhRequest{"r5", GhOp{GhOp::StartManagedInstall{}}}},
       R"({"type":"gh-request","req_id":"r5","op":{"op":"start-managed-install"}})"},
      {"gh complete-managed-install", {SP::GhRequest{"r6", GhOp{GhOp::CompleteManagedInstall{"c", "s", 18446744073709551615ull}}}},
       R"({"type":"gh-request","req_id":"r6","op":{"op":"complete-managed-install","code":"c","state":"s","installation_id":18446744073709551615}})"},
      {"gh complete-managed-install unset id", {SP::GhRequest{"r7", GhOp{GhOp::CompleteManagedInstall{"c", "s", std::nullopt}}}},
       R"({"type":"gh-request","req_id":"r7","op":{"op":"complete-managed-install","code":"c","state":"s","installation_id":null}})"},
      {"gh deploy", {SP::GhRequest{"r8", GhOp{GhOp::Deploy{"/r", "origin", "main"}}}},
       R"({"type":"gh-request","req_id":"r8","op":{"op":"deploy","repo_root":"/r","remote":"origin","branch":"main"}})"},
      {"gh deploy root only", {SP::GhRequest{"r9", GhOp{GhOp::Deploy{"/r", std::nullopt, std::nullopt}}}},
       R"({"type":"gh-request","req_id":"r9","op":{"op":"deploy","repo_root":"/r","remote":null,"branch":null}})"},
      {"gh-response ok", {SP::GhResponse{"r1", GhResult::ok(Json::parse(R"({"b":1,"a":[true]})"))}},
       R"({"type":"gh-response","req_id":"r1","result":{"status":"ok","data":{"b":1,"a":[true]}}})"},
      {"gh-response ok null", {SP::GhResponse{"r1", GhResult::ok(nullptr)}},
       R"({"type":"gh-response","req_id":"r1","result":{"status":"ok","data":null}})"},
      {"gh-response err", {SP::GhResponse{"r1", GhResult::err("nope")}},
       R"({"type":"gh-response","req_id":"r1","result":{"status":"err","message":"nope"}})"},
      {"set-mode", {SP::SetMode{"approval_mode", "standard"}},
       R"({"type":"set-mode","key":"approval_mode","value":"standard"})"},
      {"rpc-request", {SP::RpcRequest{"q1", "tmux.capture", Json::parse(R"({"window":"@1"})")}},
       R"({"type":"rpc-request","request_id":"q1","method":"tmux.capture","params":{"window":"@1"}})"},
      {"rpc-request null params", {SP::RpcRequest{"q1", "m", nullptr}},
       R"({"type":"rpc-request","request_id":"q1","method":"m","params":null})"},
      {"rpc-response result", {SP::RpcResponse{"q1", Json::parse("[1,2]"), std::nullopt}},
       R"({"type":"rpc-response","request_id":"q1","result":[1,2]})"},
      {"rpc-response error", {SP::RpcResponse{"q1", std::nullopt, "E_X"}},
       R"({"type":"rpc-response","request_id":"q1","error":"E_X"})"},
      {"rpc-response neither", {SP::RpcResponse{"q1", std::nullopt, std::nullopt}},
       R"({"type":"rpc-response","request_id":"q1"})"},
      {"xfer-begin", {SP::XferBegin{"x1", "rpc-response", 3, 70000, "ab", Json::parse(R"({"m":"k"})")}},
       R"({"type":"xfer-begin","xfer_id":"x1","kind":"rpc-response","total_chunks":3,"total_bytes":70000,"sha256":"ab","meta":{"m":"k"}})"},
      {"xfer-chunk", {SP::XferChunk{"x1", 0, 4294967295u, "QUJD"}},
       R"({"type":"xfer-chunk","xfer_id":"x1","index":0,"total":4294967295,"bytes":"QUJD"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.payload.to_json(), c.text);
    auto back = protocol::read_sealed_payload(c.text);
    ASSERT_TRUE(back.has_value()) << back.error().message();
    EXPECT_EQ(*back, c.payload);
    EXPECT_EQ(back->to_json(), c.text);
  }
}

TEST(WireRecords, RpcResponseWithNullResultIsWrittenAsNullButReadsAsUnset) {
  SealedPayload p{SP::RpcResponse{"q", Json(nullptr), std::nullopt}};
  EXPECT_EQ(p.to_json(), R"({"type":"rpc-response","request_id":"q","result":null})");
  auto back = protocol::read_sealed_payload(p.to_json());
  ASSERT_TRUE(back);
  EXPECT_FALSE(std::get<SP::RpcResponse>(back->kind).result.has_value());
}

TEST(WireRecords, EnvelopesWriteTheirKeysInOrder) {
  using protocol::Envelope;
  EXPECT_EQ(Envelope::create("K", "N", "C").to_json(),
            R"({"type":"envelope","to":"K","nonce_b64":"N","ciphertext_b64":"C"})");
  EXPECT_EQ(Envelope::new_reliable("K", "N", "C", "d-1-0").to_json(),
            R"({"type":"envelope","to":"K","nonce_b64":"N","ciphertext_b64":"C","mid":"d-1-0"})");
  Envelope pr = Envelope::pair_required("K");
  EXPECT_EQ(pr.ciphertext_b64.size(), 32u);
  EXPECT_EQ(pr.to_json(),
            R"({"type":"envelope","to":"K","nonce_b64":"","ciphertext_b64":"eyJ0eXBlIjoicGFpci1yZXF1aXJlZCJ9","unsealed":true})");
  Envelope full = Envelope::new_reliable("K", "N", "C", "m");
  full.unsealed = true;
  full.from = "F";
  EXPECT_EQ(full.to_json(),
            R"({"type":"envelope","to":"K","nonce_b64":"N","ciphertext_b64":"C","unsealed":true,"from":"F","mid":"m"})");
  for (const Envelope& e : {Envelope::create("K", "N", "C"), pr, full}) {
    auto back = protocol::read_envelope(e.to_json());
    ASSERT_TRUE(back) << back.error().message();
    EXPECT_EQ(*back, e);
  }
}

TEST(WireRecords, EnvelopeReaderDefaultsAndOptionals) {
  auto e = protocol::read_envelope(R"( {"ciphertext_b64":"C","to":"K","nonce_b64":"N","from":null,"mid":null,"x":[1,{"y":2}]} )");
  ASSERT_TRUE(e) << e.error().message();
  EXPECT_EQ(e->type, "envelope");
  EXPECT_FALSE(e->unsealed);
  EXPECT_FALSE(e->from);
  EXPECT_FALSE(e->mid);
  auto other = protocol::read_envelope(R"({"type":"whatever","to":"K","nonce_b64":"N","ciphertext_b64":"C"})");
  ASSERT_TRUE(other);
  EXPECT_EQ(other->type, "whatever");
}

TEST(WireRecords, HelloAndHelloAck) {
  protocol::Hello h{"PUB", "SIG", "ch/al\"lenge"};
  EXPECT_EQ(h.to_json(),
            R"({"type":"hello","pubkey_b64":"PUB","signed_challenge_b64":"SIG","challenge":"ch/al\"lenge"})");
  auto ack = protocol::read_hello_ack(R"({"pubkey_b64":"PUB","ok":true,"type":"hello-ack","extra":1})");
  ASSERT_TRUE(ack);
  EXPECT_EQ(*ack, (protocol::HelloAck{"hello-ack", true, "PUB"}));
  EXPECT_FALSE(protocol::read_hello_ack(R"({"type":"hello-ack","ok":true})"));
  EXPECT_FALSE(protocol::read_hello_ack(R"({"type":"hello-ack","ok":"true","pubkey_b64":"P"})"));
}

TEST(WireRecords, DebugTextWithholdsSecrets) {
  SealedPayload set_pat{SP::GhRequest{"r1", GhOp{GhOp::SetPat{"ghp_secret"}}}};
  EXPECT_EQ(set_pat.debug_text(), R"(GhRequest { req_id: "r1", op: SetPat { token: true } })");
  EXPECT_EQ(set_pat.debug_text().find("ghp_secret"), std::string::npos);
  EXPECT_EQ((SealedPayload{SP::PairInit{"D", "P", "S", "nonce-value"}}.debug_text()),
            R"(PairInit { desktop_pubkey: "D", phone_pubkey: "P", signature: "S", nonce: true })");
  EXPECT_EQ((SealedPayload{SP::PairAck{"tok"}}.debug_text()), "PairAck { upload_token: true }");
  EXPECT_EQ((SealedPayload{SP::PairAck{}}.debug_text()), "PairAck { upload_token: false }");
  EXPECT_EQ((SealedPayload{SP::XferChunk{"x", 1, 2, "QUJD"}}.debug_text()),
            R"(XferChunk { xfer_id: "x", index: 1, total: 2, bytes_len: 4 })");
  EXPECT_EQ((SealedPayload{SP::RpcRequest{"q", "m", Json::parse(R"({"a":1})")}}.debug_text()),
            R"(RpcRequest { request_id: "q", method: "m", params: {"a":1} })");
  EXPECT_EQ((SealedPayload{SP::GhRequest{"r", GhOp{GhOp::Deploy{"/r", std::nullopt, "b"}}}}.debug_text()),
            R"(GhRequest { req_id: "r", op: Deploy { repo_root: "/r", remote: None, branch: Some("b") } })");
}

}  // namespace
