#pragma once
// Calls a phone method through the desktop's router table, as the relay
// worker does, and small file helpers.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "fake_claude/fake_claude.hpp"
#include "rpc_engine/router/desktop_handlers.hpp"
#include "rpc_engine/router/router.hpp"
#include "tivra_base/json.hpp"

namespace metrics_test {

using Json = tivra_base::Json;
namespace fs = std::filesystem;
using fake_claude::ScopedEnv;
using fake_claude::TempDir;

inline rpc_engine::RpcResult call(const std::string& method, Json params = Json::object()) {
  static const rpc_engine::Handlers handlers = rpc_engine::desktop_handlers();
  boost::asio::io_context io;
  auto fut = boost::asio::co_spawn(io, rpc_engine::dispatch(handlers, method, "pair", std::move(params)),
                                   boost::asio::use_future);
  io.run();
  return fut.get();
}

inline Json ok(const std::string& method, Json params = Json::object()) {
  auto r = call(method, std::move(params));
  EXPECT_TRUE(r.has_value()) << method << ": " << (r ? "" : r.error().message());
  return r ? *r : Json();
}

inline void write_file(const fs::path& p, const std::string& bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << bytes;
}

inline std::vector<std::string> keys(const Json& obj) {
  std::vector<std::string> out;
  for (auto it = obj.begin(); it != obj.end(); ++it) out.push_back(it.key());
  return out;
}

}  // namespace metrics_test
