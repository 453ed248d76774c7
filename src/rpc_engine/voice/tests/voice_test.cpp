// voice.* against a fake ElevenLabs: the multipart body, the truncated
// text and the audio bytes, the voice id kept as one path segment, and
// failures without the key.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "fake_http/server.hpp"
#include "rpc_engine/voice/voice.hpp"
#include "tivra_base/encoding.hpp"
#include "tivra_base/computer_word.hpp"

namespace {

using rpc_engine::Json;
using rpc_engine::voice::dispatch_blocking;

const std::string kKey = "xi-FAKE-ELEVEN-0b7c3a";

rpc_engine::ai::KeyReader with_key(bool present = true) {
  return [present](std::string_view) -> std::optional<std::string> {
    if (present) return kKey;
    return std::nullopt;
  };
}

class Voice : public ::testing::Test {
 protected:
  void SetUp() override { ::setenv("TIVRA_ELEVENLABS_BASE_URL", fake_.base_url().c_str(), 1); }
  std::string error_of(const std::string& method, const Json& params, bool key = true) {
    auto r = dispatch_blocking(method, params, with_key(key));
    EXPECT_FALSE(r);
    return r ? std::string() : r.error().text;
  }
  fake_http::Server fake_;
};

TEST_F(Voice, CapabilityAndRefusals) {
  EXPECT_EQ(dispatch_blocking("voice.capability", nullptr, with_key())->dump(), R"({"available":true,"reason":null})");
  EXPECT_EQ(dispatch_blocking("voice.capability", nullptr, with_key(false))->dump(),
            R"({"available":false,"reason":"No ElevenLabs key configured on this )" TIVRA_COMPUTER R"(."})");
  auto ping = dispatch_blocking("voice.ping", nullptr, with_key());
  ASSERT_FALSE(ping);
  EXPECT_EQ(ping.error(), rpc_engine::RpcError::method_not_supported("voice.ping"));
  struct Case {
    std::string method;
    Json params;
    bool key;
    std::string error;
  } cases[] = {
      {"voice.stt", {{"audio_b64", ""}}, true, "voice.stt requires `audio_b64`"},
      {"voice.stt", {{"audio_b64", "***"}}, true, "audio_b64 not valid base64"},
      {"voice.stt", {{"audio_b64", "YQ"}}, true, "audio_b64 not valid base64"},
      {"voice.stt", {{"audio_b64", "YQ=="}}, false, "Live voice not configured on this " TIVRA_COMPUTER "."},
      {"voice.tts", {{"text", "   "}}, true, "voice.tts requires `text`"},
      {"voice.tts", {{"text", "hi"}}, false, "Live voice not configured on this " TIVRA_COMPUTER "."},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of(c.method, c.params, c.key), c.error) << c.params.dump();
  EXPECT_TRUE(fake_.requests().empty());
}

TEST_F(Voice, SpeechToTextSendsTheFormInOrder) {
  fake_.script("POST", "/v1/speech-to-text", {{200, R"({"text":" hello "})"}, {500, "boom " + kKey}});
  const std::string audio("\x00\x01wav\xff", 6);
  auto r = dispatch_blocking("voice.stt", {{"audio_b64", tivra_base::base64_encode(audio)}, {"mime", ""}}, with_key());
  ASSERT_TRUE(r) << r.error().text;
  EXPECT_EQ(r->dump(), R"({"text":" hello "})");
  auto req = fake_.requests().at(0);
  EXPECT_EQ(req.headers["xi-api-key"], kKey);
  const std::string ct = req.headers["content-type"];
  ASSERT_EQ(ct.rfind("multipart/form-data; boundary=", 0), 0u) << ct;
  const std::string b = ct.substr(ct.find('=') + 1);
  EXPECT_EQ(req.body, "--" + b + "\r\nContent-Disposition: form-data; name=\"model_id\"\r\n\r\nscribe_v1\r\n--" + b +
                          "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"audio\"\r\nContent-Type: audio/m4a\r\n\r\n" +
                          audio + "\r\n--" + b + "--\r\n");

  EXPECT_EQ(error_of("voice.stt", {{"audio_b64", "YQ=="}}),
            "speech-to-text request failed: couldn't reach ElevenLabs to verify the key: speech-to-text failed (500)");
  auto bad_mime = error_of("voice.stt", {{"audio_b64", "YQ=="}, {"mime", "audio/m4a\r\nX-Evil: 1"}});
  EXPECT_NE(bad_mime.find("bad audio mime: "), std::string::npos) << bad_mime;
  EXPECT_EQ(fake_.requests().size(), 2u);
}

TEST_F(Voice, TextToSpeechTruncatesAndKeepsTheVoiceOneSegment) {
  const std::string mp3("ID3\x00\x10mp3", 8);
  fake_.script("POST", "/v1/text-to-speech/", {{200, mp3, "audio/mpeg"}});
  std::string text = std::string(449, 'a') + ". " + std::string(249, 'b');  // 700 characters
  auto r = dispatch_blocking("voice.tts", {{"text", text}, {"voice_id", "../user"}}, with_key());
  ASSERT_TRUE(r) << r.error().text;
  EXPECT_EQ((*r)["audio_b64"], tivra_base::base64_encode(mp3));
  EXPECT_EQ((*r)["mime"], "audio/mpeg");
  EXPECT_EQ((*r)["chars"], 450);
  auto req = fake_.requests().at(0);
  EXPECT_EQ(req.target, "/v1/text-to-speech/%2E%2E%2Fuser");
  EXPECT_EQ(req.headers["accept"], "audio/mpeg");
  EXPECT_EQ(req.body, R"({"text":")" + std::string(449, 'a') + R"(.","model_id":"eleven_turbo_v2_5"})");

  (void)dispatch_blocking("voice.tts", {{"text", "hi"}, {"voice_id", "a b"}}, with_key());
  (void)dispatch_blocking("voice.tts", {{"text", "hi"}}, with_key());
  EXPECT_EQ(fake_.requests().at(1).target, "/v1/text-to-speech/a%20b");
  EXPECT_EQ(fake_.requests().at(2).target, "/v1/text-to-speech/EXAVITQu4vr4xnSDxMaL");

  EXPECT_EQ(rpc_engine::voice::truncate_for_tts(std::string(700, 'x')), std::string(600, 'x'));
  EXPECT_EQ(rpc_engine::voice::truncate_for_tts("  short.  "), "short.");
}

}  // namespace
