#include "rpc_engine/control/control.hpp"
#include "tivra_base/log.hpp"
#include "tivra_base/utf8.hpp"

namespace rpc_engine::control {

namespace {
constexpr std::size_t kDebugLogChars = 2000;
}

Json debug_log(const Json& params) {
  const std::string text = tivra_base::dump_compact(params);
  tivra_base::log_line("[tivra-rpc] debug.log from phone: " +
                       std::string(tivra_base::utf8::take_chars(text, kDebugLogChars)));
  Json out = Json::object();
  out["ok"] = true;
  return out;
}

}  // namespace rpc_engine::control
