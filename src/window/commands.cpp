#include "window/commands.hpp"

#include <exception>
#include <future>
#include <utility>

#include <fmt/format.h>

namespace window {
namespace {

using Services = WindowServices;

struct Call {
  std::string_view name;
  const Json& args;
  const Services& services;
  AppHandle& app;
};

using Body = CallResult (*)(const Call&);
// A command whose serving operation answers later by itself, so no thread
// waits for it.
using DeferredBody = void (*)(const Call&, Reply);

struct Command {
  std::string_view name;
  bool sync;
  Body body;
  DeferredBody deferred = nullptr;
};

std::string_view json_type_word(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return "a boolean";
    case Json::value_t::string: return "a string";
    case Json::value_t::array: return "an array";
    case Json::value_t::object: return "an object";
    case Json::value_t::binary: return "binary data";
    case Json::value_t::discarded: return "nothing";
    default: return "a number";
  }
}

const Json* find_arg(const Json& args, std::string_view key) {
  if (!args.is_object()) return nullptr;
  auto it = args.find(key);
  return it == args.end() ? nullptr : &*it;
}

std::expected<std::string, std::string> text_arg(const Call& c, std::string_view key) {
  const Json* v = find_arg(c.args, key);
  if (!v) return std::unexpected(argument_error(c.name, key, "missing required key"));
  if (!v->is_string())
    return std::unexpected(argument_error(c.name, key, fmt::format("expected a string, found {}", json_type_word(*v))));
  return v->get<std::string>();
}

std::expected<bool, std::string> bool_arg(const Call& c, std::string_view key) {
  const Json* v = find_arg(c.args, key);
  if (!v) return std::unexpected(argument_error(c.name, key, "missing required key"));
  if (!v->is_boolean())
    return std::unexpected(argument_error(c.name, key, fmt::format("expected a boolean, found {}", json_type_word(*v))));
  return v->get<bool>();
}

// A serving operation that this build has no body for.
template <class F>
std::expected<void, std::string> require(const Call& c, const F& f) {
  if (!f) return std::unexpected(fmt::format("{} is not available in this build", c.name));
  return {};
}

CallResult null_result(const Result<void>& r) {
  if (!r) return std::unexpected(r.error());
  return Json(nullptr);
}

template <class T>
CallResult record_result(const Result<T>& r) {
  if (!r) return std::unexpected(r.error());
  return to_json(*r);
}

CallResult json_result(const Result<Json>& r) {
  if (!r) return std::unexpected(r.error());
  return *r;
}

CallResult text_result(const Result<std::string>& r) {
  if (!r) return std::unexpected(r.error());
  return Json(*r);
}

#define REQUIRE(fn)                                           \
  if (auto ok = require(c, c.services.fn); !ok) return std::unexpected(ok.error())

// The connector commands' routing: each connection belongs to one paired phone.
std::expected<PairRouting, std::string> routing(const Call& c) {
  if (!c.services.current_pair_routing)
    return std::unexpected(fmt::format("{} is not available in this build", c.name));
  return c.services.current_pair_routing();
}

std::expected<std::string, std::string> connector_arg(const Call& c) {
  auto id = text_arg(c, "id");
  if (!id) return std::unexpected(id.error());
  if (!c.services.connector_from_wire)
    return std::unexpected(fmt::format("{} is not available in this build", c.name));
  auto connector = c.services.connector_from_wire(*id);
  if (!connector) return std::unexpected("unknown connector: " + *id);
  return *connector;
}

const std::array<Command, COMMAND_COUNT> TABLE = {{
    {"get_pair_payload", true,
     [](const Call& c) -> CallResult {
       REQUIRE(get_pair_payload);
       return record_result(c.services.get_pair_payload());
     }},
    {"start_relay", false,
     [](const Call& c) -> CallResult {
       REQUIRE(start_relay);
       return null_result(c.services.start_relay());
     }},
    {"pair_status", false,
     [](const Call& c) -> CallResult {
       REQUIRE(pair_status);
       return record_result(c.services.pair_status());
     }},
    {"reset_pairing", true,
     [](const Call& c) -> CallResult {
       REQUIRE(reset_pairing);
       return null_result(c.services.reset_pairing());
     }},
    {"dev_set_peer", true,
     [](const Call& c) -> CallResult {
       auto key = text_arg(c, "peerPubkeyB64");
       if (!key) return std::unexpected(key.error());
       REQUIRE(dev_set_peer);
       return null_result(c.services.dev_set_peer(*key));
     }},
    {"send_imessage_pair_link", false,
     [](const Call& c) -> CallResult {
       auto url = text_arg(c, "url");
       if (!url) return std::unexpected(url.error());
       REQUIRE(send_imessage_pair_link);
       return null_result(c.services.send_imessage_pair_link(*url));
     }},
    {"detect_claude_cli", false,
     [](const Call& c) -> CallResult {
       REQUIRE(detect_claude_cli);
       return to_json(c.services.detect_claude_cli());
     }},
    {"verify_claude_cli", false,
     [](const Call& c) -> CallResult {
       REQUIRE(verify_claude_cli);
       return to_json(c.services.verify_claude_cli());
     }},
    {"install_claude_cli", false,
     [](const Call& c) -> CallResult {
       REQUIRE(install_claude_cli);
       return record_result(c.services.install_claude_cli(c.app));
     }},
    {"tmux_status", false,
     [](const Call& c) -> CallResult {
       REQUIRE(tmux_status);
       return to_json(c.services.tmux_status());
     }},
    {"ensure_tmux", false,
     [](const Call& c) -> CallResult {
       REQUIRE(ensure_tmux);
       // The blocking pool does the work; a worker that dies is the call's failure.
       auto done = std::make_shared<std::promise<Result<std::string>>>();
       auto future = done->get_future();
       auto ensure = c.services.ensure_tmux;
       c.app.spawn_blocking([done, ensure] {
         try {
           done->set_value(ensure());
         } catch (...) {
           done->set_exception(std::current_exception());
         }
       });
       try {
         return text_result(future.get());
       } catch (const std::exception& e) {
         return std::unexpected(std::string("ensure_tmux join error: ") + e.what());
       } catch (...) {
         return std::unexpected(std::string("ensure_tmux join error: unknown failure"));
       }
     }},
    {"first_run_done", true,
     [](const Call& c) -> CallResult {
       REQUIRE(first_run_done);
       return Json(c.services.first_run_done());
     }},
    {"run_first_run_setup", false, nullptr,
     [](const Call& c, Reply reply) {
       if (auto ok = require(c, c.services.run_first_run_setup); !ok) return reply(std::unexpected(ok.error()));
       // A run can take minutes, and a call during a run waits for the next
       // one: the answer comes from the run, not from a waiting thread.
       c.services.run_first_run_setup(c.app, [reply](Result<Json> report) { reply(std::move(report)); });
     }},
    {"get_keep_awake_setting", true,
     [](const Call& c) -> CallResult {
       REQUIRE(get_keep_awake_setting);
       return to_json(c.services.get_keep_awake_setting());
     }},
    {"set_keep_awake", true,
     [](const Call& c) -> CallResult {
       auto enabled = bool_arg(c, "enabled");
       if (!enabled) return std::unexpected(enabled.error());
       REQUIRE(set_keep_awake);
       return record_result(c.services.set_keep_awake(*enabled));
     }},
    {"power_recommendation", true,
     [](const Call& c) -> CallResult {
       REQUIRE(power_recommendation);
       return to_json(c.services.power_recommendation());
     }},
    {"get_keep_alive_setting", true,
     [](const Call& c) -> CallResult {
       REQUIRE(get_keep_alive_setting);
       return to_json(c.services.get_keep_alive_setting());
     }},
    {"set_keep_alive", true,
     [](const Call& c) -> CallResult {
       auto enabled = bool_arg(c, "enabled");
       if (!enabled) return std::unexpected(enabled.error());
       REQUIRE(set_keep_alive);
       return to_json(c.services.set_keep_alive(*enabled));
     }},
    {"doctor", false,
     [](const Call& c) -> CallResult {
       REQUIRE(doctor);
       return to_json(c.services.doctor());
     }},
    {"send_support_report", false,
     [](const Call& c) -> CallResult {
       REQUIRE(send_support_report);
       return text_result(c.services.send_support_report());
     }},
    {"uninstall_tivra", false,
     [](const Call& c) -> CallResult {
       REQUIRE(uninstall_tivra);
       return json_result(c.services.uninstall_tivra());
     }},
    {"get_self_update_status", true,
     [](const Call& c) -> CallResult {
       REQUIRE(get_self_update_status);
       return c.services.get_self_update_status();
     }},
    {"get_claude_update_status", true,
     [](const Call& c) -> CallResult {
       REQUIRE(get_claude_update_status);
       return c.services.get_claude_update_status();
     }},
    {"connectors_list", false,
     [](const Call& c) -> CallResult {
       auto r = routing(c);
       if (!r) return std::unexpected(r.error());
       REQUIRE(connectors_list);
       return json_result(c.services.connectors_list(*r));
     }},
    {"connector_status", false,
     [](const Call& c) -> CallResult {
       auto connector = connector_arg(c);
       if (!connector) return std::unexpected(connector.error());
       auto r = routing(c);
       if (!r) return std::unexpected(r.error());
       REQUIRE(connector_status);
       return json_result(c.services.connector_status(*connector, *r));
     }},
    {"connector_disconnect", false,
     [](const Call& c) -> CallResult {
       auto connector = connector_arg(c);
       if (!connector) return std::unexpected(connector.error());
       auto r = routing(c);
       if (!r) return std::unexpected(r.error());
       REQUIRE(connector_disconnect);
       return null_result(c.services.connector_disconnect(*connector, *r));
     }},
    {"connector_connect_slack", false,
     [](const Call& c) -> CallResult {
       auto r = routing(c);
       if (!r) return std::unexpected(r.error());
       REQUIRE(connector_connect_slack);
       auto name = c.services.connector_connect_slack(*r);
       if (!name) return std::unexpected(name.error());
       return *name ? Json(**name) : Json(nullptr);
     }},
    {"connector_connect_perplexity", false,
     [](const Call& c) -> CallResult {
       auto key = text_arg(c, "apiKey");
       if (!key) return std::unexpected(key.error());
       auto r = routing(c);
       if (!r) return std::unexpected(r.error());
       REQUIRE(connector_connect_perplexity);
       return null_result(c.services.connector_connect_perplexity(*key, *r));
     }},
}};

#undef REQUIRE

const Command* find_command(std::string_view name) {
  for (const auto& cmd : TABLE)
    if (cmd.name == name) return &cmd;
  return nullptr;
}

// Runs one body; an exception escaping a serving operation becomes the
// call's failure instead of ending the program.
CallResult run_body(const Command& cmd, const Json& args, const Services& services, AppHandle& app) {
  try {
    return cmd.body(Call{cmd.name, args, services, app});
  } catch (const std::exception& e) {
    return std::unexpected(fmt::format("{} failed: {}", cmd.name, e.what()));
  } catch (...) {
    return std::unexpected(fmt::format("{} failed", cmd.name));
  }
}

// The same for a deferred body; a failure to start answers at once.
void run_deferred(const Command& cmd, const Json& args, const Services& services, AppHandle& app, Reply reply) {
  try {
    cmd.deferred(Call{cmd.name, args, services, app}, reply);
  } catch (const std::exception& e) {
    reply(std::unexpected(fmt::format("{} failed: {}", cmd.name, e.what())));
  } catch (...) {
    reply(std::unexpected(fmt::format("{} failed", cmd.name)));
  }
}

}  // namespace

