#include "protocol/envelope.hpp"

#include <utility>

#include "protocol/strict_object.hpp"
#include "tivra_base/encoding.hpp"
#include "tivra_base/json.hpp"

namespace protocol {

Envelope Envelope::create(std::string to, std::string nonce_b64, std::string ciphertext_b64) {
  Envelope e;
  e.to = std::move(to);
  e.nonce_b64 = std::move(nonce_b64);
  e.ciphertext_b64 = std::move(ciphertext_b64);
  return e;
}

Envelope Envelope::new_reliable(std::string to, std::string nonce_b64, std::string ciphertext_b64,
                                std::string mid) {
  Envelope e = create(std::move(to), std::move(nonce_b64), std::move(ciphertext_b64));
  e.mid = std::move(mid);
  return e;
}

Envelope Envelope::pair_required(std::string to) {
  Envelope e = create(std::move(to), "", tivra_base::base64_encode(PAIR_REQUIRED_BODY));
  e.unsealed = true;
  return e;
}

std::string Envelope::to_json() const {
  tivra_base::Json j = tivra_base::Json::object();
  j["type"] = type;
  j["to"] = to;
  j["nonce_b64"] = nonce_b64;
  j["ciphertext_b64"] = ciphertext_b64;
  if (unsealed) j["unsealed"] = true;
  if (from) j["from"] = *from;
  if (mid) j["mid"] = *mid;
  return tivra_base::dump_compact(j);
}

std::expected<Envelope, WireError> read_envelope(std::string_view text) {
  auto doc = strict::parse_object(text);
  if (!doc) return std::unexpected(doc.error());
  strict::FieldReader f(*doc, doc->root, "");
  Envelope e;
  auto type = f.defaulted_string("type", "envelope");
  if (!type) return std::unexpected(type.error());
  auto to = f.required_string("to");
  if (!to) return std::unexpected(to.error());
  auto nonce = f.required_string("nonce_b64");
  if (!nonce) return std::unexpected(nonce.error());
  auto ct = f.required_string("ciphertext_b64");
  if (!ct) return std::unexpected(ct.error());
  auto unsealed = f.defaulted_bool("unsealed", false);
  if (!unsealed) return std::unexpected(unsealed.error());
  auto from = f.optional_string("from");
  if (!from) return std::unexpected(from.error());
  auto mid = f.optional_string("mid");
  if (!mid) return std::unexpected(mid.error());
  e.type = std::move(*type);
  e.to = std::move(*to);
  e.nonce_b64 = std::move(*nonce);
  e.ciphertext_b64 = std::move(*ct);
  e.unsealed = *unsealed;
  e.from = std::move(*from);
  e.mid = std::move(*mid);
  return e;
}

}  // namespace protocol
