#include "rpc_engine/ask_store/push_retry.hpp"

#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>

#include "tivra_base/guarded_thread.hpp"

namespace rpc_engine::ask_store::push_retry {

bool push_is_due(const server::AskRecord& record) {
  if (record.state != "pending" || record.pushed_ts || record.push_attempts >= kMaxPushAttempts) return false;
  if (record.fields.is_object()) {
    auto it = record.fields.find("no_push");
    if (it != record.fields.end() && it->is_boolean() && it->get<bool>()) return false;
  }
  return true;
}

void push_in_background(const server::PushHook& hook, server::AskRecord record) {
  // Two threads are plenty: a retry waits at most for one send.
  static auto* pool = new boost::asio::thread_pool(2);
  // An exception out of a pool's job ends the process: each retry is guarded.
  boost::asio::post(*pool, [hook, record = std::move(record)] {
    tivra_base::run_guarded("card push retry", [&] { hook(record); });
  });
}

}  // namespace rpc_engine::ask_store::push_retry
