#include "app_state/elastic_pool.hpp"

#include <algorithm>

namespace app_state {

ElasticPool::ElasticPool(WorkerThreadsSettings settings)
    : threads_([&] {
        settings.resident = std::max<std::size_t>(settings.resident, 1);
        return settings;
      }()) {}

ElasticPool::~ElasticPool() {
  // As boost::asio::thread_pool: the threads end first (what is still
  // queued goes unrun), then the context's services.
  threads_.stop();
  shutdown();
  destroy();
}

}  // namespace app_state
