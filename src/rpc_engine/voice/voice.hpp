#pragma once
// Speech through ElevenLabs with the user's own key: "voice.capability",
// "voice.stt" (recording to text) and "voice.tts" (text to MP3). Nothing
// is stored or logged; the key travels only in the xi-api-key header.
#include <string>
#include <string_view>

#include "rpc_engine/ai/provider_key.hpp"
#include "rpc_engine/router/router.hpp"

namespace rpc_engine::voice {

inline constexpr std::string_view kDefaultVoice = "EXAVITQu4vr4xnSDxMaL";

// Trimmed; longer than 600 characters: the first 600, cut back to the end
// of the last sentence inside them when there is one.
std::string truncate_for_tts(std::string_view text);

// `text` percent-encoded as a single URL path segment (only letters,
// digits, "-", "_" and "~" stay as they are).
std::string path_segment(std::string_view text);

// A method of the "voice." family, blocking (run on the blocking pool).
RpcResult dispatch_blocking(const std::string& method, const Json& params, const ai::KeyReader& read_key);

// The "voice." family on the blocking pool.
RpcHandler voice_handler(ai::KeyReader read_key = ai::keychain_reader());

}  // namespace rpc_engine::voice
