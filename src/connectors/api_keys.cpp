#include "connectors/api_keys.hpp"

#include <chrono>

#include "connectors/text_util.hpp"
#include "net/http_client.hpp"
#include "tivra_base/utf8.hpp"
#include "tivra_endpoints/endpoints.hpp"

namespace connectors::api_keys {

std::string_view provider_name(Provider p) {
  switch (p) {
    case Provider::OpenAi: return "OpenAI";
    case Provider::Gemini: return "Google AI";
    case Provider::Perplexity: return "Perplexity";
    case Provider::ElevenLabs: return "ElevenLabs";
  }
  return "OpenAI";
}

std::string KeyError::message() const {
  const std::string name(provider_name(provider));
  switch (kind) {
    case Kind::EmptyKey: return "empty api key";
    case Kind::Rejected: return "api key rejected by " + name + " (check it's correct and active)";
    case Kind::Unreachable: return "couldn't reach " + name + " to verify the key: " + text;
  }
  return "empty api key";
}

std::expected<void, KeyError> validate_key(Provider p, std::string_view raw_key) {
  const std::string key = text::trim(raw_key);
  if (key.empty()) return std::unexpected(KeyError{KeyError::Kind::EmptyKey, p, {}});
  net::HttpRequest req;
  req.connect_timeout = std::chrono::seconds(10);
  req.total_timeout = std::chrono::seconds(20);
  switch (p) {
    case Provider::OpenAi:
      req.url = tivra_endpoints::openai_base() + "/v1/models";
      req.headers.emplace_back("Authorization", "Bearer " + key);
      break;
    case Provider::Gemini:
      // In a header, never the query: a URL ends up in error texts and logs.
      req.url = tivra_endpoints::gemini_base() + "/v1beta/models";
      req.headers.emplace_back("x-goog-api-key", key);
      break;
    case Provider::Perplexity:
      req.url = tivra_endpoints::perplexity_base() + "/v1/me";
      req.headers.emplace_back("Authorization", "Bearer " + key);
      break;
    case Provider::ElevenLabs:
      req.url = tivra_endpoints::elevenlabs_base() + "/v1/user";
      req.headers.emplace_back("xi-api-key", key);
      break;
  }
  req.body_cap = 64 * 1024;
  auto resp = net::perform(req);
  if (!resp)
    return std::unexpected(KeyError{KeyError::Kind::Unreachable, p, text::replace_all(resp.error().text, key, "<redacted>")});
  if (resp->status >= 200 && resp->status <= 299) return {};
  // Google's API answers a malformed or unknown key with 400.
  if (resp->status == 401 || resp->status == 403 || (p == Provider::Gemini && resp->status == 400))
    return std::unexpected(KeyError{KeyError::Kind::Rejected, p, {}});
  return std::unexpected(KeyError{KeyError::Kind::Unreachable, p, "status " + std::to_string(resp->status)});
}

std::pair<std::string, bool> truncate_for_tts(std::string_view text_in) {
  const std::string trimmed(tivra_base::utf8::trim(text_in));
  auto scalars = tivra_base::utf8::to_code_points(trimmed);
  if (scalars.size() <= 600) return {trimmed, false};
  scalars.resize(600);
  std::size_t cut = 600;
  for (std::size_t i = 0; i + 1 < scalars.size(); ++i) {
    const char32_t c = scalars[i], n = scalars[i + 1];
    if ((c == U'.' || c == U'!' || c == U'?') && (n == U' ' || n == U'\t' || n == U'\n' || n == U'\f' || n == U'\r'))
      cut = i + 1;
  }
  scalars.resize(cut);
  std::string out = tivra_base::utf8::from_code_points(scalars);
  return {std::string(tivra_base::utf8::trim(out)), true};
}

}  // namespace connectors::api_keys
