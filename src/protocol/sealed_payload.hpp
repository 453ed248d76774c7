#pragma once
// The payload inside an envelope: one JSON object tagged by "type", one of
// eleven kinds.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "protocol/gh.hpp"
#include "protocol/wire_error.hpp"
#include "tivra_base/json.hpp"

namespace protocol {

struct SealedPayload {
  struct PairInit {
    std::string desktop_pubkey;
    std::string phone_pubkey;
    std::string signature;
    std::string nonce;
    friend bool operator==(const PairInit&, const PairInit&) = default;
  };
  struct PairAck {
    std::optional<std::string> upload_token;
    friend bool operator==(const PairAck&, const PairAck&) = default;
  };
  struct ChatRequest {
    std::string text;
    friend bool operator==(const ChatRequest&, const ChatRequest&) = default;
  };
  struct ChatResponse {
    std::string text;
    friend bool operator==(const ChatResponse&, const ChatResponse&) = default;
  };
  struct GhRequest {
    std::string req_id;
    GhOp op;
    friend bool operator==(const GhRequest&, const GhRequest&) = default;
  };
  struct GhResponse {
    std::string req_id;
    GhResult result;
    friend bool operator==(const GhResponse&, const GhResponse&) = default;
  };
  struct SetMode {
    std::string key;
    std::string value;
    friend bool operator==(const SetMode&, const SetMode&) = default;
  };
  struct RpcRequest {
    std::string request_id;
    std::string method;
    tivra_base::Json params;  // null when absent
    friend bool operator==(const RpcRequest&, const RpcRequest&) = default;
  };
  struct RpcResponse {
    std::string request_id;
    // A set result that is null is written as null; reading null gives unset.
    std::optional<tivra_base::Json> result;
    std::optional<std::string> error;
    friend bool operator==(const RpcResponse&, const RpcResponse&) = default;
  };
  struct XferBegin {
    std::string xfer_id;
    std::string kind;
    std::uint32_t total_chunks = 0;
    std::uint64_t total_bytes = 0;
    std::string sha256;
    tivra_base::Json meta;  // null when absent
    friend bool operator==(const XferBegin&, const XferBegin&) = default;
  };
  struct XferChunk {
    std::string xfer_id;
    std::uint32_t index = 0;
    std::uint32_t total = 0;
    std::string bytes;
    friend bool operator==(const XferChunk&, const XferChunk&) = default;
  };

  using Kind = std::variant<PairInit, PairAck, ChatRequest, ChatResponse, GhRequest, GhResponse,
                            SetMode, RpcRequest, RpcResponse, XferBegin, XferChunk>;
  Kind kind;

  // The tag ("pair-init", "rpc-request", …).
  std::string_view type_tag() const;
  tivra_base::Json to_json_value() const;
  // Compact JSON, the tag first, then the fields in their fixed order.
  std::string to_json() const;
  // Diagnostic text for logs, e.g. `ChatRequest { text: "hi" }`. Withholds
  // the pair-init nonce, the upload token, a SetPat token (each shown as
  // whether it is set) and chunk data (shown as bytes_len).
  std::string debug_text() const;

  friend bool operator==(const SealedPayload&, const SealedPayload&) = default;
};

// Reads a payload from the bytes of an opened or unsealed body.
std::expected<SealedPayload, WireError> read_sealed_payload(std::string_view bytes);

}  // namespace protocol
