#include "setup_status/setup_status.hpp"

#include <array>
#include <map>
#include <memory>
#include <mutex>

#include "app_state/off_runtime.hpp"
#include "claude_login/claude_login.hpp"
#include "supervision/uninstalled.hpp"
#include "tivra_base/log.hpp"
#include "tivra_base/utf8.hpp"
#include "tivra_base/computer_word.hpp"

namespace setup_status {
namespace {

using tivra_base::Json;

struct Label {
  const char* id;
  const char* label;
};
constexpr std::array<Label, 5> STEP_LABELS = {{{"claude", "Claude Code"},
                                               {"python", "Python"},
                                               {"tmux", "Terminal engine"},
                                               {"memory", "Memory"},
                                               {"gate", "Tivra gate"}}};

enum class SignedIn { Unknown, No, Yes };

using Cause = setup_failure::Cause;

struct Cache {
  std::vector<preflight::PreflightItem> preflight_items;
  std::map<std::string, StepStatus> steps;
  // Why each failed step failed, and its whole text, as its report said.
  struct Failure {
    Cause cause = Cause::Unclassified;
    std::string text;
  };
  std::map<std::string, Failure> failures;
  bool in_progress = false;
  bool has_run = false;
  SignedIn signed_in = SignedIn::Unknown;
  // claude_login::account_changes() when `signed_in` was learned: a
  // sign-out or a sign-in attempt since makes it stale.
  std::uint64_t signed_in_as_of = 0;
  // claude_login::account_changes() when the running setup began, before
  // it read the sign-in: a sign-out during the run makes its reading stale.
  std::optional<std::uint64_t> run_as_of;
};

struct Shared {
  std::mutex mutex;  // CACHE
  Cache cache;
  std::mutex rerun_mutex;  // RERUN
  std::shared_ptr<std::function<void()>> rerun;
  std::function<bool()> session_probe;
};

Shared& shared() {
  static Shared s;
  return s;
}

const char* label_of(const std::string& id) {
  for (const auto& l : STEP_LABELS)
    if (id == l.id) return l.label;
  return "";
}

std::optional<std::string> id_for_step(const std::string& name) {
  if (name == "claude" || name == "python" || name == "tmux" || name == "memory") return name;
  if (name == "gate-config") return std::string("gate");
  return std::nullopt;
}

bool entry_in(const Cache& c, const char* id, std::initializer_list<const char*> states) {
  auto it = c.steps.find(id);
  if (it == c.steps.end()) return false;
  for (const char* s : states)
    if (it->second.state == s) return true;
  return false;
}

Cause cause_of(const Cache& c, const std::string& id) {
  auto it = c.failures.find(id);
  return it == c.failures.end() ? Cause::Unclassified : it->second.cause;
}

// A failure reads as a network problem by its cause; only a failure whose
// producer gave none falls back to the words of its text.
bool reads_offline(const StepStatus& step, Cause cause) {
  switch (cause) {
    case Cause::Network: return true;
    case Cause::Local:
    case Cause::NeedsUser:
    case Cause::Quitting: return false;
    case Cause::Unclassified: break;
  }
  return looks_offline(step.detail);
}

struct Judgement {
  std::optional<Blocker> blocker;
  // The "offline" blocker stands on a failure known to be the network's.
  bool network_failure = false;
};

Judgement compute_blocker(const Cache& c, bool core_failure) {
  if (auto b = preflight::blocker_from(c.preflight_items))
    return {Blocker{b->message, b->action}, b->action == "offline"};
  if (core_failure) {
    const std::string id = entry_in(c, "claude", {"failed"}) ? "claude" : "tmux";
    const auto& failed = c.steps.at(id);
    const Cause cause = cause_of(c, id);
    // Only the user can clear it: the step's own text, whole, says what to
    // do.
    if (cause == Cause::NeedsUser) return {Blocker{c.failures.at(id).text, "retry"}, false};
    if (reads_offline(failed, cause))
      return {Blocker{"Tivra can't reach the internet to finish setup. Reconnect and tap Fix.", "offline"},
              cause == Cause::Network};
    return {Blocker{"Tivra couldn't set up the terminal or Claude. Tap Fix to try again.", "retry"}, false};
  }
  // Without the hook registration the agent would run ungated.
  if (entry_in(c, "gate", {"failed"}))
    return {Blocker{"Tivra couldn't register its approval gate for Claude. Tap Fix to try again.", "retry"}, false};
  if (c.signed_in == SignedIn::No)
    return {Blocker{"Tap to sign in to Claude. It opens here on your phone \u2014 no need to touch the " TIVRA_COMPUTER ".", "signin"},
            false};
  Judgement j;
  for (const auto& [id, step] : c.steps) {
    if (step.state != "failed") continue;
    const Cause cause = cause_of(c, id);
    if (!reads_offline(step, cause)) continue;
    j.blocker = Blocker{"Tivra couldn't download part of the setup. Check your connection and tap Fix.", "offline"};
    j.network_failure = j.network_failure || cause == Cause::Network;
  }
  return j;
}

}  // namespace

Json to_json(const SetupStatus& status) {
  Json steps = Json::array();
  for (const auto& s : status.steps) {
    Json step = Json::object();
    step["id"] = s.id;
    step["label"] = s.label;
    step["state"] = s.state;
    step["detail"] = s.detail;
    steps.push_back(step);
  }
  Json j = Json::object();
  j["ready"] = status.ready;
  j["phase"] = status.phase;
  j["steps"] = steps;
  j["session_ready"] = status.session_ready;
  if (status.blocker) {
    Json b = Json::object();
    b["message"] = status.blocker->message;
    b["action"] = status.blocker->action;
    j["blocker"] = b;
  } else {
    j["blocker"] = nullptr;
  }
  return j;
}

void begin_setup() {
  auto& s = shared();
  std::lock_guard lock(s.mutex);
  s.cache.in_progress = true;
  s.cache.has_run = true;
  s.cache.run_as_of = claude_login::account_changes();
  for (const auto& l : STEP_LABELS)
    if (!s.cache.steps.contains(l.id)) s.cache.steps[l.id] = StepStatus{l.id, l.label, "installing", ""};
}

void record_preflight(std::vector<preflight::PreflightItem> items) {
  auto& s = shared();
  std::lock_guard lock(s.mutex);
  s.cache.preflight_items = std::move(items);
  s.cache.has_run = true;
}

void record_report(const onboarding::OnboardingReport& report) {
  auto& s = shared();
  std::lock_guard lock(s.mutex);
  s.cache.has_run = true;
  for (const auto& result : report.steps) {
    using Kind = onboarding::StepOutcome::Kind;
    const char* state = result.outcome.kind == Kind::Reused ? "reused" : result.outcome.kind == Kind::Installed ? "done" : "failed";
    std::string detail(tivra_base::utf8::take_chars(tivra_base::utf8::trim(result.outcome.text), 160));
    if (auto id = id_for_step(result.step)) {
      s.cache.steps[*id] = StepStatus{*id, label_of(*id), state, std::move(detail)};
      if (result.outcome.kind == Kind::Failed)
        s.cache.failures[*id] = {result.outcome.cause, std::string(tivra_base::utf8::trim(result.outcome.text))};
      else
        s.cache.failures.erase(*id);
    } else if (result.step == "claude-login") {
      // "signed in as …" or "sign-in pending …"; a sign-in that could not
      // be read leaves what was known.
      const std::string text = tivra_base::utf8::ascii_lower(result.outcome.text);
      const bool yes = text.find("signed in") != std::string::npos;
      if (yes || text.find("sign-in pending") != std::string::npos) {
        s.cache.signed_in = yes ? SignedIn::Yes : SignedIn::No;
        s.cache.signed_in_as_of = s.cache.run_as_of.value_or(claude_login::account_changes());
      }
    }
  }
  s.cache.in_progress = false;
  s.cache.run_as_of.reset();
}

SetupStatus build_status(bool session_ready) {
  auto& s = shared();
  std::lock_guard lock(s.mutex);
  const Cache& c = s.cache;
  SetupStatus st;
  st.session_ready = session_ready;
  for (const auto& l : STEP_LABELS)
    if (auto it = c.steps.find(l.id); it != c.steps.end()) st.steps.push_back(it->second);
  const bool core_failure = entry_in(c, "claude", {"failed"}) || entry_in(c, "tmux", {"failed"});
  const bool preflight_block = preflight::blocker_from(c.preflight_items).has_value();
  if (session_ready) {
    st.phase = "ready";
    st.ready = !preflight_block && !core_failure && !entry_in(c, "gate", {"failed"}) && c.signed_in != SignedIn::No;
  } else if (c.in_progress) {
    st.phase = "installing";
  } else if (!c.has_run) {
    st.phase = "preflight";
  } else if (entry_in(c, "claude", {"reused", "done"}) && entry_in(c, "tmux", {"reused", "done"})) {
    st.phase = "starting_session";
  } else {
    st.phase = "installing";
  }
  st.blocker = compute_blocker(c, core_failure).blocker;
  return st;
}

bool looks_offline(std::string_view text) {
  const std::string lower = tivra_base::utf8::ascii_lower(text);
  // An archive refused for its digest was downloaded: the network worked.
  if (lower.find("integrity check failed") != std::string::npos) return false;
  for (const char* needle : {"download", "network", "reach", "timed out", "timeout", "curl", "connection",
                             "could not resolve", "dns", "offline", "error sending request", "no internet"})
    if (lower.find(needle) != std::string::npos) return true;
  return false;
}

bool offline_blocker_pending() {
  auto& s = shared();
  std::lock_guard lock(s.mutex);
  const Cache& c = s.cache;
  const bool core_failure = entry_in(c, "claude", {"failed"}) || entry_in(c, "tmux", {"failed"});
  auto j = compute_blocker(c, core_failure);
  return j.blocker && j.blocker->action == "offline" && j.network_failure;
}

void refresh_login_state(bool signed_in, std::uint64_t as_of) {
  auto& s = shared();
  std::lock_guard lock(s.mutex);
  s.cache.signed_in = signed_in ? SignedIn::Yes : SignedIn::No;
  s.cache.signed_in_as_of = as_of;
}

void refresh_login_state(bool signed_in) { refresh_login_state(signed_in, claude_login::account_changes()); }

bool login_known_signed_in() {
  auto& s = shared();
  std::lock_guard lock(s.mutex);
  return s.cache.signed_in == SignedIn::Yes && s.cache.signed_in_as_of == claude_login::account_changes();
}

void install_rerun_trigger(std::function<void()> callback) {
  auto& s = shared();
  std::lock_guard lock(s.rerun_mutex);
  s.rerun = std::make_shared<std::function<void()>>(std::move(callback));
}

void trigger_rerun() {
  // A setup run after uninstall would install everything again.
  if (supervision::uninstalled()) {
    tivra_base::log_line("[tivra] setup rerun ignored: Tivra was uninstalled");
    return;
  }
  std::shared_ptr<std::function<void()>> callback;
  {
    auto& s = shared();
    std::lock_guard lock(s.rerun_mutex);
    callback = s.rerun;
  }
  if (callback && *callback) (*callback)();
}

void set_session_probe(std::function<bool()> probe) {
  auto& s = shared();
  std::lock_guard lock(s.rerun_mutex);
  s.session_probe = std::move(probe);
}

Json status_reply_blocking() {
  std::function<bool()> probe;
  {
    auto& s = shared();
    std::lock_guard lock(s.rerun_mutex);
    probe = s.session_probe;
  }
  const bool session_ready = probe ? probe() : false;
  // A query that fails or hangs tells nothing: the known state stays, and
  // the next status asks again.
  if (!login_known_signed_in()) {
    const std::uint64_t as_of = claude_login::account_changes();
    if (auto account = claude_login::current_account_blocking()) refresh_login_state(account->logged_in, as_of);
  }
  return to_json(build_status(session_ready));
}

boost::asio::awaitable<rpc_engine::RpcResult> handle_status() {
  auto work = [] { return rpc_engine::RpcResult(status_reply_blocking()); };
  auto failed = [](std::string why) { return rpc_engine::RpcResult(std::unexpected(rpc_engine::RpcError::internal(std::move(why)))); };
  co_return co_await app_state::run_off_runtime<rpc_engine::RpcResult>(std::move(work), failed);
}

void install_setup_routes(rpc_engine::Handlers& handlers) {
  handlers.set(rpc_engine::Route::Setup, [](rpc_engine::RpcCall call) -> boost::asio::awaitable<rpc_engine::RpcResult> {
    if (call.method == "setup.status") co_return co_await handle_status();
    trigger_rerun();
    Json ok = Json::object();
    ok["ok"] = true;
    co_return rpc_engine::RpcResult(std::move(ok));
  });
}

namespace testing {
void reset() {
  auto& s = shared();
  {
    std::lock_guard lock(s.mutex);
    s.cache = Cache{};
  }
  std::lock_guard lock(s.rerun_mutex);
  s.rerun.reset();
  s.session_probe = nullptr;
}
}  // namespace testing

}  // namespace setup_status
