#pragma once
// Which working folders the user trusts. One JSON file, one entry per
// folder keyed by its resolved absolute path; a folder takes the trust of
// its nearest entry, looking no higher than the home folder. Every call
// reads the file afresh; writes replace it whole through a uniquely named
// temporary file.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "rpc_engine/rpc_error.hpp"
#include "tivra_base/json.hpp"
#include "tivra_classifier/tier.hpp"

namespace rpc_engine::workspace_trust {

using tivra_base::Json;

// The trust of a working folder, as the tier classifier takes it; only
// Trusted counts as trusted.
using WorkspaceTrust = tivra_classifier::WorkspaceTrust;

// TIVRA_TRUST_STORE_PATH when set and not empty, else
// $HOME/.claude/tivra_workspace_trust.json; none without either.
std::optional<std::filesystem::path> store_path();

// The store object; the default {"version":1,"entries":{}} when there is no
// path or the file is missing, unreadable, not JSON or not an object. An
// `entries` that is not an object reads as an empty one.
Json load();

// Compact JSON through a temporary file beside the store, then rename.
bool atomic_write(const Json& store);

// Tilde expansion, then the canonical path; for a path that does not exist
// yet, its nearest existing ancestor resolved plus the remaining names.
// None for a path holding a NUL.
std::optional<std::string> realpath(std::string_view path);

// "trusted" or "untrusted" of the nearest entry, or none.
std::optional<std::string> lookup(std::string_view path);
WorkspaceTrust trust_for_cwd(std::string_view path);

// Records the folder's trust. An untrusted folder becomes trusted only by
// the user's confirmation (trust "trusted", reason "confirmed").
bool tag(std::string_view path, std::string_view trust, std::string_view reason);

// Once: trusts the folders that already exist in ~/code and
// ~/.claude/projects ("predates"), then records the seeding time.
bool seed_existing();

// The phone method "workspace.trust" with parameters {path}.
std::expected<Json, RpcError> workspace_trust_set(const Json& params);

}  // namespace rpc_engine::workspace_trust
