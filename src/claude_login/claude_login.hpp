#pragma once
// The agent program's own sign-in, read and driven from the phone: the
// sign-in program is started without a browser, its sign-in address goes
// to the phone, and the code the phone sends back is typed into the
// waiting program. Errors are texts written for people.
//
// Each operation has a blocking form (for threads that may block) and an
// awaitable form that runs the blocking one off the relay runtime.
#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <boost/asio/awaitable.hpp>

namespace claude_login {

struct ClaudeAccount {
  bool logged_in = false;
  std::optional<std::string> subscription_type;
  std::optional<std::string> email;
  std::optional<std::string> auth_method;
  bool operator==(const ClaudeAccount&) const = default;
};

struct AlreadySignedIn {
  ClaudeAccount account;
};
struct Started {
  std::string authorize_url;
};
using PhoneLoginStart = std::variant<AlreadySignedIn, Started>;

// `auth status --json` output → the account; text that is not JSON reads
// as signed out (current_account_blocking refuses such an answer).
ClaudeAccount parse_status_json(std::string_view text);
// The first "https://" address in the line, up to white space, a control
// character, a quote or a closing parenthesis.
std::optional<std::string> extract_url(std::string_view line);

// An error when the program is missing, cannot be run, hangs past its
// deadline or prints no sign-in state: the account is then unknown.
std::expected<ClaudeAccount, std::string> current_account_blocking();
// Counts sign-outs and finished sign-in attempts (whatever their outcome):
// what was read of the account before the count moved may be stale.
std::uint64_t account_changes();
void note_account_change();
// Blocks up to 20 s waiting for the sign-in address.
std::expected<PhoneLoginStart, std::string> start_phone_login_blocking();
// Blocks up to 40 s waiting for the sign-in program to finish.
std::expected<ClaudeAccount, std::string> complete_phone_login_blocking(std::string code);
std::expected<void, std::string> logout_blocking();

boost::asio::awaitable<std::expected<ClaudeAccount, std::string>> current_account();
boost::asio::awaitable<std::expected<PhoneLoginStart, std::string>> start_phone_login();
boost::asio::awaitable<std::expected<ClaudeAccount, std::string>> complete_phone_login(std::string code);
boost::asio::awaitable<std::expected<void, std::string>> logout();

namespace testing {
// Whether a sign-in is parked, and the pid of its child.
std::optional<int> pending_login_pid();
// Makes the parked sign-in look `age` older than it is.
void age_pending_login(std::chrono::seconds age);
}  // namespace testing

}  // namespace claude_login
