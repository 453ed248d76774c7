#include "pairing/pair_link.hpp"

#include <utility>

#include "tivra_base/encoding.hpp"

namespace pairing {

std::string form_encode(std::string_view value) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(value.size() * 3);
  for (unsigned char c : value) {
    bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '*' || c == '-' ||
                 c == '.' || c == '_';
    if (plain) out.push_back(static_cast<char>(c));
    else if (c == ' ') out.push_back('+');
    else {
      out.push_back('%');
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 15]);
    }
  }
  return out;
}

PairSession PairSession::create(std::string ed25519_public_b64, std::string x25519_public_b64, std::string relay_url) {
  PairSession s;
  s.desktop_pubkey_b64 = std::move(ed25519_public_b64);
  s.desktop_box_b64 = std::move(x25519_public_b64);
  s.relay_url = std::move(relay_url);
  s.nonce = tivra_base::base64_encode(tivra_base::random_bytes(32));
  const std::pair<const char*, const std::string*> pairs[] = {
      {"desktop", &s.desktop_pubkey_b64}, {"desktop_box", &s.desktop_box_b64}, {"app", &s.desktop_pubkey_b64},
      {"app_box", &s.desktop_box_b64},    {"relay", &s.relay_url},            {"nonce", &s.nonce},
  };
  s.url = "tivra://pair?";
  for (const auto& [key, value] : pairs) {
    s.url += key;
    s.url += '=';
    s.url += form_encode(*value);
    s.url += '&';
  }
  s.url += "relay_only=1";
  return s;
}

}  // namespace pairing
