#include "rpc_engine/persist/card_hooks.hpp"

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <fmt/format.h>

#include "push_approval/send.hpp"
#include "rpc_engine/persist/disk_log.hpp"
#include "tivra_ask_store/json_fields.hpp"
#include "tivra_ask_store/store.hpp"
#include "tivra_base/guarded_thread.hpp"
#include "tivra_base/utf8.hpp"

namespace rpc_engine::persist {

namespace {

using ask_store::server::AskRecord;
using tivra_ask_store::json_fields::string_member;

// The threads every push and clear is sent from (HTTP calls block), and
// how many sends are queued or running.
class Senders {
 public:
  // An exception out of a pool's job ends the process: each send is guarded.
  void post(const char* what, std::function<void()> send) {
    {
      std::lock_guard lk(mu_);
      ++in_flight_;
    }
    boost::asio::post(pool_, [this, what, send = std::move(send)] {
      tivra_base::run_guarded(what, send);
      {
        std::lock_guard lk(mu_);
        --in_flight_;
      }
      idle_.notify_all();
    });
  }

  void wait_until_idle() {
    std::unique_lock lk(mu_);
    idle_.wait(lk, [this] { return in_flight_ == 0; });
  }

 private:
  boost::asio::thread_pool pool_{4};
  std::mutex mu_;
  std::condition_variable idle_;
  std::size_t in_flight_ = 0;
};

Senders& senders() {
  static auto* senders = new Senders();  // sends may still run while the process ends
  return *senders;
}

std::optional<std::string> non_blank_member(const tivra_base::Json& fields, std::string_view key) {
  auto v = string_member(fields, key);
  if (!v || tivra_base::utf8::trim(*v).empty()) return std::nullopt;
  return v;
}

// The result of one send, waited for by the hook for a bounded time.
struct SendOutcome {
  std::mutex mu;
  std::condition_variable cv;
  std::optional<bool> ok;
  void settle(bool value) {
    {
      std::lock_guard lk(mu);
      ok = value;
    }
    cv.notify_all();
  }
  bool wait(std::chrono::milliseconds budget) {
    std::unique_lock lk(mu);
    cv.wait_for(lk, budget, [&] { return ok.has_value(); });
    return ok.value_or(false);
  }
};

}  // namespace

PushTarget read_push_target() { return app_state::current_push_target(); }

ask_store::server::PushHook card_push_hook(std::filesystem::path db_path, CardHookOptions options) {
  return [db_path = std::move(db_path), options = std::move(options)](const AskRecord& record) -> bool {
    auto entered = std::chrono::steady_clock::now();
    PushTarget target = options.read_target();
    if (!target.exists()) {
      disk_log("INFO", fmt::format("card push: no push target (no owner_user_id AND no paired-phone{}routing pubkey); "
                                   "card {} stored, push skipped",
                                   std::string(22, ' '), record.ask_id));
      return false;
    }
    auto claimed = tivra_ask_store::mark_pushed(db_path, record.ask_id);
    if (!claimed) {
      disk_log("WARN", fmt::format("card push: mark_pushed claim failed for {} (skipping): {}", record.ask_id,
                                   claimed.error().message()));
      return false;
    }
    if (!*claimed) return false;

    push_approval::ApprovalCard card;
    card.user_id = target.user_id;
    card.owner_pubkey_b64 = target.routing_key;
    card.decision_id = record.ask_id;
    if (auto headline = non_blank_member(record.fields, "headline"))
      card.action = *headline;
    else if (auto preview = string_member(record.fields, "command_preview"))
      card.action = *preview;
    else
      card.action = "Tivra needs your approval";
    card.context = non_blank_member(record.fields, "why_gated");
    card.verdict = push_approval::PushVerdict::Block;

    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - entered).count();
    disk_log("INFO", fmt::format("card push: dispatching for {} {}ms after create-hook entry", record.ask_id, ms));

    auto outcome = std::make_shared<SendOutcome>();
    senders().post("card push", [card = std::move(card), db_path, timeouts = options.timeouts, outcome] {
      auto sent = push_approval::send_approval(card, timeouts);
      if (sent) {
        disk_log("INFO", fmt::format("card push: dispatched for {}", card.decision_id));
        outcome->settle(true);
        return;
      }
      disk_log("WARN", fmt::format("card push: relay send failed for {} (card still in store + over RPC): {}",
                                   card.decision_id, sent.error().message()));
      // Give the claim back so a later post, listing or upgrade tries again.
      if (auto released = tivra_ask_store::release_push_claim(db_path, card.decision_id); !released)
        disk_log("WARN", fmt::format("card push: could not release the push claim of {}: {}", card.decision_id,
                                     released.error().message()));
      outcome->settle(false);
    });
    return outcome->wait(options.wait_for_send);
  };
}

ask_store::server::ClearHook card_clear_hook(CardHookOptions options) {
  return [options = std::move(options)](const AskRecord& record) {
    PushTarget target = options.read_target();
    if (!target.exists()) {
      disk_log("INFO", fmt::format("card clear: no push target for resolved card {}; clear skipped", record.ask_id));
      return;
    }
    push_approval::ClearCard card;
    card.user_id = target.user_id;
    card.owner_pubkey_b64 = target.routing_key;
    card.decision_id = record.ask_id;
    auto headline = non_blank_member(record.fields, "headline");
    card.action = headline ? "Resolved: " + *headline : std::string("Resolved");
    senders().post("card clear", [card = std::move(card), timeouts = options.timeouts] {
      auto sent = push_approval::send_clear(card, timeouts);
      if (sent)
        disk_log("INFO", fmt::format("card clear: dispatched for {}", card.decision_id));
      else
        disk_log("WARN", fmt::format("card clear: relay send failed for {} (resolve still stands): {}",
                                     card.decision_id, sent.error().message()));
    });
  };
}

void wait_for_card_sends() { senders().wait_until_idle(); }

}  // namespace rpc_engine::persist
