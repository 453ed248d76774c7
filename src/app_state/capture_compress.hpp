#pragma once
// Terminal captures sent to the phone travel deflated when chunked sending
// is on; a repeated screen is served from a small cache of its digest.
#include <cstddef>
#include <string_view>

#include "tivra_base/json.hpp"

namespace app_state {

// For "tmux.capture" with chunked sending on and a string "content":
// replaces content with the base64 of its raw DEFLATE form and adds
// "enc":"deflate". Anything else, or a compression failure, leaves the
// result unchanged.
void maybe_compress_capture(std::string_view method, tivra_base::Json& result);

// Entries in the capture cache (never more than 64).
std::size_t capture_compress_cache_len();

}  // namespace app_state
