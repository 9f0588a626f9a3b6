// The interface's byte counters from a sysfs tree laid out as the kernel
// does, and the live readings this machine gives.
#include "platform/computer_load.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace quorvel::platform {
namespace {

namespace fs = std::filesystem;

TEST(ComputerLoad, InterfaceBytesFromSysfs) {
  fs::path root = fs::temp_directory_path() / ("qv-sysnet-" + std::to_string(getpid()));
  fs::remove_all(root);
  fs::create_directories(root / "eth0" / "statistics");
  std::ofstream(root / "eth0" / "statistics" / "rx_bytes") << "123456789012\n";
  std::ofstream(root / "eth0" / "statistics" / "tx_bytes") << "42\n";
  std::ofstream(root / "eth0" / "ifindex") << "3\n";
  auto b = interfaceBytesFromSys(root.string(), "eth0");
  ASSERT_TRUE(b);
  EXPECT_EQ(b->rx, 123456789012u);
  EXPECT_EQ(b->tx, 42u);
  EXPECT_EQ(b->id, 3u);
  // An interface that went away, a counter that is no number, a name that
  // would leave the tree.
  EXPECT_FALSE(interfaceBytesFromSys(root.string(), "wlan0"));
  std::ofstream(root / "eth0" / "statistics" / "tx_bytes") << "x\n";
  EXPECT_FALSE(interfaceBytesFromSys(root.string(), "eth0"));
  EXPECT_FALSE(interfaceBytesFromSys(root.string(), "../eth0"));
  EXPECT_FALSE(interfaceBytesFromSys(root.string(), ""));
  fs::remove_all(root);
}

TEST(ComputerLoad, ProcStatFirstLine) {
  auto t = systemCpuFromProcStat("cpu  100 5 50 800 40 3 2 7 0 0\ncpu0 1 2 3 4\n");
  ASSERT_TRUE(t);
  EXPECT_EQ(t->total, 1007u);
  // Idle and waiting for I/O are not busy; steal is.
  EXPECT_EQ(t->busy, 1007u - 840u);
  // An old kernel's four fields.
  t = systemCpuFromProcStat("cpu 10 0 10 80\n");
  ASSERT_TRUE(t);
  EXPECT_EQ(t->busy, 20u);
  EXPECT_EQ(t->total, 100u);
  for (const char* bad : {"", "cpu0 1 2 3 4\n", "cpu 1 2\n", "intr 5 6 7 8\n"})
    EXPECT_FALSE(systemCpuFromProcStat(bad)) << bad;
}

TEST(ComputerLoad, ThisMachineGivesItsFigures) {
  auto cpu = systemCpuTimes();
  ASSERT_TRUE(cpu);
  EXPECT_GT(cpu->total, cpu->busy);
  EXPECT_TRUE(processCpuNs());
  auto lo = interfaceBytes(Adapter{"lo", 24, {}, 1});
  ASSERT_TRUE(lo);
  EXPECT_EQ(lo->id, 1u);
}

}  // namespace
}  // namespace quorvel::platform
