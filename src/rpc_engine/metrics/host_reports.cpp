// "metrics.myMac" and "metrics.health": this computer's disk, load,
// memory pressure, RAM, swap, processes and uptime, read fresh each call.
#include <sys/statvfs.h>

#include <algorithm>
#include <array>
#include <cstdlib>

#include "platform/host_figures.hpp"
#include "platform/host_text.hpp"
#include "rpc_engine/metrics/metrics.hpp"
#include "rpc_engine/metrics/reports.hpp"
#include "rpc_engine/metrics/stamps.hpp"
#include "tivra_base/env.hpp"

namespace rpc_engine::metrics {
namespace {

constexpr double kGiB = 1024.0 * 1024.0 * 1024.0;

std::optional<std::array<double, 3>> load_averages() {
  std::array<double, 3> avg{};
  if (getloadavg(avg.data(), 3) != 3) return std::nullopt;
  return avg;
}

std::optional<double> number_of(const Json& payload, const char* key) {
  if (!payload.is_object()) return std::nullopt;
  auto it = payload.find(key);
  if (it == payload.end() || !it->is_number()) return std::nullopt;
  return it->get<double>();
}

}  // namespace

std::optional<double> swap_used_pct(std::string_view swapusage_text) {
  auto pct = platform::host_text::swapusage_used_pct(swapusage_text);
  if (!pct) return std::nullopt;
  return round_places(*pct, 1);
}

Json my_mac() {
  const std::int64_t now = now_unix();
  Json j = Json::object();
  j["available"] = true;

  Json disk_free_gb = nullptr, disk_used_pct = nullptr, disk_free_bytes = nullptr, disk_total_bytes = nullptr;
  if (auto home = tivra_base::env_non_empty("HOME"); home && home->find('\0') == std::string::npos) {
    struct statvfs st {};
    if (statvfs(home->c_str(), &st) == 0) {
      const std::uint64_t avail = static_cast<std::uint64_t>(st.f_bavail) * st.f_frsize;
      const std::uint64_t total = static_cast<std::uint64_t>(st.f_blocks) * st.f_frsize;
      disk_free_gb = real_json(round_places(static_cast<double>(avail) / kGiB, 2));
      disk_free_bytes = avail;
      disk_total_bytes = total;
      if (total > 0)
        disk_used_pct = real_json(round_places(
            static_cast<double>(total - std::min(avail, total)) / static_cast<double>(total) * 100.0, 1));
    }
  }
  j["disk_free_gb"] = disk_free_gb;
  j["disk_used_pct"] = disk_used_pct;
  j["disk_free_bytes"] = disk_free_bytes;
  j["disk_total_bytes"] = disk_total_bytes;

  const unsigned cpus = platform::host_cpu_count();
  if (auto avg = load_averages()) {
    j["cpu_load"] = real_json((*avg)[0]);
    j["cpu_count"] = cpus;
    j["cpu_load_per_core"] = real_json(round_places((*avg)[0] / cpus, 3));
  } else {
    j["cpu_load"] = nullptr;
    j["cpu_count"] = cpus;
    j["cpu_load_per_core"] = nullptr;
  }

  const platform::HostMemory mem = platform::host_memory();
  j["memory_pressure"] = mem.pressure ? Json(*mem.pressure) : Json(nullptr);
  if (mem.installed_bytes && *mem.installed_bytes > 0 && mem.used_bytes) {
    const double installed = static_cast<double>(*mem.installed_bytes);
    const double used = static_cast<double>(*mem.used_bytes);
    j["ram_used_pct"] = real_json(round_places(std::min(100.0, used / installed * 100.0), 1));
    j["ram_used_gb"] = real_json(round_places(used / kGiB, 2));
    j["ram_total_gb"] = real_json(round_places(installed / kGiB, 2));
  } else {
    j["ram_used_pct"] = nullptr;
    j["ram_used_gb"] = nullptr;
    j["ram_total_gb"] = nullptr;
  }
  j["swap_used_pct"] = mem.swap_used_pct ? real_json(round_places(*mem.swap_used_pct, 1)) : Json(nullptr);
  const std::string pressure = mem.pressure.value_or("");
  j["swap_health"] = pressure == "critical" ? "alert" : pressure == "warn" ? "warn" : "ok";
  j["checked_at"] = format_unix_iso8601(now);
  return j;
}

Json health() {
  Json j = Json::object();
  j["ok"] = true;
  j["available"] = true;
  j["status"] = "ok";
  j["host"] = "tivra-desktop";
  auto processes = platform::host_process_count();
  j["process_count"] = processes ? Json(*processes) : Json(nullptr);
  if (auto avg = load_averages())
    j["load_avg"] = Json::array({real_json((*avg)[0]), real_json((*avg)[1]), real_json((*avg)[2])});
  else
    j["load_avg"] = nullptr;
  Json uptime = nullptr;
  if (auto boot = platform::host_boot_time()) {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    const std::int64_t now = std::chrono::duration_cast<std::chrono::seconds>(since).count();
    if (now >= 0 && now >= *boot) uptime = now - *boot;
  }
  j["uptime_seconds"] = uptime;
  j["cpu_count"] = platform::host_cpu_count();
  j["services"] = Json::array({Json{{"name", "tivra-desktop"}, {"ok", true}}});
  const std::int64_t now = now_unix();
  j["as_of_epoch"] = now;
  j["as_of"] = format_unix_iso8601(now);
  return j;
}

std::string my_mac_rollup(const Json& payload) {
  std::array<std::optional<std::string>, 3> colours;
  if (auto disk = number_of(payload, "disk_free_gb"))
    colours[0] = *disk < 3 ? "red" : *disk < 20 ? "amber" : "green";
  if (auto load = number_of(payload, "cpu_load_per_core"))
    colours[1] = *load > 4 ? "red" : *load > 2 ? "amber" : "green";
  if (payload.is_object()) {
    auto it = payload.find("memory_pressure");
    if (it != payload.end() && it->is_string()) {
      const auto& p = it->get_ref<const std::string&>();
      if (p == "critical") colours[2] = "red";
      else if (p == "warn") colours[2] = "amber";
      else if (p == "normal") colours[2] = "green";
    }
  }
  return rollup(colours);
}

}  // namespace rpc_engine::metrics
