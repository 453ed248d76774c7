// Random mutations of valid frames: the readers never crash, and whatever
// they accept writes back to a text that reads to the same record.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "protocol/envelope.hpp"
#include "protocol/hello.hpp"
#include "protocol/sealed_payload.hpp"

namespace {

const std::vector<std::string> kSeeds = {
    R"({"type":"pair-init","desktop_pubkey":"D","phone_pubkey":"P","signature":"S","nonce":"N"})",
    R"({"type":"gh-request","req_id":"r","op":{"op":"complete-managed-install","code":"c","state":"s","installation_id":7}})",
    R"({"type":"gh-response","req_id":"r","result":{"status":"ok","data":{"a":[1,2.5,null,true]}}})",
    R"({"type":"rpc-request","request_id":"q","method":"m","params":{"x":"\u00e9\n"}})",
    R"({"type":"rpc-response","request_id":"q","result":[1],"error":"e"})",
    R"({"type":"xfer-begin","xfer_id":"x","kind":"k","total_chunks":1,"total_bytes":2,"sha256":"s","meta":null})",
    R"({"type":"xfer-chunk","xfer_id":"x","index":0,"total":1,"bytes":"QQ=="})",
    R"({"type":"envelope","to":"K","nonce_b64":"N","ciphertext_b64":"C","unsealed":true,"from":"F","mid":"m"})",
    R"({"type":"hello-ack","ok":true,"pubkey_b64":"P"})",
};

const char kAlphabet[] = "{}[]\":,0123456789-+.eE \\ntrufalsy\x01\xff\xc3\xa9";

std::string mutate(std::string s, std::mt19937_64& rng) {
  int edits = 1 + static_cast<int>(rng() % 4);
  for (int i = 0; i < edits; ++i) {
    std::size_t pos = s.empty() ? 0 : rng() % (s.size() + 1);
    switch (rng() % 5) {
      case 0:
        if (!s.empty() && pos < s.size()) s.erase(pos, 1 + rng() % 3);
        break;
      case 1: s.insert(pos, 1, kAlphabet[rng() % (sizeof(kAlphabet) - 1)]); break;
      case 2:
        if (pos < s.size()) s[pos] = kAlphabet[rng() % (sizeof(kAlphabet) - 1)];
        break;
      case 3: {  // duplicate a slice
        std::size_t len = rng() % 12;
        if (pos + len <= s.size()) s.insert(pos, s.substr(pos, len));
        break;
      }
      default:
        if (pos < s.size()) s[pos] = static_cast<char>(rng() & 0xff);
        break;
    }
  }
  return s;
}

TEST(WireReaderFuzz, MutatedFramesNeverCrashAndAcceptedOnesRoundTrip) {
  std::mt19937_64 rng(0x7141a);
  int accepted = 0;
  for (int i = 0; i < 8000; ++i) {
    std::string input = mutate(kSeeds[rng() % kSeeds.size()], rng);
    if (auto p = protocol::read_sealed_payload(input)) {
      ++accepted;
      auto again = protocol::read_sealed_payload(p->to_json());
      ASSERT_TRUE(again) << input;
      EXPECT_EQ(*again, *p) << input;
    }
    if (auto e = protocol::read_envelope(input)) {
      auto again = protocol::read_envelope(e->to_json());
      ASSERT_TRUE(again) << input;
      EXPECT_EQ(*again, *e) << input;
    }
    (void)protocol::read_hello_ack(input);
  }
  EXPECT_GT(accepted, 0);
}

TEST(WireReaderFuzz, RandomBytesNeverCrash) {
  std::mt19937_64 rng(42);
  for (int i = 0; i < 5000; ++i) {
    std::string input(rng() % 64, '\0');
    for (char& c : input) c = static_cast<char>(rng() & 0xff);
    if (rng() % 2) input.insert(0, "{\"type\":");
    (void)protocol::read_sealed_payload(input);
    (void)protocol::read_envelope(input);
  }
}

}  // namespace
