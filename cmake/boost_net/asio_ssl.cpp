// Boost.Asio's TLS layer, compiled once; a separate object so that only
// programs that use TLS pull in OpenSSL.
#include <boost/asio/ssl/impl/src.hpp>
