// The sealed road of a phone request: checks, opening, de-duplication,
// acknowledgement and routing to the workers.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>

#include <sqlite3.h>

#include "app_state/paths.hpp"
#include "app_state/relay_config.hpp"
#include "app_state/relay_send.hpp"
#include "app_state/reply_permits.hpp"
#include "crypto/base64.hpp"
#include "messaging_harness.hpp"
#include "mid_dedup/mid_dedup.hpp"
#include "outbound_resend/outbound_resend.hpp"
#include "pair_store/database.hpp"
#include "tivra_base/encoding.hpp"
#include "tivra_base/files.hpp"
#include "tivra_base/log_text.hpp"
#include "xfer/codec.hpp"
#include "xfer/reassembler.hpp"

namespace messaging_test {
namespace {

using P = protocol::SealedPayload;
using Json = tivra_base::Json;
using RpcResult = app_state::RequestServices::RpcResult;

class Sealed : public Messaging {
 protected:
  void SetUp() override {
    Messaging::SetUp();
    pair_phone();
    // A test router: "echo" answers its parameters, "big" a large capture.
    services_->dispatch = [this](app_state::AppState&, std::string method, std::string pair_id,
                                 Json params) -> asio::awaitable<RpcResult> {
      ++dispatched_;
      last_pair_id_ = pair_id;
      if (method == "echo") co_return params;
      if (method == "big") co_return Json{{"content", big_}};
      co_return std::unexpected(rpc_engine::RpcError::method_not_supported(method));
    };
  }
  P::RpcResponse only_response() {
    auto out = sent();
    EXPECT_EQ(out.size(), 1u);
    if (out.empty()) return {};
    auto payload = open(out[0]);
    EXPECT_TRUE(std::holds_alternative<P::RpcResponse>(payload.kind));
    return std::holds_alternative<P::RpcResponse>(payload.kind) ? std::get<P::RpcResponse>(payload.kind)
                                                                 : P::RpcResponse{};
  }

  int dispatched_ = 0;
  std::string last_pair_id_;
  std::string big_;
};

TEST_F(Sealed, RpcRequestReachesTheRouterAndItsResponseComesBackSealedOnce) {
  deliver(sealed(rpc("req-1", "echo", Json{{"a", 1}})));
  auto out = sent();
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].to, phone_routing_);
  EXPECT_FALSE(out[0].mid) << "a plain reply is sent once";
  auto payload = open(out[0]);
  auto& r = std::get<P::RpcResponse>(payload.kind);
  EXPECT_EQ(r.request_id, "req-1");
  EXPECT_EQ(r.result, (Json{{"a", 1}}));
  EXPECT_FALSE(r.error);
  EXPECT_EQ(last_pair_id_, pair_store::pair_id_for(phone_routing_, state_->keypair.ed25519_public_b64));
  EXPECT_EQ(state_->outbound_resend->size(), 0u);
}

TEST_F(Sealed, UnknownMethodAndUnservedRoutesAnswerMethodNotSupported) {
  for (std::string method : {"nope.method", "terminal.toDoc", "connector."}) {
    SCOPED_TRACE(method);
    auto log = deliver(sealed(rpc("req", method)));
    auto r = only_response();
    EXPECT_EQ(r.error, "E_RPC_METHOD_NOT_SUPPORTED:" + method);
    EXPECT_FALSE(r.result);
    EXPECT_NE(log.find("[tivra-relay] rpc-request request_id=req " + method + " -> err"), std::string::npos) << log;
  }
  EXPECT_EQ(dispatched_, 1) << "only the unknown method reaches the router";
}

// A phone's text reaches the trace log cut to a few hundred characters
// with a mark, and a character viewers take as a line break stays inside
// its line; the reply still carries the request id whole.
TEST_F(Sealed, PhoneTextInLogLinesIsCutAndKeptOnItsLine) {
  const std::string id(60000, 'i');
  const std::string method = "tmux.list\u2028[tivra-relay] pair-init: forged" + std::string(400, 'm');
  auto log = deliver(sealed(rpc(id, method)));
  EXPECT_EQ(only_response().request_id, id);
  EXPECT_EQ(log.find(std::string(257, 'i')), std::string::npos);
  EXPECT_NE(log.find("rpc-request request_id=" + std::string(256, 'i') + "\u2026[+59744 bytes] tmux.list\\u2028"),
            std::string::npos);
  EXPECT_EQ(log.find("\u2028"), std::string::npos) << "escaped, never written as it came";
  EXPECT_NE(log.find("m\u2026[+"), std::string::npos) << "the method is cut too";
  EXPECT_EQ(log.find(std::string(257, 'm')), std::string::npos);
}

