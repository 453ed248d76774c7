#include "rpc_engine/control/terminal_to_doc.hpp"

#include <chrono>
#include <ctime>

#include <fmt/format.h>

#include "connectors/google.hpp"
#include "net/http_client.hpp"
#include "tivra_base/log.hpp"
#include "tivra_base/utf8.hpp"
#include "tivra_endpoints/endpoints.hpp"

namespace rpc_engine::control {
namespace {

using tivra_base::Json;

constexpr std::chrono::seconds kDocsTimeout{15};
constexpr std::string_view kDocsWebBase = "https://docs.google.com/document/d/";

Json failure(std::string text) {
  Json out = Json::object();
  out["ok"] = false;
  out["error"] = std::move(text);
  return out;
}

net::HttpRequest docs_post(std::string url, std::string_view access_token, const Json& body) {
  net::HttpRequest request;
  request.method = "POST";
  request.url = std::move(url);
  request.headers.emplace_back("Authorization", "Bearer " + std::string(access_token));
  request.headers.emplace_back("Content-Type", "application/json");
  request.body = tivra_base::dump_compact(body);
  request.total_timeout = kDocsTimeout;
  return request;
}

}  // namespace

std::string default_doc_title() {
  auto secs = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  std::time_t t = secs < 0 ? 0 : static_cast<std::time_t>(secs);
  std::tm tm{};
  ::gmtime_r(&t, &tm);
  return fmt::format("Terminal Export {:04}-{:02}-{:02} {:02}:{:02}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                     tm.tm_hour, tm.tm_min);
}

std::string docs_api_base() { return tivra_endpoints::docs_api_base(); }

Json google_not_connected() {
  Json out = failure("Connect Google in Tivra settings to export to Docs");
  out["needs_auth"] = true;
  return out;
}

std::expected<std::string, std::string> create_google_doc(std::string_view api_base, std::string_view access_token,
                                                          std::string_view title, std::string_view text) {
  // The bearer token never goes over plain http to another host.
  if (!tivra_endpoints::usable_url(api_base))
    return std::unexpected("http client: refusing the address " + net::url_for_display(api_base) +
                           " (https is required except towards loopback)");
  Json create_body = Json::object();
  create_body["title"] = std::string(title);
  auto created = net::perform(docs_post(std::string(api_base), access_token, create_body));
  if (!created) return std::unexpected("create request: " + created.error().message());
  if (created->status < 200 || created->status > 299)
    return std::unexpected("create status " + std::to_string(created->status));
  auto parsed = tivra_base::parse_json(created->body);
  if (!parsed) return std::unexpected("create decode: " + parsed.error().message());
  auto id = parsed->is_object() ? parsed->find("documentId") : parsed->end();
  if (!parsed->is_object() || id == parsed->end() || !id->is_string())
    return std::unexpected(std::string("create response had no documentId"));
  const std::string document_id = id->get<std::string>();

  Json insert = Json::object();
  insert["insertText"] = Json::object();
  insert["insertText"]["location"] = Json::object();
  insert["insertText"]["location"]["index"] = 1;
  insert["insertText"]["text"] = std::string(text);
  Json insert_body = Json::object();
  insert_body["requests"] = Json::array();
  insert_body["requests"].push_back(std::move(insert));
  auto inserted = net::perform(docs_post(std::string(api_base) + "/" + document_id + ":batchUpdate", access_token,
                                         insert_body));
  if (!inserted) return std::unexpected("insert request: " + inserted.error().message());
  if (inserted->status < 200 || inserted->status > 299)
    return std::unexpected("insert status " + std::to_string(inserted->status));
  return document_id;
}

Json terminal_to_doc_native(pair_store::Database& db, const crypto::KeyPair& identity, std::string_view phone_key,
                            std::string_view desktop_key, const Json& params) {
  std::string text;
  std::string title;
  if (params.is_object()) {
    if (auto it = params.find("text"); it != params.end() && it->is_string())
      text = std::string(tivra_base::utf8::trim(it->get_ref<const std::string&>()));
    if (auto it = params.find("title"); it != params.end() && it->is_string() &&
                                        !tivra_base::utf8::trim(it->get_ref<const std::string&>()).empty())
      title = it->get<std::string>();
  }
  if (text.empty()) return failure("No text to export");
  if (title.empty()) title = default_doc_title();

  auto token = connectors::valid_google_access_token_primary(db, identity, phone_key, desktop_key);
  if (!token) {
    tivra_base::log_line("[tivra-rpc] terminal.toDoc native: google token unavailable: " + token.error().message());
    return google_not_connected();
  }
  if (!*token) return google_not_connected();

  auto document = create_google_doc(docs_api_base(), **token, title, text);
  if (!document) {
    tivra_base::log_line("[tivra-rpc] terminal.toDoc native: doc create failed: " + document.error());
    return failure("Google Docs export failed: " + document.error());
  }
  tivra_base::logf("[tivra-rpc] terminal.toDoc native: created Google Doc {} ({} chars)", *document, text.size());
  Json out = Json::object();
  out["ok"] = true;
  out["doc_url"] = std::string(kDocsWebBase) + *document + "/edit";
  out["doc_id"] = *document;
  return out;
}

}  // namespace rpc_engine::control
