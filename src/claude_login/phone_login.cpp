#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "app_state/off_runtime.hpp"
#include "claude_login/claude_env.hpp"
#include "claude_login/claude_login.hpp"
#include "claude_login/login_child.hpp"
#include "claude_proxy/which_claude.hpp"
#include "setup_clock/limits.hpp"
#include "tivra_base/utf8.hpp"
#include "tivra_llm_spawn/own_run.hpp"
#include "tivra_base/computer_word.hpp"

namespace claude_login {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr auto kAddressWait = 20s;
constexpr auto kPendingMaxAge = 300s;
constexpr auto kCompletionWait = 40s;

// The one-shot hand-off of the sign-in address: the first reader that
// finds one fills it; later ones are dropped.
struct AddressSlot {
  std::mutex mutex;
  std::condition_variable arrived;
  std::optional<std::string> url;
};

struct PendingLogin {
  std::unique_ptr<LoginChild> child;
  Clock::time_point stored_at;
};

// PENDING_LOGIN: at most one parked sign-in for the whole process.
struct PendingSlot {
  std::mutex mutex;
  std::unique_ptr<PendingLogin> login;
};

PendingSlot& pending_slot() {
  static PendingSlot slot;
  return slot;
}

// Puts `login` in; returns what was there, so the caller drops (and kills)
// it outside the lock.
std::unique_ptr<PendingLogin> replace_pending(std::unique_ptr<PendingLogin> login) {
  auto& slot = pending_slot();
  std::lock_guard lock(slot.mutex);
  std::swap(slot.login, login);
  return login;
}

}  // namespace

std::expected<PhoneLoginStart, std::string> start_phone_login_blocking() {
  auto claude = claude_proxy::which_claude();
  if (!claude) return std::unexpected(std::string("Claude isn't installed on this " TIVRA_COMPUTER " yet."));
  if (auto account = current_account_blocking(); account && account->logged_in)
    return PhoneLoginStart{AlreadySignedIn{std::move(*account)}};

  // Started, like every run of the agent that is no tab, in a folder of the
  // program's own; the child keeps it as its folder once started.
  const tivra_llm_spawn::WorkDir folder(tivra_llm_spawn::kCommandRole);
  if (!folder.ok()) return std::unexpected(std::string(tivra_llm_spawn::kNoOwnFolderText));
  LoginCommand command;
  command.argv = {claude->string(), "auth", "login", "--claudeai"};
  command.cwd = folder.path().string();
  apply_claude_env(command);
  command.env_set.emplace_back("BROWSER", "/usr/bin/true");
  command.env_set.emplace_back("DISPLAY", "");

  auto address = std::make_shared<AddressSlot>();
  auto on_line = [address](std::string_view line) {
    auto url = extract_url(tivra_base::utf8::lossy_decode(line));
    if (!url) return;
    std::lock_guard lock(address->mutex);
    if (address->url) return;
    address->url = std::move(*url);
    address->arrived.notify_all();
  };
  auto child = LoginChild::start(command, on_line);
  if (!child) return std::unexpected("spawn claude auth login: " + child.error());

  std::optional<std::string> url;
  {
    std::unique_lock lock(address->mutex);
    address->arrived.wait_for(lock, setup_clock::limit(kAddressWait), [&] { return address->url.has_value(); });
    url = address->url;
  }
  if (!url) return std::unexpected(std::string("Couldn't start Claude sign-in. Please try again."));

  auto login = std::make_unique<PendingLogin>();
  login->child = std::move(*child);
  login->stored_at = Clock::now();
  auto previous = replace_pending(std::move(login));
  previous.reset();  // a sign-in still waiting there is killed
  return PhoneLoginStart{Started{std::move(*url)}};
}

std::expected<ClaudeAccount, std::string> complete_phone_login_blocking(std::string code) {
  std::string trimmed(tivra_base::utf8::trim(code));
  std::unique_ptr<PendingLogin> login = replace_pending(nullptr);
  if (!login) return std::unexpected(std::string("No Claude sign-in is in progress. Tap Connect and try again."));
  if (Clock::now() - login->stored_at > kPendingMaxAge)
    return std::unexpected(std::string("Sign-in took too long. Tap Connect to start again."));

  // A sign-in that ran, done or not, may have changed the account.
  struct NoteChange {
    ~NoteChange() { note_account_change(); }
  } note_change;
  LoginChild& child = *login->child;
  if (child.has_stdin()) {
    auto wrote = child.write_stdin(trimmed + "\n");
    if (!wrote) return std::unexpected("Couldn't deliver the code: " + wrote.error());
    child.close_stdin();
  }
  if (!child.wait_exit(setup_clock::limit(kCompletionWait))) {
    child.kill_and_wait();
    return std::unexpected(std::string("Sign-in didn't complete in time. Try again."));
  }
  auto account = current_account_blocking();
  if (account && account->logged_in) return std::move(*account);
  return std::unexpected(std::string("That code didn't complete sign-in. Tap Connect to try again."));
}

// The awaitable forms: the blocking work runs on a thread of its own. The
// lambdas are named locals (never temporaries inside co_await).
boost::asio::awaitable<std::expected<ClaudeAccount, std::string>> current_account() {
  auto work = [] { return current_account_blocking(); };
  co_return co_await app_state::run_off_runtime<std::expected<ClaudeAccount, std::string>>(std::move(work));
}

boost::asio::awaitable<std::expected<PhoneLoginStart, std::string>> start_phone_login() {
  auto work = [] { return start_phone_login_blocking(); };
  co_return co_await app_state::run_off_runtime<std::expected<PhoneLoginStart, std::string>>(std::move(work));
}

boost::asio::awaitable<std::expected<ClaudeAccount, std::string>> complete_phone_login(std::string code) {
  auto work = [code = std::move(code)]() mutable { return complete_phone_login_blocking(std::move(code)); };
  co_return co_await app_state::run_off_runtime<std::expected<ClaudeAccount, std::string>>(std::move(work));
}

boost::asio::awaitable<std::expected<void, std::string>> logout() {
  auto work = [] { return logout_blocking(); };
  co_return co_await app_state::run_off_runtime<std::expected<void, std::string>>(std::move(work));
}

namespace testing {
std::optional<int> pending_login_pid() {
  auto& slot = pending_slot();
  std::lock_guard lock(slot.mutex);
  if (!slot.login) return std::nullopt;
  return slot.login->child->pid();
}
void age_pending_login(std::chrono::seconds age) {
  auto& slot = pending_slot();
  std::lock_guard lock(slot.mutex);
  if (slot.login) slot.login->stored_at -= age;
}
}  // namespace testing

}  // namespace claude_login