TEST_F(Sealed, BadPayloadShapeAnswersParseFailedWithoutAnAck) {
  auto log = deliver(sealed_text(R"({"type":"rpc-request","request_id":"r-9","method":5})", "mid-1"));
  EXPECT_NE(log.find("E_PAYLOAD_PARSE_FAILED type=rpc-request request_id=r-9"), std::string::npos) << log;
  auto r = only_response();
  EXPECT_EQ(r.request_id, "r-9");
  EXPECT_EQ(r.error, "E_PAYLOAD_PARSE_FAILED");
  EXPECT_TRUE(raw().empty()) << "an unreadable payload is not acknowledged";

  // Another type, an empty request id, or no JSON at all: nothing is answered.
  for (std::string text : {R"({"type":"chat-request","request_id":"r"})", R"({"type":"rpc-request","request_id":""})",
                           "not json"}) {
    log = deliver(sealed_text(text, "mid-2"));
    EXPECT_TRUE(sent().empty()) << text;
    EXPECT_TRUE(raw().empty());
  }
  EXPECT_NE(log.find("E_PLAINTEXT_NOT_JSON plaintext_len=8 payload_err="), std::string::npos) << log;
  EXPECT_EQ(dispatched_, 0);
}

TEST_F(Sealed, DuplicateIsAcknowledgedAgainButNotRunAgain) {
  auto envelope = sealed(rpc("req-1", "echo"), "m-0001");
  deliver(envelope);
  auto acks = raw();
  ASSERT_EQ(acks.size(), 1u);
  EXPECT_EQ(acks[0], R"({"type":"relay-ack","to":")" + phone_routing_ + R"(","mid":"m-0001","hop":"peer"})");
  EXPECT_EQ(sent().size(), 1u);

  auto log = deliver(envelope);
  EXPECT_EQ(raw().size(), 1u) << "re-acknowledged";
  EXPECT_TRUE(sent().empty());
  EXPECT_EQ(dispatched_, 1);
  EXPECT_NE(log.find("re-acked, not dispatched"), std::string::npos) << log;
  // The same message sealed anew (another nonce) is known by its id.
  log = deliver(sealed(rpc("req-1", "echo"), "m-0001"));
  EXPECT_EQ(raw().size(), 1u) << "re-acknowledged";
  EXPECT_TRUE(sent().empty());
  EXPECT_EQ(dispatched_, 1);
  EXPECT_NE(log.find("inbound duplicate suppressed"), std::string::npos) << log;

  // A mid above 64 bytes is neither acknowledged nor remembered.
  deliver(sealed(rpc("req-2", "echo"), std::string(65, 'm')));
  deliver(sealed(rpc("req-3", "echo"), std::string(65, 'm')));
  EXPECT_TRUE(raw().empty());
  EXPECT_EQ(dispatched_, 3);
}

