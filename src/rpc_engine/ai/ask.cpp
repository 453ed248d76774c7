#include <array>
#include <optional>
#include <string>
#include <utility>

#include "net/http_client.hpp"
#include "rpc_engine/ai/ai.hpp"
#include "rpc_engine/router/blocking.hpp"
#include "tivra_base/utf8.hpp"
#include "tivra_endpoints/endpoints.hpp"
#include "tivra_base/computer_word.hpp"

namespace rpc_engine::ai {
namespace asio = boost::asio;

namespace {

struct Provider {
  std::string_view name;
  std::string_view service;
  std::string_view model;
  std::string_view display;
};

constexpr std::array<Provider, 3> kProviders{{
    {"chatgpt", "TIVRA_OPENAI_API_KEY", "gpt-4o-mini", "OpenAI"},
    {"gemini", "TIVRA_GEMINI_API_KEY", "gemini-2.5-flash", "Google AI"},
    {"perplexity", "TIVRA_PERPLEXITY_API_KEY", "sonar", "Perplexity"},
}};

RpcResult bad(std::string text) { return std::unexpected(RpcError::bad_request(std::move(text))); }

const std::string* string_member(const Json& params, const char* key) {
  if (!params.is_object()) return nullptr;
  auto it = params.find(key);
  if (it == params.end() || !it->is_string()) return nullptr;
  return &it->get_ref<const std::string&>();
}

net::HttpRequest build_request(const Provider& p, const std::string& key, const std::string& prompt,
                               const std::optional<std::string>& system) {
  net::HttpRequest req;
  req.method = "POST";
  req.connect_timeout = std::chrono::seconds(10);
  req.total_timeout = std::chrono::seconds(20);
  req.headers.emplace_back("Content-Type", "application/json");
  Json body = Json::object();
  if (p.name == "gemini") {
    Json text_part = Json::object();
    text_part["text"] = prompt;
    Json content = Json::object();
    content["parts"] = Json::array({text_part});
    body["contents"] = Json::array({content});
    if (system) {
      Json sys_part = Json::object();
      sys_part["text"] = *system;
      Json instruction = Json::object();
      instruction["parts"] = Json::array({sys_part});
      body["systemInstruction"] = instruction;
    }
    req.url = tivra_endpoints::gemini_base() + "/v1beta/models/" + std::string(p.model) + ":generateContent";
    // In a header, never in the URL: URLs end up in error texts and logs.
    req.headers.emplace_back("x-goog-api-key", key);
  } else {
    body["model"] = p.model;
    Json messages = Json::array();
    if (system) {
      Json m = Json::object();
      m["role"] = "system";
      m["content"] = *system;
      messages.push_back(m);
    }
    Json user = Json::object();
    user["role"] = "user";
    user["content"] = prompt;
    messages.push_back(user);
    body["messages"] = messages;
    req.url = p.name == "chatgpt" ? tivra_endpoints::openai_base() + "/v1/chat/completions"
                                  : tivra_endpoints::perplexity_base() + "/chat/completions";
    req.headers.emplace_back("Authorization", "Bearer " + key);
  }
  req.body = body.dump();
  return req;
}

std::string answer_text(const Provider& p, const Json& reply) {
  std::string out;
  if (p.name == "gemini") {
    const Json* parts = nullptr;
    if (reply.is_object() && reply.contains("candidates") && reply["candidates"].is_array() &&
        !reply["candidates"].empty()) {
      const Json& first = reply["candidates"][0];
      if (first.is_object() && first.contains("content") && first["content"].is_object() &&
          first["content"].contains("parts") && first["content"]["parts"].is_array())
        parts = &first["content"]["parts"];
    }
    if (parts)
      for (const auto& part : *parts)
        if (part.is_object() && part.contains("text") && part["text"].is_string())
          out += part["text"].get_ref<const std::string&>();
  } else if (reply.is_object() && reply.contains("choices") && reply["choices"].is_array() &&
             !reply["choices"].empty()) {
    const Json& first = reply["choices"][0];
    if (first.is_object() && first.contains("message") && first["message"].is_object()) {
      const Json& message = first["message"];
      if (message.contains("content") && message["content"].is_string())
        out = message["content"].get_ref<const std::string&>();
    }
  }
  return std::string(tivra_base::utf8::trim(out));
}

asio::awaitable<RpcResult> ask_on_pool(Json params, KeyReader read_key) {
  auto job = [params = std::move(params), read_key = std::move(read_key)]() { return ask_blocking(params, read_key); };
  auto done = co_await on_blocking_pool(std::move(job));
  if (!done) co_return std::unexpected(RpcError::internal("ai.ask keychain task panicked: " + done.error()));
  co_return std::move(*done);
}

}  // namespace

RpcResult ask_blocking(const Json& params, const KeyReader& read_key) {
  const std::string* raw_provider = string_member(params, "provider");
  if (!raw_provider || tivra_base::utf8::trim(*raw_provider).empty()) return bad("ai.ask requires a `provider`");
  const std::string provider(tivra_base::utf8::trim(*raw_provider));
  const std::string* prompt = string_member(params, "prompt");
  if (!prompt || tivra_base::utf8::trim(*prompt).empty()) return bad("ai.ask requires a non-empty `prompt`");
  std::optional<std::string> system;
  if (params.contains("system") && !params["system"].is_null()) {
    if (!params["system"].is_string()) return bad("ai.ask `system` must be a string");
    system = params["system"].get<std::string>();
  }
  const Provider* p = nullptr;
  for (const auto& candidate : kProviders)
    if (candidate.name == provider) p = &candidate;
  if (!p) return bad("unknown provider: " + provider);

  auto key = read_key(p->service);
  if (!key) return bad(provider + " not configured on this " TIVRA_COMPUTER ".");

  auto fail = [&](const std::string& detail) {
    return bad(scrub_secret(provider + " request failed: couldn't reach " + std::string(p->display) +
                                " to verify the key: " + detail,
                            *key));
  };
  auto request = build_request(*p, *key, *prompt, system);
  auto response = net::perform(request);
  if (!response) return fail(response.error().text);
  if (response->status < 200 || response->status > 299)
    return fail(provider + " failed (" + std::to_string(response->status) + ")");
  Json reply;
  try {
    reply = Json::parse(response->body);
  } catch (const std::exception& e) {
    return fail(provider + " non-JSON reply: " + e.what());
  }
  std::string answer = answer_text(*p, reply);
  if (answer.empty()) return bad(provider + " returned empty text");
  Json out = Json::object();
  out["text"] = std::move(answer);
  out["provider"] = provider;
  out["model"] = p->model;
  return out;
}

RpcHandler ask_handler(KeyReader read_key) {
  return [read_key = std::move(read_key)](RpcCall call) { return ask_on_pool(std::move(call.params), read_key); };
}

}  // namespace rpc_engine::ai
