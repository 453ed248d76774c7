#include "tivra_base/curl_socket.hpp"

#include "tivra_base/close_on_exec.hpp"

namespace tivra_base {

curl_socket_t open_curl_socket_close_on_exec(void*, curlsocktype, curl_sockaddr* address) {
  const int fd = open_socket_close_on_exec(address->family, address->socktype, address->protocol);
  return fd < 0 ? CURL_SOCKET_BAD : fd;
}

}  // namespace tivra_base
