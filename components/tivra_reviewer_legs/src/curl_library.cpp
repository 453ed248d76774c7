#include "curl_library.hpp"

#include <dlfcn.h>

namespace tivra_reviewer_legs::detail {
namespace {

// The sonames Debian-family systems ship: the OpenSSL build first, then the
// GnuTLS one (same ABI), then the development link.
constexpr const char* kSonames[] = {"libcurl.so.4", "libcurl-gnutls.so.4", "libcurl.so"};

template <typename Fn>
bool bind(void* handle, const char* name, Fn& out) {
  out = reinterpret_cast<Fn>(::dlsym(handle, name));
  return out != nullptr;
}

std::expected<CurlLibrary, std::string> load() {
  void* handle = nullptr;
  std::string first_error;
  for (const char* soname : kSonames) {
    // Never closed: libcurl keeps global state until the process ends.
    handle = ::dlopen(soname, RTLD_NOW | RTLD_LOCAL);
    if (handle) break;
    if (first_error.empty()) {
      const char* e = ::dlerror();
      first_error = e ? e : soname;
    }
  }
  if (!handle) return std::unexpected("libcurl could not be loaded: " + first_error);

  CurlLibrary lib{};
  CURLcode (*global_init)(long) = nullptr;
  const char* missing = nullptr;
  auto need = [&](const char* name, auto& fn) {
    if (!missing && !bind(handle, name, fn)) missing = name;
  };
  need("curl_global_init", global_init);
  need("curl_easy_init", lib.easy_init);
  need("curl_easy_cleanup", lib.easy_cleanup);
  need("curl_easy_setopt", lib.easy_setopt);
  need("curl_easy_perform", lib.easy_perform);
  need("curl_easy_getinfo", lib.easy_getinfo);
  need("curl_easy_strerror", lib.easy_strerror);
  need("curl_slist_append", lib.slist_append);
  need("curl_slist_free_all", lib.slist_free_all);
  if (missing) return std::unexpected(std::string("libcurl lacks ") + missing);
  if (global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) return std::unexpected(std::string("curl_global_init failed"));
  return lib;
}

}  // namespace

std::expected<const CurlLibrary*, std::string> curl_library() {
  static const std::expected<CurlLibrary, std::string> loaded = load();
  if (!loaded) return std::unexpected(loaded.error());
  return &*loaded;
}

}  // namespace tivra_reviewer_legs::detail
