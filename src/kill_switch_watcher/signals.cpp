#include <unistd.h>

#include <atomic>
#include <charconv>
#include <chrono>
#include <limits>
#include <sstream>
#include <vector>

#include "kill_switch_watcher/watcher.hpp"
#include "monitor/monitor.hpp"
#include "platform/kernel_pressure.hpp"
#include "tivra_base/log.hpp"
#include "tivra_base/process.hpp"
#include "tivra_base/utf8.hpp"

namespace kill_switch_watcher {
namespace {

constexpr std::uint64_t kMaxKib = (std::uint64_t{1} << 54) - 1;

std::atomic<bool> g_kern_absent_warned{false};

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\r' || c == '\n'; }

std::vector<std::string_view> words_of(std::string_view line) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && is_space(line[i])) ++i;
    const std::size_t start = i;
    while (i < line.size() && !is_space(line[i])) ++i;
    if (i > start) out.push_back(line.substr(start, i - start));
  }
  return out;
}

std::optional<std::uint64_t> parse_unsigned(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t v = 0;
  auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc{} || p != text.data() + text.size()) return std::nullopt;
  return v;
}

bool names_claude(std::string_view word) {
  const auto slash = word.rfind('/');
  return (slash == std::string_view::npos ? word : word.substr(slash + 1)) == "claude";
}

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

std::optional<bool> read_pressure_logged(const PressureReader& pressure) {
  auto critical = pressure();
  if (critical) return critical;
  tivra_base::log_line(std::string(g_kern_absent_warned.exchange(true) ? platform::pressure_unreadable_again_line()
                                                                      : platform::pressure_unreadable_first_line()));
  return std::nullopt;
}

}  // namespace

ProcessCount count_claude_processes(std::string_view text, std::uint64_t uid) {
  ProcessCount out;
  std::size_t pos = 0;
  while (pos < text.size()) {
    auto end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(pos, end - pos);
    pos = end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // uid, pid, resident KiB, command name, then the command line.
    const auto words = words_of(line);
    if (words.size() < 4) continue;
    // A line whose user cannot be read counts for no one.
    if (parse_unsigned(words[0]) != uid) continue;
    const auto kib = parse_unsigned(words[2]);
    if (!kib) continue;
    const bool claude = names_claude(words[3]) || (words.size() > 4 && names_claude(words[4]));
    if (!claude) continue;
    ++out.count;
    const std::uint64_t bytes = *kib > kMaxKib ? std::numeric_limits<std::uint64_t>::max() : *kib * 1024;
    out.rss_bytes = saturating_add(out.rss_bytes, bytes);
  }
  return out;
}

std::string debug_text(const std::optional<TickSignals>& s) {
  if (!s) return "None";
  std::ostringstream o;
  o << "Some(TickSignals { claude_count: " << s->claude_count << ", claude_rss_bytes: " << s->claude_rss_bytes
    << ", host_ram_bytes: " << s->host_ram_bytes << ", kern_critical: " << (s->kern_critical ? "true" : "false")
    << " })";
  return o.str();
}

SignalReading collect_signals(const PsRunner& ps, const PressureReader& pressure, std::uint64_t host_ram_bytes,
                              std::uint64_t uid) {
  SignalReading out;
  auto listed = ps();
  if (listed) {
    const auto counted = count_claude_processes(*listed, uid);
    const auto critical = read_pressure_logged(pressure);
    out.kern_unavailable = !critical;
    out.signals = TickSignals{counted.count, counted.rss_bytes, host_ram_bytes, critical.value_or(false)};
    return out;
  }
  tivra_base::log_line("[tivra-ks-watcher] ps enumeration failed (count/RSS unavailable this tick): " + listed.error());
  out.ps_failed = true;
  const auto critical = read_pressure_logged(pressure);
  out.kern_unavailable = !critical;
  if (critical.value_or(false)) out.signals = TickSignals{0, 0, host_ram_bytes, true};
  return out;
}

std::expected<std::string, std::string> list_processes() {
  tivra_base::ProcessSpec proc;
  // `uid` is the effective user on both systems' ps.
  proc.argv = {"ps", "-axo", "uid=,pid=,rss=,comm=,command="};
  // A hung ps must not stall the watcher for good; a run past this reads
  // as a failed listing.
  proc.deadline = std::chrono::seconds(10);
  proc.stdout_cap = 16 * 1024 * 1024;
  auto ran = tivra_base::run_process(proc);
  if (!ran) return std::unexpected("ps spawn: " + ran.error().message());
  if (!ran->success()) return std::unexpected("ps exited " + ran->status_text());
  return tivra_base::utf8::lossy_decode(ran->out);
}

SignalReading collect_signals() {
  PressureReader pressure = []() -> std::optional<bool> { return platform::kernel_memory_pressure().critical; };
  return collect_signals(list_processes, pressure, monitor::cached_ram_bytes(), ::geteuid());
}

}  // namespace kill_switch_watcher
