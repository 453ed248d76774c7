#include "rpc_engine/voice/voice.hpp"

#include <utility>

#include "net/http_client.hpp"
#include "rpc_engine/router/blocking.hpp"
#include "tivra_base/encoding.hpp"
#include "tivra_base/utf8.hpp"
#include "tivra_endpoints/endpoints.hpp"
#include "tivra_base/computer_word.hpp"

namespace rpc_engine::voice {
namespace asio = boost::asio;

namespace {

constexpr std::string_view kKeyService = "ELEVENLABS_API_KEY";

RpcResult bad(std::string text) { return std::unexpected(RpcError::bad_request(std::move(text))); }

const std::string* non_empty_string(const Json& params, const char* key) {
  if (!params.is_object()) return nullptr;
  auto it = params.find(key);
  if (it == params.end() || !it->is_string() || it->get_ref<const std::string&>().empty()) return nullptr;
  return &it->get_ref<const std::string&>();
}

std::string api_base() { return tivra_endpoints::elevenlabs_base() + "/v1"; }

net::HttpRequest post(std::string url, const std::string& key) {
  net::HttpRequest req;
  req.method = "POST";
  req.url = std::move(url);
  req.connect_timeout = std::chrono::seconds(10);
  req.total_timeout = std::chrono::seconds(20);
  req.headers.emplace_back("xi-api-key", key);
  return req;
}

bool token_char(char c) {
  if (static_cast<unsigned char>(c) <= 0x20 || static_cast<unsigned char>(c) >= 0x7f) return false;
  return std::string_view("()<>@,;:\\\"/[]?={}").find(c) == std::string_view::npos;
}

// "type/subtype" with an optional "; name=value" tail; nothing that could
// end the multipart header line.
std::optional<std::string> media_type_error(std::string_view mime) {
  auto slash = mime.find('/');
  std::string_view essence = mime.substr(0, mime.find(';'));
  essence = tivra_base::utf8::trim(essence);
  if (slash == std::string_view::npos || slash == 0) return "missing '/' in media type";
  auto type = essence.substr(0, essence.find('/'));
  auto sub = essence.substr(essence.find('/') + 1);
  for (auto part : {type, sub}) {
    if (part.empty()) return "empty type or subtype";
    for (char c : part)
      if (!token_char(c)) return "invalid character in media type";
  }
  for (char c : mime)
    if (c == '\r' || c == '\n' || c == '\0') return "control character in media type";
  return std::nullopt;
}

RpcResult capability(const ai::KeyReader& read_key) {
  Json out = Json::object();
  if (read_key(kKeyService)) {
    out["available"] = true;
    out["reason"] = nullptr;
  } else {
    out["available"] = false;
    out["reason"] = "No ElevenLabs key configured on this " TIVRA_COMPUTER ".";
  }
  return out;
}

RpcResult stt(const Json& params, const ai::KeyReader& read_key) {
  const std::string* audio_b64 = non_empty_string(params, "audio_b64");
  if (!audio_b64) return bad("voice.stt requires `audio_b64`");
  auto audio = tivra_base::base64_decode(*audio_b64);
  if (!audio) return bad("audio_b64 not valid base64");
  if (audio->empty()) return bad("empty audio");
  const std::string* given_mime = non_empty_string(params, "mime");
  const std::string mime = given_mime ? *given_mime : "audio/m4a";
  auto key = read_key(kKeyService);
  if (!key) return bad("Live voice not configured on this " TIVRA_COMPUTER ".");

  auto fail = [&](const std::string& detail) {
    return bad(ai::scrub_secret(
        "speech-to-text request failed: couldn't reach ElevenLabs to verify the key: " + detail, *key));
  };
  if (auto err = media_type_error(mime)) return fail("bad audio mime: " + *err);

  const std::string boundary = "tivra-" + tivra_base::uuid4_hex();
  std::string body;
  body += "--" + boundary + "\r\n";
  body += "Content-Disposition: form-data; name=\"model_id\"\r\n\r\n";
  body += "scribe_v1\r\n";
  body += "--" + boundary + "\r\n";
  body += "Content-Disposition: form-data; name=\"file\"; filename=\"audio\"\r\n";
  body += "Content-Type: " + mime + "\r\n\r\n";
  body += *audio;
  body += "\r\n--" + boundary + "--\r\n";

  auto req = post(api_base() + "/speech-to-text", *key);
  req.headers.emplace_back("Content-Type", "multipart/form-data; boundary=" + boundary);
  req.body = std::move(body);
  auto response = net::perform(req);
  if (!response) return fail(response.error().text);
  if (response->status < 200 || response->status > 299)
    return fail("speech-to-text failed (" + std::to_string(response->status) + ")");
  Json reply = Json::parse(response->body, nullptr, false);
  if (reply.is_discarded()) return fail("speech-to-text returned non-JSON");
  Json out = Json::object();
  out["text"] = reply.is_object() && reply.contains("text") && reply["text"].is_string() ? reply["text"] : Json("");
  return out;
}

RpcResult tts(const Json& params, const ai::KeyReader& read_key) {
  const std::string* text = non_empty_string(params, "text");
  if (!text || tivra_base::utf8::trim(*text).empty()) return bad("voice.tts requires `text`");
  const std::string* given_voice = non_empty_string(params, "voice_id");
  const std::string voice = given_voice ? *given_voice : std::string(kDefaultVoice);
  auto key = read_key(kKeyService);
  if (!key) return bad("Live voice not configured on this " TIVRA_COMPUTER ".");

  auto fail = [&](const std::string& detail) {
    return bad(ai::scrub_secret(
        "text-to-speech request failed: couldn't reach ElevenLabs to verify the key: " + detail, *key));
  };
  const std::string spoken = truncate_for_tts(*text);
  Json body = Json::object();
  body["text"] = spoken;
  body["model_id"] = "eleven_turbo_v2_5";
  // One path segment whatever the phone sent: "../user" must not climb
  // to another endpoint with the user's key.
  auto req = post(api_base() + "/text-to-speech/" + path_segment(voice), *key);
  req.headers.emplace_back("Accept", "audio/mpeg");
  req.headers.emplace_back("Content-Type", "application/json");
  req.body = body.dump();
  auto response = net::perform(req);
  if (!response) return fail(response.error().text);
  if (response->status < 200 || response->status > 299)
    return fail("text-to-speech failed (" + std::to_string(response->status) + ")");
  if (response->body_truncated) return fail("text-to-speech read failed: audio too large");
  Json out = Json::object();
  out["audio_b64"] = tivra_base::base64_encode(response->body);
  out["mime"] = "audio/mpeg";
  out["chars"] = tivra_base::utf8::char_count(spoken);
  return out;
}

asio::awaitable<RpcResult> voice_on_pool(std::string method, Json params, ai::KeyReader read_key) {
  const bool is_capability = method == "voice.capability";
  auto job = [method = std::move(method), params = std::move(params), read_key = std::move(read_key)]() {
    return dispatch_blocking(method, params, read_key);
  };
  auto done = co_await on_blocking_pool(std::move(job));
  if (!done)
    co_return std::unexpected(RpcError::internal(std::string(is_capability ? "voice.capability" : "voice") +
                                                 " keychain task panicked: " + done.error()));
  co_return std::move(*done);
}

}  // namespace

std::string truncate_for_tts(std::string_view text) {
  std::string trimmed(tivra_base::utf8::trim(text));
  auto cps = tivra_base::utf8::to_code_points(trimmed);
  if (cps.size() <= 600) return trimmed;
  cps.resize(600);
  std::size_t cut = cps.size();
  for (std::size_t i = cps.size() - 1; i-- > 0;)
    if ((cps[i] == U'.' || cps[i] == U'!' || cps[i] == U'?') && tivra_base::utf8::is_whitespace(cps[i + 1])) {
      cut = i + 1;
      break;
    }
  cps.resize(cut);
  return std::string(tivra_base::utf8::trim(tivra_base::utf8::from_code_points(cps)));
}

std::string path_segment(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
        c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

RpcResult dispatch_blocking(const std::string& method, const Json& params, const ai::KeyReader& read_key) {
  if (method == "voice.capability") return capability(read_key);
  if (method == "voice.stt") return stt(params, read_key);
  if (method == "voice.tts") return tts(params, read_key);
  return std::unexpected(RpcError::method_not_supported(method));
}

RpcHandler voice_handler(ai::KeyReader read_key) {
  return [read_key = std::move(read_key)](RpcCall call) {
    return voice_on_pool(std::move(call.method), std::move(call.params), read_key);
  };
}

}  // namespace rpc_engine::voice
