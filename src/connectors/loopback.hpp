#pragma once
// The one-shot listener on the loopback interface that receives a
// browser's OAuth redirect on this computer: one connection, one request
// line, one fixed page back, then the port is closed.
#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace connectors::loopback {

struct LoopbackError {
  enum class Kind { Bind, Timeout, Accept, NoCode, Provider };
  Kind kind = Kind::Bind;
  std::string text;
  std::string message() const;
};

struct Parsed {
  std::optional<std::string> code;
  std::optional<std::string> state;
  std::optional<std::string> error;
};

extern const std::string_view kSuccessPage;
extern const std::string_view kFailurePage;

class Loopback {
 public:
  static std::expected<Loopback, LoopbackError> bind(const std::string& host, unsigned short port, std::string path);
  Loopback(Loopback&& other) noexcept;
  Loopback& operator=(Loopback&&) = delete;
  ~Loopback();

  unsigned short port() const { return port_; }
  std::string redirect_uri() const;
  // Serves exactly one connection (each of the accept and the read may
  // take up to `timeout`), then closes the port.
  std::expected<Parsed, LoopbackError> wait(std::chrono::milliseconds timeout) &&;

 private:
  Loopback(int fd, unsigned short port, std::string path) : fd_(fd), port_(port), path_(std::move(path)) {}
  int fd_ = -1;
  unsigned short port_ = 0;
  std::string path_;
};

// Reads up to a line feed, 8192 bytes or the peer's close (pieces of at
// most 1024 bytes); nothing when `timeout` passes first; an error text on
// a failed read.
std::expected<std::optional<std::string>, std::string> read_request_line(int fd, std::chrono::milliseconds timeout);
std::optional<Parsed> parse_query(std::string_view request, std::string_view expected_path);
std::string percent_decode(std::string_view text);

}  // namespace connectors::loopback
