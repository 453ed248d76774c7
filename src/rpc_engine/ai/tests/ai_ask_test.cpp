// ai.ask against fake provider servers: argument checks in order, each
// provider's request shape and answer, failures worded for the phone with
// no key in them.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "fake_http/server.hpp"
#include "rpc_engine/ai/ai.hpp"
#include "tivra_base/computer_word.hpp"

namespace {

using rpc_engine::Json;
using rpc_engine::ai::ask_blocking;

const std::string kOpenAiKey = "sk-FAKE-OPENAI-31c9e2";
const std::string kGeminiKey = "AIza-FAKE-GEMINI-77ab10";
const std::string kPplxKey = "pplx-FAKE-PERPLEXITY-5d0e4f";

rpc_engine::ai::KeyReader keys(bool with_gemini = true) {
  return [with_gemini](std::string_view service) -> std::optional<std::string> {
    if (service == "TIVRA_OPENAI_API_KEY") return kOpenAiKey;
    if (service == "TIVRA_GEMINI_API_KEY" && with_gemini) return kGeminiKey;
    if (service == "TIVRA_PERPLEXITY_API_KEY") return kPplxKey;
    return std::nullopt;
  };
}

class AiAsk : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("TIVRA_OPENAI_BASE_URL", fake_.base_url().c_str(), 1);
    ::setenv("TIVRA_GEMINI_BASE_URL", fake_.base_url().c_str(), 1);
    ::setenv("TIVRA_PERPLEXITY_BASE_URL", fake_.base_url().c_str(), 1);
  }
  std::string error_of(const Json& params, bool with_gemini = true) {
    auto r = ask_blocking(params, keys(with_gemini));
    EXPECT_FALSE(r);
    return r ? std::string() : r.error().text;
  }
  fake_http::Server fake_;
};

TEST_F(AiAsk, ArgumentChecksInOrderBeforeTheKey) {
  struct Case {
    Json params;
    std::string error;
  } cases[] = {
      {Json::object(), "ai.ask requires a `provider`"},
      {{{"provider", "  "}, {"prompt", "hi"}}, "ai.ask requires a `provider`"},
      {{{"provider", "gemini"}, {"prompt", "   "}}, "ai.ask requires a non-empty `prompt`"},
      {{{"provider", "nope"}, {"prompt", "hi"}, {"system", 5}}, "ai.ask `system` must be a string"},
      {{{"provider", "ChatGPT"}, {"prompt", "hi"}}, "unknown provider: ChatGPT"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of(c.params), c.error) << c.params.dump();
  EXPECT_EQ(error_of({{"provider", "gemini"}, {"prompt", "hi"}}, false), "gemini not configured on this " TIVRA_COMPUTER ".");
  EXPECT_TRUE(fake_.requests().empty());
}

TEST_F(AiAsk, EachProviderAnswersWithItsRequestShape) {
  fake_.script("POST", "/v1/chat/completions", {{200, R"({"choices":[{"message":{"content":"  four \n"}}]})"}});
  fake_.script("POST", "/chat/completions", {{200, R"({"choices":[{"message":{"content":"pplx says"}}]})"}});
  fake_.script("POST", "/v1beta/models/gemini-2.5-flash:generateContent",
               {{200, R"({"candidates":[{"content":{"parts":[{"text":"Hel"},{"x":1},{"text":"lo"}]}}]})"}});

  auto chat = ask_blocking({{"provider", " chatgpt "}, {"prompt", " 2+2? "}, {"system", "be brief"}}, keys());
  ASSERT_TRUE(chat) << chat.error().text;
  EXPECT_EQ(chat->dump(), R"({"text":"four","provider":"chatgpt","model":"gpt-4o-mini"})");
  auto gem = ask_blocking({{"provider", "gemini"}, {"prompt", "hi"}, {"system", nullptr}}, keys());
  ASSERT_TRUE(gem) << gem.error().text;
  EXPECT_EQ((*gem)["text"], "Hello");
  auto pplx = ask_blocking({{"provider", "perplexity"}, {"prompt", "q"}}, keys());
  ASSERT_TRUE(pplx) << pplx.error().text;
  EXPECT_EQ(pplx->dump(), R"({"text":"pplx says","provider":"perplexity","model":"sonar"})");

  auto reqs = fake_.requests();
  ASSERT_EQ(reqs.size(), 3u);
  EXPECT_EQ(reqs[0].headers["authorization"], "Bearer " + kOpenAiKey);
  EXPECT_EQ(reqs[0].body,
            R"({"model":"gpt-4o-mini","messages":[{"role":"system","content":"be brief"},{"role":"user","content":" 2+2? "}]})");
  // The Gemini key goes in a header, never in the URL.
  EXPECT_EQ(reqs[1].target, "/v1beta/models/gemini-2.5-flash:generateContent");
  EXPECT_EQ(reqs[1].headers["x-goog-api-key"], kGeminiKey);
  EXPECT_EQ(reqs[1].headers.count("authorization"), 0u);
  EXPECT_EQ(reqs[1].body, R"({"contents":[{"parts":[{"text":"hi"}]}]})");
  EXPECT_EQ(reqs[2].target, "/chat/completions");
  EXPECT_EQ(reqs[2].headers["authorization"], "Bearer " + kPplxKey);
}

TEST_F(AiAsk, FailuresAreWordedForThePhoneWithoutTheKey) {
  fake_.script("POST", "/chat/completions", {{401, "bad key " + kPplxKey}});
  fake_.script("POST", "/v1/chat/completions", {{200, "not json"}, {200, R"({"choices":[]})"}});
  // A reply that echoes the key back inside its text.
  fake_.script("POST", "/v1beta", {{200, "{\"oops\": \"" + kGeminiKey + "\"", "application/json"}});

  EXPECT_EQ(error_of({{"provider", "perplexity"}, {"prompt", "q"}}),
            "perplexity request failed: couldn't reach Perplexity to verify the key: perplexity failed (401)");
  auto non_json = error_of({{"provider", "chatgpt"}, {"prompt", "q"}});
  EXPECT_EQ(non_json.rfind("chatgpt request failed: couldn't reach OpenAI to verify the key: chatgpt non-JSON reply: ", 0), 0u)
      << non_json;
  EXPECT_EQ(error_of({{"provider", "chatgpt"}, {"prompt", "q"}}), "chatgpt returned empty text");
  auto gem = error_of({{"provider", "gemini"}, {"prompt", "q"}});
  EXPECT_EQ(gem.find(kGeminiKey), std::string::npos) << gem;

  ::setenv("TIVRA_GEMINI_BASE_URL", "http://127.0.0.1:1", 1);
  auto unreachable = error_of({{"provider", "gemini"}, {"prompt", "q"}});
  EXPECT_EQ(unreachable.rfind("gemini request failed: couldn't reach Google AI to verify the key: ", 0), 0u);
  EXPECT_EQ(unreachable.find(kGeminiKey), std::string::npos) << unreachable;
}

}  // namespace
