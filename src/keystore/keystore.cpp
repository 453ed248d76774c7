#include "keystore/keystore.hpp"

#include <sys/stat.h>

#include <fcntl.h>
#include <unistd.h>

#include "crypto/secret_bytes.hpp"
#include "keystore/backend.hpp"
#include "tivra_base/files.hpp"
#include "tivra_base/json.hpp"
#include "tivra_base/log.hpp"
#include "tivra_base/paths.hpp"
#include "tivra_vocab/time.hpp"

namespace keystore {
namespace {

using tivra_base::Json;

std::expected<crypto::KeyPair, KeystoreError> parse_current(std::string_view text) {
  auto value = tivra_base::parse_json(text);
  if (!value) return std::unexpected(KeystoreError::json(value.error().message()));
  auto kp = crypto::KeyPair::from_json(*value);
  if (!kp) return std::unexpected(KeystoreError::json(kp.error()));
  return *kp;
}

std::expected<LegacyKeyPair, KeystoreError> parse_legacy(std::string_view text) {
  auto value = tivra_base::parse_json(text);
  if (!value) return std::unexpected(KeystoreError::json(value.error().message()));
  if (!value->is_object()) return std::unexpected(KeystoreError::json("invalid type: expected struct LegacyKeyPair"));
  LegacyKeyPair legacy;
  for (auto [key, slot] : {std::pair{"secret_b64", &legacy.secret_b64}, std::pair{"public_b64", &legacy.public_b64}}) {
    auto s = tivra_base::get_string(*value, key);
    if (!s) return std::unexpected(KeystoreError::json(std::string("missing or invalid field `") + key + "`"));
    *slot = *s;
  }
  return legacy;
}

std::expected<crypto::KeyPair, KeystoreError> store_identity(crypto::KeyPair kp) {
  const std::string text = tivra_base::dump_compact(kp.to_json());
  if (auto w = backend::write(KEYPAIR_RECORD, text); !w) return std::unexpected(w.error());
  return kp;
}

// Keeps the unreadable bytes beside the store before they are replaced, so
// a torn or hand-edited identity can still be recovered by hand.
void keep_corrupt_copy(std::string_view bytes) {
  const auto now = static_cast<long long>(tivra_vocab::now_unix());
  auto target = backend::path_for(KEYPAIR_RECORD);
  target += ".corrupt-" + std::to_string(now);
  if (auto w = write_secret_file(target, bytes); !w)
    tivra_base::logf("[tivra-keystore] could not keep a copy of the unreadable identity at {}: {}", target.string(),
                     w.error().message());
  else
    tivra_base::logf("[tivra-keystore] unreadable identity kept at {}", target.string());
}

void touch_reset_marker() {
  auto home = tivra_base::paths::home();
  if (!home) return;
  const auto marker = *home / IDENTITY_RESET_MARKER;
  int fd = ::open(marker.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd >= 0) ::close(fd);
}

}  // namespace

std::expected<crypto::KeyPair, KeystoreError> load_or_create_keypair() {
  auto stored = backend::read(KEYPAIR_RECORD);
  if (!stored) return std::unexpected(stored.error());
  if (!*stored) return store_identity(crypto::KeyPair::generate());

  std::string& bytes = **stored;
  if (auto current = parse_current(bytes)) {
    crypto::wipe_string(bytes);
    return *current;
  }
  auto legacy = parse_legacy(bytes);
  if (legacy) {
    crypto::wipe_string(bytes);
    crypto::KeyPair upgraded = crypto::KeyPair::generate();
    upgraded.secret_b64 = legacy->secret_b64;
    upgraded.public_b64 = legacy->public_b64;
    return store_identity(std::move(upgraded));
  }
  tivra_base::log_line(
      "[tivra-keystore] identity reset: stored KeyPair parses as neither current nor legacy schema (" +
      legacy.error().message() +
      "); generating fresh identity. ALL existing pairings are invalidated and the user must re-pair.");
  keep_corrupt_copy(bytes);
  crypto::wipe_string(bytes);
  touch_reset_marker();
  return store_identity(crypto::KeyPair::generate());
}

std::string peer_to_json_text(const PeerRecord& peer) {
  Json j = Json::object();
  j["peer_pubkey_b64"] = peer.peer_pubkey_b64 ? Json(*peer.peer_pubkey_b64) : Json(nullptr);
  j["peer_routing_pubkey_b64"] = peer.peer_routing_pubkey_b64 ? Json(*peer.peer_routing_pubkey_b64) : Json(nullptr);
  return tivra_base::dump_compact(j);
}

std::expected<PeerRecord, KeystoreError> peer_from_json_text(std::string_view text) {
  auto value = tivra_base::parse_json(text);
  if (!value) return std::unexpected(KeystoreError::json(value.error().message()));
  if (!value->is_object()) return std::unexpected(KeystoreError::json("invalid type: expected struct PeerRecord"));
  PeerRecord peer;
  for (auto [key, slot] : {std::pair{"peer_pubkey_b64", &peer.peer_pubkey_b64},
                           std::pair{"peer_routing_pubkey_b64", &peer.peer_routing_pubkey_b64}}) {
    auto it = value->find(key);
    if (it == value->end() || it->is_null()) continue;
    if (!it->is_string())
      return std::unexpected(KeystoreError::json(std::string("invalid type for `") + key + "`: expected a string"));
    *slot = it->get<std::string>();
  }
  return peer;
}

std::expected<PeerRecord, KeystoreError> load_peer() {
  auto stored = backend::read(PEER_RECORD);
  if (!stored) return std::unexpected(stored.error());
  if (!*stored) return PeerRecord{};
  return peer_from_json_text(**stored);
}

std::expected<void, KeystoreError> save_peer(const PeerRecord& peer) {
  return backend::write(PEER_RECORD, peer_to_json_text(peer));
}

}  // namespace keystore
