#include "protocol/sealed_payload.hpp"

#include <utility>

#include <fmt/format.h>

#include "protocol/debug_text.hpp"
#include "protocol/strict_object.hpp"
#include "protocol/overloaded.hpp"

namespace protocol {

using tivra_base::Json;
using SP = SealedPayload;

namespace {

constexpr std::string_view kTags[] = {"pair-init",  "pair-ack",      "chat-request", "chat-response",
                                      "gh-request", "gh-response",   "set-mode",     "rpc-request",
                                      "rpc-response", "xfer-begin", "xfer-chunk"};

// Unwraps an expected into `out`, or returns its error from the enclosing function.
#define TRY_FIELD(out, expr)                                  \
  auto out##_r = (expr);                                      \
  if (!out##_r) return std::unexpected(out##_r.error());      \
  auto out = std::move(*out##_r)

std::expected<SP, WireError> read_kind(std::size_t tag, const strict::FieldReader& f) {
  switch (tag) {
    case 0: {
      TRY_FIELD(desktop, f.required_string("desktop_pubkey"));
      TRY_FIELD(phone, f.required_string("phone_pubkey"));
      TRY_FIELD(signature, f.defaulted_string("signature", ""));
      TRY_FIELD(nonce, f.defaulted_string("nonce", ""));
      return SP{SP::PairInit{std::move(desktop), std::move(phone), std::move(signature), std::move(nonce)}};
    }
    case 1: {
      TRY_FIELD(token, f.optional_string("upload_token"));
      return SP{SP::PairAck{std::move(token)}};
    }
    case 2: {
      TRY_FIELD(text, f.required_string("text"));
      return SP{SP::ChatRequest{std::move(text)}};
    }
    case 3: {
      TRY_FIELD(text, f.required_string("text"));
      return SP{SP::ChatResponse{std::move(text)}};
    }
    case 4: {
      TRY_FIELD(req_id, f.required_string("req_id"));
      TRY_FIELD(op_fields, f.required_object("op"));
      TRY_FIELD(op, detail::read_gh_op(op_fields));
      return SP{SP::GhRequest{std::move(req_id), std::move(op)}};
    }
    case 5: {
      TRY_FIELD(req_id, f.required_string("req_id"));
      TRY_FIELD(result_fields, f.required_object("result"));
      TRY_FIELD(result, detail::read_gh_result(result_fields));
      return SP{SP::GhResponse{std::move(req_id), std::move(result)}};
    }
    case 6: {
      TRY_FIELD(key, f.required_string("key"));
      TRY_FIELD(value, f.required_string("value"));
      return SP{SP::SetMode{std::move(key), std::move(value)}};
    }
    case 7: {
      TRY_FIELD(request_id, f.required_string("request_id"));
      TRY_FIELD(method, f.required_string("method"));
      TRY_FIELD(params, f.any("params"));
      return SP{SP::RpcRequest{std::move(request_id), std::move(method),
                               params ? std::move(*params) : Json(nullptr)}};
    }
    case 8: {
      TRY_FIELD(request_id, f.required_string("request_id"));
      TRY_FIELD(result, f.any("result"));
      TRY_FIELD(error, f.optional_string("error"));
      if (result && result->is_null()) result.reset();
      return SP{SP::RpcResponse{std::move(request_id), std::move(result), std::move(error)}};
    }
    case 9: {
      TRY_FIELD(xfer_id, f.required_string("xfer_id"));
      TRY_FIELD(kind, f.required_string("kind"));
      TRY_FIELD(total_chunks, f.required_u32("total_chunks"));
      TRY_FIELD(total_bytes, f.required_u64("total_bytes"));
      TRY_FIELD(sha256, f.required_string("sha256"));
      TRY_FIELD(meta, f.any("meta"));
      return SP{SP::XferBegin{std::move(xfer_id), std::move(kind), total_chunks, total_bytes,
                              std::move(sha256), meta ? std::move(*meta) : Json(nullptr)}};
    }
    default: {
      TRY_FIELD(xfer_id, f.required_string("xfer_id"));
      TRY_FIELD(index, f.required_u32("index"));
      TRY_FIELD(total, f.required_u32("total"));
      TRY_FIELD(bytes, f.required_string("bytes"));
      return SP{SP::XferChunk{std::move(xfer_id), index, total, std::move(bytes)}};
    }
  }
}

#undef TRY_FIELD

}  // namespace

std::string_view SealedPayload::type_tag() const { return kTags[kind.index()]; }

Json SealedPayload::to_json_value() const {
  Json j = Json::object();
  j["type"] = std::string(type_tag());
  std::visit(Overloaded{
                 [&](const PairInit& p) {
                   j["desktop_pubkey"] = p.desktop_pubkey;
                   j["phone_pubkey"] = p.phone_pubkey;
                   j["signature"] = p.signature;
                   j["nonce"] = p.nonce;
                 },
                 [&](const PairAck& p) {
                   if (p.upload_token) j["upload_token"] = *p.upload_token;
                 },
                 [&](const ChatRequest& p) { j["text"] = p.text; },
                 [&](const ChatResponse& p) { j["text"] = p.text; },
                 [&](const GhRequest& p) {
                   j["req_id"] = p.req_id;
                   j["op"] = p.op.to_json_value();
                 },
                 [&](const GhResponse& p) {
                   j["req_id"] = p.req_id;
                   j["result"] = p.result.to_json_value();
                 },
                 [&](const SetMode& p) {
                   j["key"] = p.key;
                   j["value"] = p.value;
                 },
                 [&](const RpcRequest& p) {
                   j["request_id"] = p.request_id;
                   j["method"] = p.method;
                   j["params"] = p.params;
                 },
                 [&](const RpcResponse& p) {
                   j["request_id"] = p.request_id;
                   if (p.result) j["result"] = *p.result;
                   if (p.error) j["error"] = *p.error;
                 },
                 [&](const XferBegin& p) {
                   j["xfer_id"] = p.xfer_id;
                   j["kind"] = p.kind;
                   j["total_chunks"] = p.total_chunks;
                   j["total_bytes"] = p.total_bytes;
                   j["sha256"] = p.sha256;
                   j["meta"] = p.meta;
                 },
                 [&](const XferChunk& p) {
                   j["xfer_id"] = p.xfer_id;
                   j["index"] = p.index;
                   j["total"] = p.total;
                   j["bytes"] = p.bytes;
                 },
             },
             kind);
  return j;
}

std::string SealedPayload::to_json() const { return tivra_base::dump_compact(to_json_value()); }

std::string SealedPayload::debug_text() const {
  auto json_text = [](const Json& v) { return tivra_base::dump_compact(v); };
  return std::visit(
      Overloaded{
          [&](const PairInit& p) {
            return fmt::format("PairInit {{ desktop_pubkey: {}, phone_pubkey: {}, signature: {}, nonce: {} }}",
                               debug::quoted(p.desktop_pubkey), debug::quoted(p.phone_pubkey), debug::quoted(p.signature),
                               !p.nonce.empty());
          },
          [&](const PairAck& p) {
            return fmt::format("PairAck {{ upload_token: {} }}", p.upload_token.has_value());
          },
          [&](const ChatRequest& p) { return fmt::format("ChatRequest {{ text: {} }}", debug::quoted(p.text)); },
          [&](const ChatResponse& p) { return fmt::format("ChatResponse {{ text: {} }}", debug::quoted(p.text)); },
          [&](const GhRequest& p) {
            return fmt::format("GhRequest {{ req_id: {}, op: {} }}", debug::quoted(p.req_id), p.op.debug_text());
          },
          [&](const GhResponse& p) {
            return fmt::format("GhResponse {{ req_id: {}, result: {} }}", debug::quoted(p.req_id),
                               p.result.debug_text());
          },
          [&](const SetMode& p) {
            return fmt::format("SetMode {{ key: {}, value: {} }}", debug::quoted(p.key), debug::quoted(p.value));
          },
          [&](const RpcRequest& p) {
            return fmt::format("RpcRequest {{ request_id: {}, method: {}, params: {} }}", debug::quoted(p.request_id),
                               debug::quoted(p.method), json_text(p.params));
          },
          [&](const RpcResponse& p) {
            return fmt::format("RpcResponse {{ request_id: {}, result: {}, error: {} }}", debug::quoted(p.request_id),
                               p.result ? fmt::format("Some({})", json_text(*p.result)) : std::string("None"),
                               debug::optional_text(p.error));
          },
          [&](const XferBegin& p) {
            return fmt::format(
                "XferBegin {{ xfer_id: {}, kind: {}, total_chunks: {}, total_bytes: {}, sha256: {}, meta: {} }}",
                debug::quoted(p.xfer_id), debug::quoted(p.kind), p.total_chunks, p.total_bytes, debug::quoted(p.sha256),
                json_text(p.meta));
          },
          [&](const XferChunk& p) {
            return fmt::format("XferChunk {{ xfer_id: {}, index: {}, total: {}, bytes_len: {} }}",
                               debug::quoted(p.xfer_id), p.index, p.total, p.bytes.size());
          },
      },
      kind);
}

std::expected<SealedPayload, WireError> read_sealed_payload(std::string_view bytes) {
  auto doc = strict::parse_object(bytes);
  if (!doc) return std::unexpected(doc.error());
  strict::FieldReader f(*doc, doc->root, "");
  auto tag = f.tag("type", {kTags[0], kTags[1], kTags[2], kTags[3], kTags[4], kTags[5], kTags[6],
                            kTags[7], kTags[8], kTags[9], kTags[10]});
  if (!tag) return std::unexpected(tag.error());
  return read_kind(*tag, f);
}

}  // namespace protocol
