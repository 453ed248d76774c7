#pragma once
// Descriptor hygiene for a freshly forked child, before it execs or starts
// its own work: nothing the parent had open leaks into it.

namespace tivra_base::detail {

// Closes every descriptor from 3 up except `keep` (below `max_fd` where the
// kernel cannot close a range at once); async-signal-safe.
void close_descriptors_except(int keep, long max_fd);

}  // namespace tivra_base::detail
