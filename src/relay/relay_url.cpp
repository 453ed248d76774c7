#include "relay/relay_url.hpp"

#include <boost/url/parse.hpp>
#include <boost/url/url_view.hpp>

namespace relay {
namespace {

struct Parsed {
  boost::urls::url_view view;
  bool secure;
};

// Parses `url` and checks its scheme against the plain and secure names.
std::optional<Parsed> parse_with_schemes(std::string_view url, std::string_view plain,
                                         std::string_view secure) {
  auto r = boost::urls::parse_uri(boost::core::string_view(url.data(), url.size()));
  if (!r) return std::nullopt;
  boost::urls::url_view v = *r;
  std::string scheme(v.scheme());
  for (char& c : scheme) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  bool is_secure;
  if (scheme == plain) {
    is_secure = false;
  } else if (scheme == secure) {
    is_secure = true;
  } else {
    return std::nullopt;
  }
  if (!v.has_authority() || v.encoded_host().empty()) return std::nullopt;
  if (v.has_userinfo()) return std::nullopt;
  if (v.has_port() && v.port().empty()) return std::nullopt;
  return Parsed{v, is_secure};
}

std::optional<Endpoint> endpoint_of(std::string_view url, std::string_view plain, std::string_view secure) {
  auto p = parse_with_schemes(url, plain, secure);
  if (!p) return std::nullopt;
  const auto& v = p->view;
  Endpoint e;
  e.tls = p->secure;
  std::string default_port = e.tls ? "443" : "80";
  std::string encoded_host(v.encoded_host());
  if (v.host_type() == boost::urls::host_type::ipv6) {
    e.host = std::string(v.host_address());
  } else {
    e.host = std::string(v.host());
  }
  e.port = v.has_port() ? std::string(v.port()) : default_port;
  e.host_header = encoded_host;
  if (v.has_port() && e.port != default_port) e.host_header += ":" + e.port;
  std::string target(v.encoded_path());
  if (target.empty()) target = "/";
  if (v.has_query()) target += "?" + std::string(v.encoded_query());
  e.target = std::move(target);
  return e;
}

}  // namespace

std::optional<Endpoint> parse_ws_url(std::string_view url) { return endpoint_of(url, "ws", "wss"); }

std::optional<Endpoint> parse_http_url(std::string_view url) { return endpoint_of(url, "http", "https"); }

std::optional<std::string> challenge_url_from_ws(std::string_view url) {
  auto e = parse_ws_url(url);
  if (!e) return std::nullopt;
  return std::string(e->tls ? "https" : "http") + "://" + e->host_header + "/challenge";
}

}  // namespace relay
