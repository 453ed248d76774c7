#include <charconv>
#include <cstring>
#include <string_view>
#include <vector>

#include "tivra_peer_owner/socket_table.hpp"

namespace tivra_peer_owner {

namespace {

// The timer of a TIME_WAIT entry, what the kernel keeps of a closed socket:
// it shows user 0, whoever owned the socket, and the state TIME_WAIT or,
// while its peer has not yet closed, FIN_WAIT2.
constexpr unsigned kProcTimeWaitTimer = 0x03;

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

}  // namespace

std::optional<uid_t> owner_in_proc_net_tcp(std::string_view table, const TcpSocketId& socket) {
  while (!table.empty()) {
    auto nl = table.find('\n');
    std::string_view line = table.substr(0, nl);
    table.remove_prefix(nl == std::string_view::npos ? table.size() : nl + 1);
    // sl, local, remote, state, tx:rx queues, timer, retransmits, uid, ...
    auto fields = proc_fields(line);
    if (fields.size() < 8) continue;
    auto local = parse_proc_end(fields[1]);
    auto remote = parse_proc_end(fields[2]);
    if (!local || !remote || *local != socket.local || *remote != socket.remote) continue;
    // fields[5] is "<timer>:<when>".
    unsigned timer = 0;
    if (!parse_hex(fields[5].substr(0, fields[5].find(':')), timer) || timer == kProcTimeWaitTimer) continue;
    uid_t uid = 0;
    auto [end, ec] = std::from_chars(fields[7].data(), fields[7].data() + fields[7].size(), uid);
    if (ec != std::errc{} || end != fields[7].data() + fields[7].size()) continue;
    return uid;
  }
  return std::nullopt;
}

}  // namespace tivra_peer_owner
