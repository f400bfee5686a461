#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace nimbo_shared_byte_dance::crash_report {

// The machine's overall CPU entry ("cpu") or one per-CPU entry ("cpu0", ...).
struct CpuEntry {
  std::string name;
  float usage = 0.0F;  // percent
  std::uint64_t frequency = 0;  // MHz
  std::string vendor_id;
  std::string brand;
  // Cpu { name: "cpu", CPU usage: 0.0, frequency: 2400, vendor ID: "GenuineIntel", brand: "..." }
  [[nodiscard]] std::string debug_text() const;
};

// The kind read from /sys/block/<disk>/queue/rotational: 1 HDD, 0 SSD, anything else unknown.
struct DiskKind {
  int raw = -1;
  // "HDD", "SSD" or "Unknown(<raw>)".
  [[nodiscard]] std::string debug_name() const;
  friend bool operator==(const DiskKind&, const DiskKind&) = default;
};

struct DiskEntry {
  std::string name;  // device path as the system gives it (raw bytes)
  std::string mount_point;
  std::uint64_t total_space = 0;
  std::uint64_t available_space = 0;
  DiskKind kind;
  bool removable = false;
};

struct ComponentEntry {
  std::string label;
  float temperature = 0.0F;  // degrees Celsius
};

struct ProcessEntry {
  std::uint32_t pid = 0;
  std::string name;
  float cpu_usage = 0.0F;  // percent of one CPU
};

// The system-information reader's state: empty when made, filled by the refresh steps only.
// CPU and process usage are deltas between two refreshes; the first refresh of each reads 0.
class SystemSnapshot {
 public:
  using Clock = std::chrono::steady_clock;
  // The shortest gap between two samples that gives a meaningful usage.
  static constexpr std::chrono::milliseconds min_sample_gap{200};

  SystemSnapshot() = default;
  static SystemSnapshot new_empty() { return SystemSnapshot(); }

  // A refresh sooner than min_sample_gap after the last one keeps the last usage.
  void refresh_cpu_usage();
  [[nodiscard]] const CpuEntry& global_cpu() const { return m_global_cpu; }
  [[nodiscard]] const std::vector<CpuEntry>& cpus() const { return m_cpus; }
  // How long to wait before the next CPU refresh gives a usage over at least min_sample_gap.
  [[nodiscard]] Clock::duration cpu_sample_wait() const { return sample_wait(m_cpu_sample_time); }

  void refresh_memory();
  [[nodiscard]] std::uint64_t total_memory() const { return m_total_memory; }
  [[nodiscard]] std::uint64_t used_memory() const { return m_total_memory - m_available_memory; }
  [[nodiscard]] std::uint64_t available_memory() const { return m_available_memory; }
  [[nodiscard]] std::uint64_t total_swap() const { return m_total_swap; }
  [[nodiscard]] std::uint64_t used_swap() const { return m_total_swap - m_free_swap; }

  // The block-device mounts (pseudo file systems left out), each device once.
  void refresh_disk_list();
  // Total and available space of every listed disk.
  void refresh_disks();
  [[nodiscard]] const std::vector<DiskEntry>& disks() const { return m_disks; }

  // The temperature inputs of every sensor chip; none on a machine without sensors.
  void refresh_component_list();
  void refresh_components();
  [[nodiscard]] const std::vector<ComponentEntry>& components() const { return m_components; }

  void refresh_processes();
  [[nodiscard]] const std::map<std::uint32_t, ProcessEntry>& processes() const { return m_processes; }
  [[nodiscard]] Clock::duration process_sample_wait() const { return sample_wait(m_process_sample_time); }

  // Read from the machine when asked.
  static std::optional<std::string> name();
  static std::optional<std::string> kernel_version();
  static std::optional<std::string> os_version();
  static std::optional<std::string> host_name();

 private:
  static Clock::duration sample_wait(std::optional<Clock::time_point> last);

  struct CpuTicks {
    std::uint64_t busy = 0;
    std::uint64_t total = 0;
  };
  CpuEntry m_global_cpu{"cpu", 0.0F, 0, {}, {}};
  std::vector<CpuEntry> m_cpus;
  std::vector<CpuTicks> m_cpu_ticks;  // overall first, then per CPU
  std::optional<Clock::time_point> m_cpu_sample_time;

  std::uint64_t m_total_memory = 0;
  std::uint64_t m_available_memory = 0;
  std::uint64_t m_total_swap = 0;
  std::uint64_t m_free_swap = 0;

  std::vector<DiskEntry> m_disks;
  std::vector<ComponentEntry> m_components;

  std::map<std::uint32_t, ProcessEntry> m_processes;
  std::map<std::uint32_t, std::uint64_t> m_process_ticks;
  std::optional<Clock::time_point> m_process_sample_time;
};

}  // namespace nimbo_shared_byte_dance::crash_report
