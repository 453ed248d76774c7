#include "app_state/capture_compress.hpp"

#include <mutex>
#include <string>
#include <unordered_map>

#include "app_state/relay_config.hpp"
#include "tivra_base/encoding.hpp"
#include "xfer/codec.hpp"

namespace app_state {
namespace {

struct CaptureCache {
  std::mutex mutex;
  std::unordered_map<std::string, std::string> by_digest;  // sha256 hex -> base64 of deflated text
};

CaptureCache& capture_compress_cache() {
  static CaptureCache cache;
  return cache;
}

}  // namespace

void maybe_compress_capture(std::string_view method, tivra_base::Json& result) {
  if (method != "tmux.capture" || !chunked_send_enabled() || !result.is_object()) return;
  auto it = result.find("content");
  if (it == result.end() || !it->is_string()) return;
  const std::string& content = it->get_ref<const std::string&>();
  const std::string key = xfer::sha256_hex(content);

  auto& cache = capture_compress_cache();
  std::string encoded;
  {
    std::lock_guard lock(cache.mutex);
    if (auto hit = cache.by_digest.find(key); hit != cache.by_digest.end()) encoded = hit->second;
  }
  if (encoded.empty()) {
    // Compressed outside the lock; two workers on one screen both compress.
    auto packed = xfer::deflate(content);
    if (!packed) return;
    encoded = tivra_base::base64_encode(*packed);
    std::lock_guard lock(cache.mutex);
    if (cache.by_digest.size() > 63) cache.by_digest.clear();
    cache.by_digest[key] = encoded;
  }
  result["content"] = std::move(encoded);
  result["enc"] = "deflate";
}

std::size_t capture_compress_cache_len() {
  auto& cache = capture_compress_cache();
  std::lock_guard lock(cache.mutex);
  return cache.by_digest.size();
}

}  // namespace app_state
