#include "app_state/request_services.hpp"

#include <mutex>

#include "app_state/app_state.hpp"
#include "app_state/off_runtime.hpp"
#include "bridge/bridge.hpp"
#include "claude_proxy/which_claude.hpp"
#include "tivra_base/process.hpp"
#include "tivra_base/utf8.hpp"
#include "tivra_llm_spawn/own_run.hpp"

#if __has_include("app_state/settings.hpp")
#include "app_state/settings.hpp"
#define TIVRA_HAVE_SETTINGS_REPLY 1
#endif

namespace app_state {
namespace asio = boost::asio;
using Json = tivra_base::Json;

namespace {

std::mutex g_services_mutex;
std::shared_ptr<const RequestServices> g_services;

// Far more than any chat answer; keeps a runaway child from filling memory.
constexpr std::size_t kChatOutputCap = 16u << 20;

}  // namespace

std::expected<std::string, std::string> run_chat_once(const std::string& text, std::chrono::milliseconds timeout) {
  auto claude = claude_proxy::which_claude();
  if (!claude) return std::unexpected(std::string("failed to spawn claude: could not find `claude` on PATH - install Claude Code first"));
  // The user's text goes on standard input: out of the process list, and
  // of any length.
  tivra_base::ProcessSpec proc = tivra_llm_spawn::print_run(*claude, {"--print", "--output-format", "text"}, text,
                                                            tivra_llm_spawn::ToolPolicy::AsConfigured());
  // Without the memory folder it runs in a folder of the program's own,
  // never in whichever folder this program was started from.
  std::optional<tivra_llm_spawn::WorkDir> own_folder;
  if (bridge::DETECTED->root) {
    proc.cwd = *bridge::DETECTED->root;
  } else {
    own_folder.emplace("chat");
    if (!own_folder->ok())
      return std::unexpected("failed to spawn claude: " + std::string(tivra_llm_spawn::kNoOwnFolderText));
    proc.cwd = own_folder->path();
  }
  proc.deadline = timeout;
  proc.stdout_cap = kChatOutputCap;
  auto ran = tivra_base::run_process(proc);
  if (!ran) return std::unexpected("failed to spawn claude: " + ran.error().message());
  if (ran->timed_out)
    return std::unexpected("subprocess i/o: claude one_shot timed out after " +
                           std::to_string(std::chrono::duration_cast<std::chrono::seconds>(timeout).count()) + "s");
  if (!ran->success())
    return std::unexpected("subprocess i/o: claude exited " + ran->status_text() + ": " +
                           std::string(tivra_base::utf8::trim(tivra_base::utf8::lossy_decode(ran->err))));
  return tivra_base::utf8::lossy_decode(ran->out);
}

RequestServices default_request_services() {
  RequestServices s;
  s.dispatch = [](AppState&, std::string method, std::string, Json) -> asio::awaitable<RequestServices::RpcResult> {
    co_return std::unexpected(rpc_engine::RpcError::method_not_supported(std::move(method)));
  };
  s.terminal_to_doc = [](AppState&, std::string, Json) -> asio::awaitable<RequestServices::RpcResult> {
    co_return std::unexpected(rpc_engine::RpcError::method_not_supported("terminal.toDoc"));
  };
  s.connector_rpc = [](AppState&, std::string, std::string method,
                       Json) -> asio::awaitable<std::expected<Json, std::string>> {
    co_return std::unexpected("E_RPC_METHOD_NOT_SUPPORTED:" + method);
  };
  s.gh_op = [](AppState&, std::string, protocol::GhOp) -> asio::awaitable<protocol::GhResult> {
    co_return protocol::GhResult::err("GitHub operations are not available in this build");
  };
#ifdef TIVRA_HAVE_SETTINGS_REPLY
  s.settings_modes = [](AppState& state, std::string pair_id) -> Json {
    auto db = state.pair_store;
    PairSettingReader read = [db](std::string_view pid, std::string_view key) -> std::optional<std::string> {
      if (!db) return std::nullopt;
      auto value = db->get_setting(pid, key);
      if (!value) return std::nullopt;
      return *value;
    };
    return settings_modes_response(read, pair_id);
  };
#else
  s.settings_modes = [](AppState&, std::string) -> Json { return Json::object(); };
#endif
  s.chat = [](std::string text) -> asio::awaitable<std::expected<std::string, std::string>> {
    // Named, not a temporary inside the co_await: g++ 12 destroys such
    // temporaries (a closure holding a string here) twice.
    auto work = [text = std::move(text)] { return run_chat_once(text); };
    co_return co_await run_off_runtime<std::expected<std::string, std::string>>(std::move(work));
  };
  return s;
}

void set_request_services(RequestServices services) {
  auto shared = std::make_shared<const RequestServices>(std::move(services));
  std::lock_guard lock(g_services_mutex);
  g_services = std::move(shared);
}

std::shared_ptr<const RequestServices> installed_request_services() {
  std::lock_guard lock(g_services_mutex);
  if (!g_services) g_services = std::make_shared<const RequestServices>(default_request_services());
  return g_services;
}

}  // namespace app_state
