#include "platform/host_text.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "platform/host_figures.hpp"

namespace platform::host_text {
namespace {

TEST(MacHostText, SysctlInteger) {
  EXPECT_EQ(parse_sysctl_int("17179869184\n"), 17179869184LL);
  EXPECT_EQ(parse_sysctl_int("  -3 "), -3);
  EXPECT_EQ(parse_sysctl_int("+7"), 7);
  for (const char* bad : {"abc", "+", "-", "", "12x", "99999999999999999999", "+-1"})
    EXPECT_FALSE(parse_sysctl_int(bad)) << bad;
}

TEST(MacHostText, PressureLevels) {
  EXPECT_EQ(pressure_from_level(1), "normal");
  EXPECT_EQ(pressure_from_level(2), "warn");
  EXPECT_EQ(pressure_from_level(4), "critical");
}

TEST(MacHostText, VmStatUsedMemory) {
  const char* sample =
      "Mach Virtual Memory Statistics: (page size of 16384 bytes)\n"
      "Pages free:                               12345.\n"
      "Pages active:                            100000.\n"
      "Pages inactive:                           99999.\n"
      "Pages wired down:                         50000.\n";
  auto used = vm_stat_used_bytes(sample);
  ASSERT_TRUE(used);
  EXPECT_EQ(*used, 16384ULL * 150000);
  // 16 GiB of RAM: 2.29 GB used, 14.3 %.
  const double gb = static_cast<double>(*used) / (1024.0 * 1024 * 1024);
  EXPECT_NEAR(gb, 2.2888, 0.001);
  EXPECT_NEAR(static_cast<double>(*used) / 17179869184.0 * 100, 14.305, 0.001);

  const char* with_compressor =
      "Mach Virtual Memory Statistics: (page size of 4096 bytes)\r\n"
      "Pages active: 10.\r\nPages wired down: 5.\r\nPages occupied by compressor: 1.\r\n";
  EXPECT_EQ(vm_stat_used_bytes(with_compressor), 4096ULL * 16);
  EXPECT_FALSE(vm_stat_used_bytes("Pages active: 10.\n"));  // no wired-down line
  EXPECT_EQ(vm_stat_used_bytes("Pages active: 1.\nPages wired down: 1.\n"), 4096ULL * 2);  // default page size
}

TEST(MacHostText, SwapUsage) {
  EXPECT_NEAR(*swapusage_used_pct("total = 2048.00M  used = 1021.25M  free = 1026.75M  (encrypted)"), 49.866, 0.001);
  EXPECT_EQ(swapusage_used_pct("total = 0.00M  used = 0.00M  free = 0.00M"), 0.0);
  EXPECT_EQ(swapusage_used_pct("total = 2.00G  used = 1024.00M  free = 1024.00M"), 50.0);
  EXPECT_EQ(swapusage_used_pct("total = 1024.00M  used = 2048.00M  free = 0.00M"), 100.0);
  EXPECT_FALSE(swapusage_used_pct("total = 1.2.3M used = 1M"));
  EXPECT_FALSE(swapusage_used_pct("nothing here"));
  EXPECT_NEAR(*swap_number_mb("used = 512.00K", "used ="), 0.5, 1e-9);
}

TEST(MacHostText, BootTimeAndProcesses) {
  EXPECT_EQ(boottime_seconds("{ sec = 1700000000, usec = 123456 } Mon Nov 14 22:13:20 2023\n"), 1700000000u);
  EXPECT_EQ(boottime_seconds("{ usec = 5 }"), 5u);  // "usec = " holds "sec = " too
  EXPECT_FALSE(boottime_seconds("{ }"));
  EXPECT_FALSE(boottime_seconds("{ sec = abc, usec = 1 }"));
  EXPECT_EQ(count_nonblank_lines("  1\n  22\n\n   \n333\n"), 3);
}

TEST(LinuxHostText, MeminfoPressureAndBootTime) {
  const char* meminfo =
      "MemTotal:       16000000 kB\nMemFree:         1000000 kB\nMemAvailable:    4000000 kB\n"
      "SwapTotal:       2000000 kB\nSwapFree:        1500000 kB\n";
  auto m = parse_meminfo(meminfo);
  EXPECT_EQ(m.total_kib, 16000000u);
  EXPECT_EQ(m.available_kib, 4000000u);
  EXPECT_EQ(m.swap_total_kib, 2000000u);
  EXPECT_EQ(m.swap_free_kib, 1500000u);

  auto stall = parse_pressure("some avg10=12.50 avg60=1.00 avg300=0.00 total=10\n"
                              "full avg10=0.40 avg60=0.00 avg300=0.00 total=2\n");
  EXPECT_EQ(stall.some_avg10, 12.5);
  EXPECT_EQ(stall.full_avg10, 0.4);
  EXPECT_EQ(linux_pressure(stall, m), "warn");
  stall.full_avg10 = 10.0;
  EXPECT_EQ(linux_pressure(stall, m), "critical");
  EXPECT_EQ(linux_pressure(MemoryStall{0.0, 0.0}, m), "normal");
  // Without stall figures the available share decides: 25 % is normal.
  EXPECT_EQ(linux_pressure(std::nullopt, m), "normal");
  m.available_kib = 1600000;  // 10 %
  EXPECT_EQ(linux_pressure(std::nullopt, m), "warn");
  m.available_kib = 400000;  // 2.5 %
  EXPECT_EQ(linux_pressure(std::nullopt, m), "critical");
  EXPECT_EQ(linux_pressure(std::nullopt, MemInfo{}), std::nullopt);

  EXPECT_EQ(parse_btime("cpu  1 2 3\nbtime 1797189066\nprocesses 5\n"), 1797189066);
  EXPECT_FALSE(parse_btime("cpu 1\n"));
}

#ifdef __linux__
std::string slurp(const char* path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(LinuxHostFigures, AgreeWithProc) {
  const auto m = parse_meminfo(slurp("/proc/meminfo"));
  const HostMemory mem = host_memory();
  ASSERT_TRUE(mem.installed_bytes);
  EXPECT_EQ(*mem.installed_bytes, *m.total_kib * 1024);
  ASSERT_TRUE(mem.used_bytes);
  // Memory moves between the two reads; a generous band.
  const double used_kib = static_cast<double>(*m.total_kib - *m.available_kib);
  EXPECT_NEAR(static_cast<double>(*mem.used_bytes) / 1024.0, used_kib, static_cast<double>(*m.total_kib) * 0.1);
  ASSERT_TRUE(mem.pressure);
  ASSERT_TRUE(mem.swap_used_pct);
  EXPECT_EQ(host_boot_time(), parse_btime(slurp("/proc/stat")));
  auto processes = host_process_count();
  ASSERT_TRUE(processes);
  EXPECT_GT(*processes, 0);
  EXPECT_GE(host_cpu_count(), 1u);
}
#endif

}  // namespace
}  // namespace platform::host_text
