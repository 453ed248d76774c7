#pragma once
// The socket libcurl opens for a transfer, marked close-on-exec: libcurl
// opens its own without the mark, and a handle may keep a connection open
// between requests while the program starts children. Only libcurl's types
// are used here (no call into it), so a unit that loads libcurl at run time
// can pass it too.
#include <curl/curl.h>

namespace tivra_base {

// A CURLOPT_OPENSOCKETFUNCTION: CURL_SOCKET_BAD when socket(2) fails.
curl_socket_t open_curl_socket_close_on_exec(void* user, curlsocktype purpose, curl_sockaddr* address);

}  // namespace tivra_base
