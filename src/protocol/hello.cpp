#include "protocol/hello.hpp"

#include <utility>

#include "protocol/strict_object.hpp"
#include "tivra_base/json.hpp"

namespace protocol {

std::string Hello::to_json() const {
  tivra_base::Json j = tivra_base::Json::object();
  j["type"] = "hello";
  j["pubkey_b64"] = pubkey_b64;
  j["signed_challenge_b64"] = signed_challenge_b64;
  j["challenge"] = challenge;
  return tivra_base::dump_compact(j);
}

std::expected<HelloAck, WireError> read_hello_ack(std::string_view text) {
  auto doc = strict::parse_object(text);
  if (!doc) return std::unexpected(doc.error());
  strict::FieldReader f(*doc, doc->root, "");
  auto type = f.required_string("type");
  if (!type) return std::unexpected(type.error());
  auto ok = f.required_bool("ok");
  if (!ok) return std::unexpected(ok.error());
  auto key = f.required_string("pubkey_b64");
  if (!key) return std::unexpected(key.error());
  return HelloAck{std::move(*type), *ok, std::move(*key)};
}

}  // namespace protocol