// A relay that keeps copies of ciphertext cannot make a request run again:
// not without a message id, not once the id has left the recent window,
// and not after the desktop restarts.
TEST_F(Sealed, ReplayedEnvelopesAreNeverRunTwice) {
  auto without_mid = sealed(rpc("r-a", "echo"));
  auto with_mid = sealed(rpc("r-b", "echo"), "replay-mid");
  deliver(without_mid);
  deliver(with_mid);
  EXPECT_EQ(sent().size(), 2u);
  EXPECT_EQ(raw().size(), 1u);
  EXPECT_EQ(dispatched_, 2);

  auto log = deliver(without_mid);
  EXPECT_NE(log.find("[tivra-relay] drop sealed envelope: replay (nonce already opened) peer=" +
                     phone_routing_.substr(0, 8)),
            std::string::npos)
      << log;
  EXPECT_TRUE(raw().empty());

  // While its message id is in the recent window the copy is surely one of
  // a message handled: acknowledged again, as a resend is.
  log = deliver(with_mid);
  EXPECT_NE(log.find("replay (nonce already opened)"), std::string::npos) << log;
  EXPECT_EQ(raw().size(), 1u);
  EXPECT_TRUE(sent().empty());

  // 600 newer message ids push the old one out of the de-duplication
  // window: the nonce alone cannot tell it from a new message, so it is
  // neither run nor acknowledged.
  for (int i = 0; i < 600; ++i) state_->mid_dedup->check_and_record(phone_routing_, "newer-" + std::to_string(i));
  log = deliver(with_mid);
  EXPECT_NE(log.find("replay (nonce already opened)"), std::string::npos) << log;
  EXPECT_TRUE(raw().empty());
  EXPECT_TRUE(sent().empty());

  // A replay that does not even parse gets no parse-failure answer again.
  auto unreadable = sealed_text(R"({"type":"rpc-request","request_id":"r-c","method":5})");
  deliver(unreadable);
  EXPECT_EQ(sent().size(), 1u);
  deliver(unreadable);
  EXPECT_TRUE(sent().empty());

  // The same HOME after a restart still knows the nonces.
  handler_.reset();
  state_.reset();
  auto rebuilt = app_state::AppState::build();
  ASSERT_TRUE(rebuilt) << rebuilt.error();
  state_ = *rebuilt;
  state_->relay_handle.set(std::make_shared<relay::RelayHandle>(link_));
  make_handler();
  deliver(without_mid);
  deliver(with_mid);
  EXPECT_TRUE(sent().empty());
  EXPECT_EQ(dispatched_, 2);

  // A fresh envelope still goes through.
  deliver(sealed(rpc("r-d", "echo")));
  EXPECT_EQ(sent().size(), 1u);
  EXPECT_EQ(dispatched_, 3);
}

