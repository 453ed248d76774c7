#pragma once
// Stored times ("2026-03-01T09:05:07+00:00") compared to the second.
#include <cstddef>
#include <optional>
#include <string_view>

namespace tivra_ask_store::detail {

// The "YYYY-MM-DDTHH:MM:SS" head of a stored time, which sorts as the times
// do; none for a text of another form.
inline std::optional<std::string_view> iso_seconds(std::string_view ts) {
  constexpr std::size_t kSecondsLength = 19;
  if (ts.size() < kSecondsLength) return std::nullopt;
  for (std::size_t i = 0; i < kSecondsLength; ++i) {
    const char c = ts[i];
    const bool ok = (i == 4 || i == 7)     ? c == '-'
                    : i == 10              ? c == 'T'
                    : (i == 13 || i == 16) ? c == ':'
                                           : (c >= '0' && c <= '9');
    if (!ok) return std::nullopt;
  }
  return ts.substr(0, kSecondsLength);
}

}  // namespace tivra_ask_store::detail
