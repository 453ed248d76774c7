#pragma once
// libcurl, opened on the first request that needs it. The hook links this
// unit but most of its runs never ask a reviewer; linking libcurl directly
// would load it and the thirty-odd libraries behind it (TLS, Kerberos,
// LDAP, SSH...) at every start.
#include <curl/curl.h>

#include <expected>
#include <string>

namespace tivra_reviewer_legs::detail {

struct CurlLibrary {
  CURL* (*easy_init)();
  void (*easy_cleanup)(CURL*);
  CURLcode (*easy_setopt)(CURL*, CURLoption, ...);
  CURLcode (*easy_perform)(CURL*);
  CURLcode (*easy_getinfo)(CURL*, CURLINFO, ...);
  const char* (*easy_strerror)(CURLcode);
  curl_slist* (*slist_append)(curl_slist*, const char*);
  void (*slist_free_all)(curl_slist*);
};

// The library, loaded and globally initialised once for the process's life;
// the reason when it cannot be loaded.
std::expected<const CurlLibrary*, std::string> curl_library();

}  // namespace tivra_reviewer_legs::detail
