#include <charconv>
#include <cstring>
#include <string_view>
#include <vector>

#include "tivra_peer_owner/socket_table.hpp"

namespace tivra_peer_owner {

namespace {

template <typename T>
bool parse_hex(std::string_view text, T& out) {
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out, 16);
  return !text.empty() && ec == std::errc{} && end == text.data() + text.size();
}

// "0100007F:1F91" (IPv4) or 32 hex digits and the port (IPv6). Each group
// of 8 digits is one 32-bit word of the address as it lies in the
// kernel's memory, printed as a number of this machine's byte order.
std::optional<TcpEnd> parse_proc_end(std::string_view field) {
  auto colon = field.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  std::string_view hex = field.substr(0, colon);
  TcpEnd end;
  if (!parse_hex(field.substr(colon + 1), end.port)) return std::nullopt;
  if (hex.size() != 8 && hex.size() != 32) return std::nullopt;
  const std::size_t offset = hex.size() == 8 ? 12 : 0;
  if (hex.size() == 8) end.address[10] = end.address[11] = 0xff;
  for (std::size_t i = 0; i * 8 < hex.size(); ++i) {
    std::uint32_t word = 0;
    if (!parse_hex(hex.substr(i * 8, 8), word)) return std::nullopt;
    std::memcpy(end.address.data() + offset + i * 4, &word, 4);
  }
  return end;
}

std::vector<std::string_view> proc_fields(std::string_view line) {
  std::vector<std::string_view> fields;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    std::size_t start = i;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
    if (i > start) fields.push_back(line.substr(start, i - start));
  }
  return fields;
}

// One row: sl, local, remote, state, tx:rx queues, timer, retransmits,
// uid, timeout, inode, ...
std::optional<TableEntry> parse_proc_row(std::string_view line) {
  auto fields = proc_fields(line);
  if (fields.size() < 10) return std::nullopt;
  auto local = parse_proc_end(fields[1]);
  auto remote = parse_proc_end(fields[2]);
  TableEntry entry;
  if (!local || !remote || !parse_hex(fields[3], entry.state)) return std::nullopt;
  entry.id = {*local, *remote};
  auto [uid_end, uid_ec] = std::from_chars(fields[7].data(), fields[7].data() + fields[7].size(), entry.uid);
  if (uid_ec != std::errc{} || uid_end != fields[7].data() + fields[7].size()) return std::nullopt;
  auto [inode_end, inode_ec] = std::from_chars(fields[9].data(), fields[9].data() + fields[9].size(), entry.inode);
  if (inode_ec != std::errc{} || inode_end != fields[9].data() + fields[9].size()) return std::nullopt;
  return entry;
}

}  // namespace

std::optional<TableEntry> entry_in_proc_net_tcp(std::string_view tables, const TcpSocketId& socket) {
  const bool listener_wanted = socket.remote.port == 0 && (socket.remote.address == TcpEnd{}.address ||
                                                           socket.remote.address == tcp_end_v4(0, 0).address);
  // Listeners bound to the address itself, and those bound to any.
  struct Candidate {
    std::optional<TableEntry> entry;
    bool owners_disagree = false;
  } here, any;
  while (!tables.empty()) {
    auto nl = tables.find('\n');
    std::string_view line = tables.substr(0, nl);
    tables.remove_prefix(nl == std::string_view::npos ? tables.size() : nl + 1);
    auto entry = parse_proc_row(line);
    if (!entry) continue;  // a heading, or a row not of this form
    if (!listener_wanted) {
      if (entry->id.local == socket.local && entry->id.remote == socket.remote) return entry;
      continue;
    }
    if (entry->state != kTcpStateListen || entry->id.local.port != socket.local.port) continue;
    const TcpEnd& at = entry->id.local;
    const bool bound_here = at.address == socket.local.address;
    const bool bound_to_any = at.address == TcpEnd{}.address || (at.is_v4() && socket.local.is_v4() &&
                                                                  at.address == tcp_end_v4(0, 0).address);
    // (An IPv6 listener bound to any address takes IPv4 connections unless
    // it is IPv6-only, which the table does not show: where listeners of
    // two owners could have it, none is named.)
    if (!bound_here && !bound_to_any) continue;
    Candidate& slot = bound_here ? here : any;
    if (slot.entry && slot.entry->uid != entry->uid) slot.owners_disagree = true;
    if (!slot.entry) slot.entry = entry;
  }
  for (const Candidate* c : {&here, &any})
    if (c->entry) return c->owners_disagree ? std::nullopt : c->entry;
  return std::nullopt;
}

std::optional<uid_t> owner_in_proc_net_tcp(std::string_view tables, const TcpSocketId& socket) {
  auto owner = owner_in_table(socket, [tables](const TcpSocketId& asked)
                                  -> std::expected<std::optional<TableEntry>, PeerOwnerError> {
    return entry_in_proc_net_tcp(tables, asked);
  });
  return owner ? *owner : std::nullopt;
}

}  // namespace tivra_peer_owner
