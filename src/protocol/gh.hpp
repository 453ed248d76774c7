#pragma once
// GitHub operations (tagged by "op") and their results (tagged by "status"),
// carried inside gh-request and gh-response payloads.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <variant>

#include "protocol/strict_object.hpp"
#include "protocol/wire_error.hpp"
#include "tivra_base/json.hpp"

namespace protocol {

struct GhOp {
  struct SetPat {
    std::string token;
    friend bool operator==(const SetPat&, const SetPat&) = default;
  };
  struct ClearAuth {
    friend bool operator==(const ClearAuth&, const ClearAuth&) = default;
  };
  struct AuthStatus {
    friend bool operator==(const AuthStatus&, const AuthStatus&) = default;
  };
  struct ListRepos {
    std::uint32_t page = 0;
    friend bool operator==(const ListRepos&, const ListRepos&) = default;
  };
  struct StartManagedInstall {
    friend bool operator==(const StartManagedInstall&, const StartManagedInstall&) = default;
  };
  struct CompleteManagedInstall {
    std::string code;
    std::string state;
    std::optional<std::uint64_t> installation_id;
    friend bool operator==(const CompleteManagedInstall&, const CompleteManagedInstall&) = default;
  };
  struct Deploy {
    std::string repo_root;
    std::optional<std::string> remote;
    std::optional<std::string> branch;
    friend bool operator==(const Deploy&, const Deploy&) = default;
  };
  using Kind = std::variant<SetPat, ClearAuth, AuthStatus, ListRepos, StartManagedInstall,
                            CompleteManagedInstall, Deploy>;
  Kind kind;

  tivra_base::Json to_json_value() const;
  std::string to_json() const;
  // Diagnostic text with the token withheld: "SetPat { token: true }".
  std::string debug_text() const;
  friend bool operator==(const GhOp&, const GhOp&) = default;
};

struct GhResult {
  struct Ok {
    tivra_base::Json data;
    friend bool operator==(const Ok&, const Ok&) = default;
  };
  struct Err {
    std::string message;
    friend bool operator==(const Err&, const Err&) = default;
  };
  using Kind = std::variant<Ok, Err>;
  Kind kind;

  static GhResult ok(tivra_base::Json data);
  static GhResult err(std::string message);

  tivra_base::Json to_json_value() const;
  std::string to_json() const;
  std::string debug_text() const;
  friend bool operator==(const GhResult&, const GhResult&) = default;
};

namespace detail {
std::expected<GhOp, WireError> read_gh_op(const strict::FieldReader& f);
std::expected<GhResult, WireError> read_gh_result(const strict::FieldReader& f);
}  // namespace detail

}  // namespace protocol
