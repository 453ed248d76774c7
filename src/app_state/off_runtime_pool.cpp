#include "app_state/off_runtime_pool.hpp"

namespace app_state {

OffRuntimePool::OffRuntimePool(boost::asio::execution_context& context, std::size_t limit)
    : boost::asio::execution_context::service(context),
      threads_(WorkerThreadsSettings{.name = "tivra-offrt", .limit = limit}) {}

OffRuntimePool::~OffRuntimePool() { threads_.stop(); }

}  // namespace app_state
