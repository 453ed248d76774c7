#pragma once
// The error of a phone request. The router turns it into the error text of
// the phone's response ("E_RPC_METHOD_NOT_SUPPORTED:<method>" for an
// unknown method, the text alone for the others).
#include <string>
#include <utility>

namespace rpc_engine {

struct RpcError {
  enum class Kind { MethodNotSupported, BadRequest, Internal };

  Kind kind = Kind::Internal;
  std::string text;  // for MethodNotSupported: the method name

  static RpcError method_not_supported(std::string method) { return {Kind::MethodNotSupported, std::move(method)}; }
  static RpcError bad_request(std::string text) { return {Kind::BadRequest, std::move(text)}; }
  static RpcError internal(std::string text) { return {Kind::Internal, std::move(text)}; }

  const std::string& message() const { return text; }
  bool operator==(const RpcError&) const = default;
};

// The error as the logs show it: `Kind("text")`.
inline std::string debug_form(const RpcError& e) {
  const char* kind = e.kind == RpcError::Kind::MethodNotSupported ? "MethodNotSupported"
                     : e.kind == RpcError::Kind::BadRequest       ? "BadRequest"
                                                                   : "Internal";
  return std::string(kind) + "(\"" + e.text + "\")";
}

}  // namespace rpc_engine
