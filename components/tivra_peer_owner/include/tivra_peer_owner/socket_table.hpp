#pragma once
// Linux's table of TCP sockets, read two ways into one form of entry
// (`TableEntry`) that `owner_in_table` judges: the exact netlink lookup by
// the socket's two ends (as `ss` asks), else the text tables /proc/net/tcp
// and /proc/net/tcp6.
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <mutex>
#include <optional>
#include <span>
#include <string_view>

#include "tivra_peer_owner/peer_owner.hpp"

namespace tivra_peer_owner {

// The entry `tables` (the text of /proc/net/tcp and of /proc/net/tcp6, one
// after the other) holds for the socket, asked as a `TableLookup` is: a
// remote end of port 0 and a zero address asks for the listener a new
// connection to the local end would reach (one bound to that address, else
// to any; nothing when those disagree on their owner).
std::optional<TableEntry> entry_in_proc_net_tcp(std::string_view tables, const TcpSocketId& socket);
// The owner those tables name for the socket (`owner_in_table`).
std::optional<uid_t> owner_in_proc_net_tcp(std::string_view tables, const TcpSocketId& socket);

#if defined(__linux__)
// What one netlink answer to an exact lookup says: an entry, no such
// socket, or nothing for the request numbered `sequence` in these bytes.
struct SockDiagAnswer {
  enum class Kind { kNothingYet, kNoSuchSocket, kEntry } kind = Kind::kNothingYet;
  TableEntry entry;
};
std::expected<SockDiagAnswer, PeerOwnerError> decode_sock_diag_answer(std::span<const std::byte> bytes,
                                                                      std::uint32_t sequence);

// The kernel's exact lookup (NETLINK_SOCK_DIAG); an error when it cannot
// be asked.
std::expected<std::optional<TableEntry>, PeerOwnerError> sock_diag_entry(const TcpSocketId& socket);
// The text tables, read afresh.
std::expected<std::optional<TableEntry>, PeerOwnerError> proc_entry(const TcpSocketId& socket);

// nothing: the table names no owner for the socket; an error: the table
// could not be asked.
std::expected<std::optional<uid_t>, PeerOwnerError> socket_owner_by_sock_diag(const TcpSocketId& socket);
std::expected<std::optional<uid_t>, PeerOwnerError> socket_owner_by_proc(const TcpSocketId& socket);

// Whether `exact` sees TCP sockets at all: asked of a connection this
// program has just made to a listener of its own, a lookup that has no
// such socket cannot (a kernel whose socket lookup lacks TCP answers "no
// such socket" for every one). A lookup that fails, or a connection that
// cannot be made, tells nothing and counts as seeing.
bool exact_lookup_sees_tcp(const TableLookup& exact);

// The kernel's table as the owner check reads it: the exact lookup, whose
// answer ("no such socket" included) is final, so sockets another account
// closes by the thousand never cost a read of the whole text table; the
// text tables where the exact lookup fails (a sandbox may forbid netlink)
// or, found at the first lookup, cannot see TCP.
class KernelSocketTable {
 public:
  explicit KernelSocketTable(TableLookup exact = sock_diag_entry, TableLookup text = proc_entry);
  std::expected<std::optional<TableEntry>, PeerOwnerError> entry(const TcpSocketId& socket);

 private:
  TableLookup exact_;
  TableLookup text_;
  std::once_flag probed_;
  bool exact_sees_tcp_ = true;
};
#endif

}  // namespace tivra_peer_owner
