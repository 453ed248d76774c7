#include "tivra_base/guarded_thread.hpp"

#include <pthread.h>

#include <exception>
#include <thread>
#include <utility>

#include "tivra_base/log.hpp"

namespace tivra_base {
namespace {

void name_this_thread(const std::string& name) {
  const std::string shown = name.substr(0, 15);
#if defined(__APPLE__)
  ::pthread_setname_np(shown.c_str());
#else
  ::pthread_setname_np(::pthread_self(), shown.c_str());
#endif
}

void report(std::string_view name, std::string_view what) noexcept {
  try {
    logf("[tivra] {} ended by an exception: {}", name, what);
  } catch (...) {
    // Out of memory even for the line: nothing more can be said.
  }
}

}  // namespace

void run_guarded(std::string_view name, const std::function<void()>& body) noexcept {
  try {
    body();
  } catch (const std::exception& e) {
    report(name, e.what());
  } catch (...) {
    report(name, "an exception of unknown type");
  }
}

void start_detached_thread(std::string name, std::function<void()> body) {
  std::string label = name + " thread";
  std::thread([name = std::move(name), label = std::move(label), body = std::move(body)] {
    name_this_thread(name);
    run_guarded(label, body);
  }).detach();
}

}  // namespace tivra_base
