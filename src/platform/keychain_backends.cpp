#include <system_error>

#include "platform/keychain.hpp"
#include "tivra_base/files.hpp"
#include "tivra_base/process.hpp"
#include "tivra_base/utf8.hpp"

namespace platform::keychain {
namespace {

bool plain_service_name(std::string_view service) {
  if (service.empty() || service.size() > 128) return false;
  for (char c : service)
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
          c == '.'))
      return false;
  return service != "." && service != "..";
}

std::unexpected<Failure> failed(std::string detail) { return std::unexpected(Failure{false, std::move(detail)}); }

class FileStore final : public Backend {
 public:
  explicit FileStore(std::filesystem::path dir) : dir_(std::move(dir)) {}

  std::expected<void, Failure> write(std::string_view service, std::string_view value) override {
    if (!plain_service_name(service)) return failed("invalid service name");
    if (auto made = tivra_base::ensure_private_dir(dir_); !made) return failed(made.error().message());
    if (auto w = tivra_base::atomic_write_file(dir_ / std::string(service), value, 0600); !w)
      return failed(w.error().message());
    return {};
  }

  std::expected<void, Failure> remove(std::string_view service) override {
    if (!plain_service_name(service)) return failed("invalid service name");
    std::error_code ec;
    std::filesystem::remove(dir_ / std::string(service), ec);
    if (ec) return failed(ec.message());
    return {};
  }

  std::expected<std::string, Failure> read(std::string_view service, std::optional<std::string_view>) override {
    if (!plain_service_name(service)) return failed("invalid service name");
    const auto path = dir_ / std::string(service);
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) return std::unexpected(Failure{true, {}});
    auto read = tivra_base::read_file(path, 1 << 20);
    if (!read) return failed(read.error().message());
    return std::move(*read);
  }

 private:
  std::filesystem::path dir_;
};

// A word of the tool's interactive command language: single-quoted, or
// double-quoted with backslash escapes when it holds a single quote.
std::string quoted(std::string_view value) {
  if (value.find('\'') == std::string_view::npos) {
    std::string out = "'";
    out.append(value).push_back('\'');
    return out;
  }
  std::string out = "\"";
  for (char c : value) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

class SecurityTool final : public Backend {
 public:
  explicit SecurityTool(std::filesystem::path tool) : tool_(std::move(tool)) {}

  // The value travels on the tool's standard input (its interactive mode
  // reads commands there), so no other user can read it in the process
  // list.
  std::expected<void, Failure> write(std::string_view service, std::string_view value) override {
    if (!plain_service_name(service)) return failed("invalid service name");
    if (value.find_first_of(std::string_view("\n\r\0", 3)) != std::string_view::npos)
      return failed("value holds a line break or NUL");
    tivra_base::ProcessSpec proc;
    proc.argv = {tool_.string(), "-i"};
    proc.stdin_bytes = "add-generic-password -U -a tivra -s " + std::string(service) + " -w " + quoted(value) + "\n";
    proc.deadline = std::chrono::seconds(30);
    auto r = tivra_base::run_process(proc);
    if (!r) return failed(r.error().message());
    const std::string err(tivra_base::utf8::trim(tivra_base::utf8::lossy_decode(r->err)));
    if (!r->success()) {
      if (!err.empty()) return failed(err);
      return failed("`security add-generic-password` exited " + r->status_text());
    }
    // Interactive mode reports a refused command on standard error.
    if (!err.empty()) return failed(err);
    return {};
  }

  std::expected<void, Failure> remove(std::string_view service) override {
    tivra_base::ProcessSpec proc;
    proc.argv = {tool_.string(), "delete-generic-password", "-a", "tivra", "-s", std::string(service)};
    proc.deadline = std::chrono::seconds(30);
    auto r = tivra_base::run_process(proc);
    if (!r) return failed(r.error().message());
    return {};
  }

  std::expected<std::string, Failure> read(std::string_view service, std::optional<std::string_view> account) override {
    tivra_base::ProcessSpec proc;
    proc.argv = {tool_.string(), "find-generic-password", "-s", std::string(service)};
    if (account) {
      proc.argv.push_back("-a");
      proc.argv.emplace_back(*account);
    }
    proc.argv.push_back("-w");
    proc.deadline = std::chrono::seconds(30);
    auto r = tivra_base::run_process(proc);
    if (!r) return failed(r.error().message());
    if (!r->success()) return std::unexpected(Failure{true, {}});
    return std::move(r->out);
  }

 private:
  std::filesystem::path tool_;
};

}  // namespace

std::unique_ptr<Backend> file_store(std::filesystem::path dir) { return std::make_unique<FileStore>(std::move(dir)); }
std::unique_ptr<Backend> security_tool(std::filesystem::path tool) {
  return std::make_unique<SecurityTool>(std::move(tool));
}

}  // namespace platform::keychain
