#include "rpc_engine/ask_store/serve.hpp"

namespace rpc_engine::ask_store::server {

RequestHandler request_handler(AskServer server) {
  return [server = std::move(server)](const HttpRequest& r) {
    Response resp = server.route_with_headers(r.method, r.target, r.content_type, r.body);
    return HttpReply{resp.status, std::move(resp.body)};
  };
}

boost::asio::awaitable<boost::system::error_code> serve(AskServer server, std::uint16_t port,
                                                        TransportExecutors executors, TransportSettings settings,
                                                        std::function<void(std::uint16_t)> on_bound) {
  co_return co_await serve_http(std::move(executors), port, request_handler(std::move(server)), settings,
                                std::move(on_bound));
}

}  // namespace rpc_engine::ask_store::server
