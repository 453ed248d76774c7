#pragma once
// ISO-8601 UTC timestamps with whole seconds, always ending "+00:00"
// (2026-03-01T09:05:07+00:00): the form of every record, log and store.
#include <optional>
#include <string>
#include <string_view>

namespace tivra_vocab {

// The current UTC time; a clock before 1970 gives the epoch.
std::string now_iso();
// Unix seconds, truncated to whole seconds; not-a-number gives the epoch.
std::string iso_from_unix(double unix_seconds);
// The unix seconds of a text in exactly that form (a valid date and time,
// "+00:00" after the seconds); none for any other text.
std::optional<double> unix_from_iso(std::string_view text);
// The current unix time in seconds, with the fraction.
double now_unix();

}  // namespace tivra_vocab