const std::array<std::string_view, COMMAND_COUNT>& command_names() {
  static const std::array<std::string_view, COMMAND_COUNT> names = [] {
    std::array<std::string_view, COMMAND_COUNT> n{};
    for (std::size_t i = 0; i < COMMAND_COUNT; ++i) n[i] = TABLE[i].name;
    return n;
  }();
  return names;
}

bool is_sync_command(std::string_view name) {
  const Command* cmd = find_command(name);
  return cmd && cmd->sync;
}

std::string argument_error(std::string_view command, std::string_view argument, std::string_view why) {
  return fmt::format("invalid args `{}` for command `{}`: {}", argument, command, why);
}

std::string unknown_command_error(std::string_view name) { return fmt::format("command {} not found", name); }

CommandHandler::CommandHandler(std::shared_ptr<const WindowServices> services, AppHandle& app)
    : services_(std::move(services)), app_(app) {}

bool CommandHandler::handle(std::string_view name, const Json& args, Reply reply) const {
  const Command* cmd = find_command(name);
  if (!cmd) return false;
  if (cmd->sync) {
    reply(run_body(*cmd, args, *services_, app_));
    return true;
  }
  if (cmd->deferred) {
    app_.spawn([cmd, args, services = services_, &app = app_, reply = std::move(reply)] {
      run_deferred(*cmd, args, *services, app, reply);
    });
    return true;
  }
  app_.spawn([cmd, args, services = services_, &app = app_, reply = std::move(reply)] {
    reply(run_body(*cmd, args, *services, app));
  });
  return true;
}

}  // namespace window
