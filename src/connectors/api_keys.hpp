#pragma once
// The key checks of the four API-key providers: one cheap authenticated
// request before a pasted key is kept. The key never appears in a URL or
// an error text.
#include <expected>
#include <string>
#include <string_view>
#include <utility>

namespace connectors::api_keys {

enum class Provider { OpenAi, Gemini, Perplexity, ElevenLabs };

struct KeyError {
  enum class Kind { EmptyKey, Rejected, Unreachable };
  Kind kind = Kind::EmptyKey;
  Provider provider = Provider::OpenAi;
  std::string text;  // Unreachable
  std::string message() const;
};

// "OpenAI", "Google AI", "Perplexity", "ElevenLabs"
std::string_view provider_name(Provider p);

// Trims the key, then asks the provider (base from endpoints). Blocking.
std::expected<void, KeyError> validate_key(Provider p, std::string_view key);

// Trimmed to 600 characters at the last sentence end inside them.
std::pair<std::string, bool> truncate_for_tts(std::string_view text);

}  // namespace connectors::api_keys
