// The non-template parts of Boost.Asio and Boost.Beast, compiled once for
// every program instead of inline in each file that uses them.
#include <boost/asio/impl/src.hpp>
#include <boost/beast/src.hpp>