// The replay record can take a new envelope for an opened one. Such an
// envelope is not run, and not acknowledged either, so the phone still
// knows its message did not arrive; a copy of a message already handled
// is acknowledged again. Here every block of the record reads as damaged
// (full), so the record takes every nonce for an opened one.
TEST_F(Sealed, AnEnvelopeTheReplayRecordMistakesForACopyIsNeitherRunNorAcknowledged) {
  auto handled = sealed(rpc("r-1", "echo"), "handled-mid");
  deliver(handled);
  ASSERT_EQ(raw().size(), 1u);
  ASSERT_EQ(sent().size(), 1u);
  {
    sqlite3* raw_db = nullptr;
    ASSERT_EQ(sqlite3_open((app_state::data_dir_for_db() / "sessions.db").c_str(), &raw_db), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(raw_db,
                           "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 131071) "
                           "INSERT OR REPLACE INTO seen_envelope_nonce_blocks (block, bits) SELECT i, x'00' FROM n",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(raw_db);
  }

  auto fresh = sealed(rpc("r-2", "echo"), "fresh-mid");
  auto log = deliver(fresh);
  EXPECT_NE(log.find("replay (nonce already opened)"), std::string::npos) << log;
  EXPECT_NE(log.find("not acknowledged"), std::string::npos) << log;
  EXPECT_TRUE(raw().empty()) << "acknowledged, the phone would take it as delivered";
  EXPECT_TRUE(sent().empty());
  EXPECT_EQ(dispatched_, 1);
  // Its message id was not taken for handled: a resend of it is not
  // acknowledged either.
  deliver(fresh);
  EXPECT_TRUE(raw().empty());

  // The phone's own resend of the message handled before.
  deliver(handled);
  auto acks = raw();
  ASSERT_EQ(acks.size(), 1u);
  EXPECT_NE(acks[0].find(R"("mid":"handled-mid")"), std::string::npos);
  EXPECT_TRUE(sent().empty());
  EXPECT_EQ(dispatched_, 1);
}

// Every tampered envelope is refused with its log line, and nothing of it
// is acknowledged, routed or answered.
TEST_F(Sealed, TamperTable) {
  const auto other_phone = crypto::KeyPair::generate();
  auto good = [&] { return sealed(rpc("t", "echo"), "tamper-mid"); };
  auto flip = [](std::string b64) {
    auto bytes = *tivra_base::base64_decode(b64);
    bytes[bytes.size() / 2] ^= 0x01;
    return tivra_base::base64_encode(bytes);
  };
  struct Case {
    const char* name;
    std::function<protocol::Envelope()> make;
    std::function<void()> prepare;
    const char* log;
  };
  const Case cases[] = {
      {"flipped bit", [&] { auto e = good(); e.ciphertext_b64 = flip(e.ciphertext_b64); return e; }, {},
       "[tivra-relay] box_open failed: open failed"},
      {"wrong key",
       [&] {
         auto secret = other_phone.secret();
         auto desktop = crypto::decode_public(state_->keypair.public_b64);
         auto s = crypto::box_seal(*secret, *desktop, rpc("t", "echo").to_json());
         auto e = good();
         e.nonce_b64 = s->nonce_b64;
         e.ciphertext_b64 = s->ciphertext_b64;
         return e;
       },
       {}, "[tivra-relay] box_open failed: open failed"},
      {"low-order stored phone key", good,
       [&] { ASSERT_TRUE(keystore::save_peer({tivra_base::base64_encode(std::string(32, '\0')), phone_routing_})); },
       "[tivra-relay] box_open failed"},
      {"non-canonical base64",
       [&] {
         auto e = good();
         // The last character before the padding carries unused bits.
         std::string& c = e.ciphertext_b64;
         std::size_t pos = c.find('=');
         if (pos == std::string::npos) c = c.substr(0, c.size() - 4) + "AAB=";
         else c[pos - 1] = c[pos - 1] == 'B' ? 'C' : 'B';
         return e;
       },
       {}, "[tivra-relay] box_open failed: decode error"},
      {"nonce of the wrong length",
       [&] { auto e = good(); e.nonce_b64 = tivra_base::base64_encode(std::string(8, 'n')); return e; }, {},
       "[tivra-relay] box_open failed: decode error"},
      {"nonce text too long", [&] { auto e = good(); e.nonce_b64 = std::string(33, 'A'); return e; }, {},
       "[tivra-relay] drop sealed envelope: nonce_b64 too long (33 > 32)"},
      {"empty ciphertext", [&] { auto e = good(); e.ciphertext_b64.clear(); return e; }, {},
       "[tivra-relay] drop sealed envelope: empty ciphertext_b64"},
      {"no sender", [&] { auto e = good(); e.from.reset(); return e; }, {},
       "[tivra-relay] drop sealed envelope: missing relay-supplied `from`"},
      {"over-long plaintext", [&] { return sealed_text(std::string(65537, ' '), "tamper-mid"); }, {},
       "[tivra-relay] drop sealed envelope: plaintext too large (65537 > 65536)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    pair_phone();
    if (c.prepare) c.prepare();
    auto log = deliver(c.make());
    EXPECT_NE(log.find(c.log), std::string::npos) << log;
    EXPECT_TRUE(sent().empty());
    EXPECT_TRUE(raw().empty());
  }
  EXPECT_EQ(dispatched_, 0);
  // A plaintext of exactly the limit is opened (and then read).
  pair_phone();
  auto log = deliver(sealed_text(std::string(65536, ' ')));
  EXPECT_NE(log.find("E_PLAINTEXT_NOT_JSON plaintext_len=65536"), std::string::npos) << log;
}

TEST_F(Sealed, LargeReplyTravelsChunkedWhenEnabledAndThePhoneReassemblesIt) {
  ::setenv("TIVRA_CHUNKED_SEND", "1", 1);
  big_ = std::string(100 * 1024, 'q');
  deliver(sealed(rpc("req-big", "big")));
  auto out = sent();
  ASSERT_GE(out.size(), 3u);
  EXPECT_EQ(state_->outbound_resend->size(), out.size()) << "every part waits for the phone's acknowledgement";

  xfer::XferReassembler phone_side;
  std::optional<xfer::CompletedXfer> done;
  for (const auto& e : out) {
    ASSERT_TRUE(e.mid);
    auto p = open(e);
    if (auto* b = std::get_if<P::XferBegin>(&p.kind)) {
      EXPECT_EQ(b->kind, "screen");
      EXPECT_EQ(b->meta, (Json{{"orig", "rpc-response"}}));
      ASSERT_TRUE(phone_side.on_begin(b->xfer_id, b->kind, b->total_chunks, b->total_bytes, b->sha256, b->meta));
    } else {
      auto& c = std::get<P::XferChunk>(p.kind);
      auto got = phone_side.on_chunk(c.xfer_id, c.index, c.total, *crypto::b64::decode(c.bytes));
      ASSERT_TRUE(got) << got.error().message();
      if (*got) done = std::move(**got);
    }
  }
  ASSERT_TRUE(done);
  auto reply = protocol::read_sealed_payload(done->bytes);
  ASSERT_TRUE(reply);
  auto& r = std::get<P::RpcResponse>(reply->kind);
  EXPECT_EQ(r.request_id, "req-big");
  EXPECT_EQ((*r.result)["content"], big_);

  // Without the switch the same reply goes as one plain envelope.
  ::unsetenv("TIVRA_CHUNKED_SEND");
  deliver(sealed(rpc("req-big2", "big")));
  out = sent();
  ASSERT_EQ(out.size(), 1u);
  EXPECT_FALSE(out[0].mid);
}

TEST_F(Sealed, ImageUploadedInOutOfOrderChunksLandsUnderASafeName) {
  std::string image(60000, '\0');
  for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<char>(i * 7);
  const std::string id = "up-1";
  const std::uint32_t total = 3;
  std::vector<protocol::Envelope> parts;
  for (std::uint32_t i : {2u, 0u}) {
    std::string slice = image.substr(i * xfer::kChunkSize, xfer::kChunkSize);
    parts.push_back(sealed(P{P::XferChunk{id, i, total, crypto::b64::encode(slice)}}, "c" + std::to_string(i)));
  }
  parts.push_back(sealed(P{P::XferBegin{id, "image", total, image.size(), xfer::sha256_hex(image),
                                        Json{{"request_id", "img-req"}, {"filename", "../../etc/pass wd.png"},
                                             {"mime", "image/png"}}}},
                         "b"));
  parts.push_back(sealed(P{P::XferChunk{id, 1, total, crypto::b64::encode(image.substr(xfer::kChunkSize, xfer::kChunkSize))}},
                         "c1"));
  std::string log;
  for (auto& p : parts) log += deliver(p);
  EXPECT_NE(log.find("[tivra-relay] image xfer up-1 written (60000 bytes)"), std::string::npos) << log;
  EXPECT_EQ(raw().size(), 4u) << "every part is acknowledged";

  auto out = sent();
  ASSERT_EQ(out.size(), 1u);
  EXPECT_TRUE(out[0].mid) << "the upload's reply is resent until acknowledged";
  EXPECT_EQ(state_->outbound_resend->size(), 1u);
  auto reply = open(out[0]);
  auto& r = std::get<P::RpcResponse>(reply.kind);
  EXPECT_EQ(r.request_id, "img-req");
  ASSERT_TRUE(r.result) << r.error.value_or("");
  const fs::path path = (*r.result)["path"].get<std::string>();
  EXPECT_EQ(path.parent_path(), home_ / "uploads");
  EXPECT_TRUE(path.filename().string().ends_with("-passwd.png")) << path;
  EXPECT_EQ((*r.result)["bytes"], 60000);
  EXPECT_EQ((*r.result)["mime"], "image/png");
  EXPECT_EQ(*tivra_base::read_file(path), image);
}

TEST_F(Sealed, ChatRepliesAreReliableAndAFailedRunAnswersTheFixedText) {
  services_->chat = [](std::string text) -> asio::awaitable<std::expected<std::string, std::string>> {
    if (text == "fail") co_return std::unexpected(std::string("subprocess i/o: boom"));
    co_return "echo: " + text;
  };
  deliver(sealed(P{P::ChatRequest{"hello"}}));
  auto out = sent();
  ASSERT_EQ(out.size(), 1u);
  EXPECT_TRUE(out[0].mid);
  EXPECT_EQ(std::get<P::ChatResponse>(open(out[0]).kind).text, "echo: hello");

  auto log = deliver(sealed(P{P::ChatRequest{"fail"}}));
  EXPECT_NE(log.find("[tivra-relay] claude one_shot failed: subprocess i/o: boom"), std::string::npos);
  out = sent();
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(std::get<P::ChatResponse>(open(out[0]).kind).text, "[tivra] Claude failed; see desktop logs.");
  EXPECT_EQ(state_->outbound_resend->size(), 2u);
}

// Without an override the phone's images go to a folder of this user's
// alone, and a symlink planted at that place is refused, not followed.
TEST_F(Sealed, DefaultUploadFolderIsPrivateAndAPlantedSymlinkIsRefused) {
  ::unsetenv("TIVRA_UPLOAD_DIR");
  const fs::path folder = home_ / "Library/Application Support/Tivra/uploads";
  const xfer::CompletedXfer done{"x1", "image bytes", "image", Json{{"filename", "a.png"}}};

  const fs::path elsewhere = home_ / "elsewhere";
  fs::create_directories(elsewhere);
  fs::create_directories(folder.parent_path());
  fs::create_directory_symlink(elsewhere, folder);
  auto refused = app_state::store_uploaded_image(done);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().rfind("image write failed: create upload dir: ", 0), 0u) << refused.error();
  EXPECT_TRUE(fs::is_empty(elsewhere));

  fs::remove(folder);
  const mode_t old_umask = ::umask(022);
  auto stored = app_state::store_uploaded_image(done);
  ::umask(old_umask);
  ASSERT_TRUE(stored) << stored.error();
  EXPECT_EQ(fs::path((*stored)["path"].get<std::string>()).parent_path(), folder);
  EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_EQ(fs::status((*stored)["path"].get<std::string>()).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(Sealed, KillSwitchRefusesChatAndGitHubWithTheMonitorsText) {
  fs::create_directories(home_ / ".claude");
  std::ofstream(home_ / ".claude" / "kill_switch") << "";
  ::setenv("TIVRA_MASTER_KILL_SWITCH_PATH", (home_ / ".claude" / "kill_switch").c_str(), 1);
  make_handler();
  auto log = deliver(sealed(P{P::ChatRequest{"hello"}}));
  auto out = sent();
  ASSERT_EQ(out.size(), 1u);
  auto text = std::get<P::ChatResponse>(open(out[0]).kind).text;
  EXPECT_NE(text.find("kill switch tripped"), std::string::npos) << text << log;

  deliver(sealed(P{P::GhRequest{"gh-1", protocol::GhOp{protocol::GhOp::AuthStatus{}}}}));
  out = sent();
  ASSERT_EQ(out.size(), 1u);
  EXPECT_FALSE(out[0].mid) << "GitHub replies are not resent";
  auto gh = std::get<P::GhResponse>(open(out[0]).kind);
  EXPECT_EQ(gh.req_id, "gh-1");
  ASSERT_TRUE(std::holds_alternative<protocol::GhResult::Err>(gh.result.kind));
  ::unsetenv("TIVRA_MASTER_KILL_SWITCH_PATH");
}

// A GitHub reply always fits in one message, so the phone always hears how
// its request ended: a long failure as an excerpt, a success too long for
// a message as a failure saying so.
TEST_F(Sealed, AGitHubReplyTooLongForOneMessageIsCutToFit) {
  const std::string long_text = "head " + std::string(1 << 20, 'x') + " tail";
  using protocol::GhResult;
  struct Row {
    GhResult result;
    std::string starts, ends;  // of the failure sent; both empty: sent unchanged
  };
  const Row rows[] = {
      {GhResult::ok(Json{{"cleared", true}}), "", ""},
      {GhResult::err(long_text), "head ", " tail"},
      {GhResult::ok(Json{{"transcript", long_text}}), std::string(app_state::kGhReplyTooLarge) + " (10", " bytes)"},
  };
  for (const auto& row : rows) {
    services_->gh_op = [&](app_state::AppState&, std::string, protocol::GhOp) -> asio::awaitable<GhResult> {
      co_return row.result;
    };
    deliver(sealed(P{P::GhRequest{"gh-1", protocol::GhOp{protocol::GhOp::ClearAuth{}}}}));
    auto out = sent();
    ASSERT_EQ(out.size(), 1u);
    const auto reply = open(out[0]);
    EXPECT_LE(reply.to_json().size(), app_state::kMaxMessagePlaintextBytes);
    const auto& gh = std::get<P::GhResponse>(reply.kind);
    EXPECT_EQ(gh.req_id, "gh-1");
    if (row.starts.empty()) {
      EXPECT_EQ(gh.result, row.result);
      continue;
    }
    ASSERT_TRUE(std::holds_alternative<GhResult::Err>(gh.result.kind));
    const auto& message = std::get<GhResult::Err>(gh.result.kind).message;
    EXPECT_TRUE(message.starts_with(row.starts) && message.ends_with(row.ends)) << message.substr(0, 100);
    EXPECT_LE(message.size(), tivra_base::kExcerptBytes + 40);
  }

  // An id nearly as long as a message leaves no room for any reply: none
  // is sent rather than one the phone could not open.
  const auto request = [](std::string id) { return P{P::GhRequest{std::move(id), protocol::GhOp{protocol::GhOp::ClearAuth{}}}}; };
  const std::string id(app_state::kMaxMessagePlaintextBytes - request("").to_json().size(), 'i');
  services_->gh_op = [&](app_state::AppState&, std::string, protocol::GhOp) -> asio::awaitable<GhResult> {
    co_return GhResult::err(long_text);
  };
  auto log = deliver(sealed(request(id)));
  EXPECT_TRUE(sent().empty());
  EXPECT_NE(log.find("exceeds one message (65536 bytes)"), std::string::npos) << log.substr(0, 300);
}

TEST_F(Sealed, WithEveryReplyPermitTakenARequestIsAnsweredBusyAtOnce) {
  std::vector<app_state::ReplyPermit> held;
  while (auto p = app_state::ReplyPermit::try_take()) held.push_back(std::move(*p));
  ASSERT_EQ(held.size(), 128u);
  auto log = deliver(sealed(rpc("r", "echo"), "busy-mid"));
  EXPECT_NE(log.find("refuse rpc-request (echo): spawn pool saturated (cap=128)"), std::string::npos) << log;
  EXPECT_EQ(raw().size(), 1u) << "acknowledged";
  auto busy = only_response();
  EXPECT_EQ(busy.request_id, "r");
  EXPECT_EQ(busy.error, app_state::kRepliesBusy);
  deliver(sealed_text(R"({"type":"rpc-request","request_id":"r2"})"));
  EXPECT_EQ(only_response().error, app_state::kPayloadParseFailed) << "needs no permit either";
  EXPECT_EQ(dispatched_, 0);
  held.clear();
  deliver(sealed(rpc("r3", "echo")));
  EXPECT_FALSE(only_response().error) << "permits come back when their workers end";
}

TEST_F(Sealed, ResponsesFromThePhoneAreDropped) {
  for (auto& p : {P{P::ChatResponse{"x"}}, P{P::PairAck{}},
                  P{P::RpcResponse{"abcdefghijk", Json(1), std::nullopt}}}) {
    auto log = deliver(sealed(p));
    EXPECT_NE(log.find("desktop is"), std::string::npos) << log;
    EXPECT_TRUE(sent().empty());
  }
}

#if __has_include("app_state/settings.hpp")
TEST_F(Sealed, SetModeWritesTheModeFileAndTheSettingsRow) {
  const std::string pair_id = pair_store::pair_id_for(phone_routing_, state_->keypair.ed25519_public_b64);
  deliver(sealed(P{P::SetMode{"approval_mode", "full_auto"}}));
  EXPECT_EQ(*state_->pair_store->get_setting(pair_id, "approval_mode"), "full_auto");
  auto file = tivra_base::read_file(home_ / "approval.json");
  ASSERT_TRUE(file);
  EXPECT_NE(file->find("full_auto"), std::string::npos);

  deliver(sealed(P{P::SetMode{"claude_mode", "tiv"}}));
  EXPECT_EQ(*state_->pair_store->get_setting(pair_id, "claude_mode"), "tiv");

  auto log = deliver(sealed(P{P::SetMode{"owner_user_id", "   "}}));
  EXPECT_NE(log.find("drop set-mode: value \"   \" not valid for key owner_user_id"), std::string::npos) << log;
  log = deliver(sealed(P{P::SetMode{"evil", "1"}}));
  EXPECT_NE(log.find("drop set-mode: key \"evil\" not in allowlist"), std::string::npos) << log;
  EXPECT_FALSE(*state_->pair_store->get_setting(pair_id, "evil"));
  EXPECT_TRUE(sent().empty()) << "set-mode is never answered";
}
#endif

}  // namespace
}  // namespace messaging_test
