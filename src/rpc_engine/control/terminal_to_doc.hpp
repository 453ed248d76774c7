#pragma once
// "terminal.toDoc": the terminal text the phone shows becomes a new Google
// Docs document in the pair's first connected Google account, and the
// phone gets its link. Every outcome is a successful reply; failures say
// "ok": false. No token ever reaches a log line or a reply.
#include <expected>
#include <string>
#include <string_view>

#include "crypto/keypair.hpp"
#include "pair_store/database.hpp"
#include "tivra_base/json.hpp"

namespace rpc_engine::control {

// "Terminal Export YYYY-MM-DD HH:MM" in UTC.
std::string default_doc_title();
// TIVRA_DOCS_API_BASE trimmed when not blank, else Google's documents collection.
std::string docs_api_base();
// {"ok": false, "error": "Connect Google in Tivra settings to export to Docs", "needs_auth": true}
tivra_base::Json google_not_connected();

// Creates the document and inserts the text at its start; the document
// id, or the failure text ("create status 403", "insert request: …").
std::expected<std::string, std::string> create_google_doc(std::string_view api_base, std::string_view access_token,
                                                           std::string_view title, std::string_view text);

// The whole export. Blocking (SQLite, HTTP): run it on the blocking pool.
tivra_base::Json terminal_to_doc_native(pair_store::Database& db, const crypto::KeyPair& identity,
                                        std::string_view phone_key, std::string_view desktop_key,
                                        const tivra_base::Json& params);

}  // namespace rpc_engine::control
