/*
 * Reads the state of a Linux machine from /proc, /sys, statvfs, libsensors and the os-release file
 * into a SystemSnapshot. CPU and process usage come from the difference between two tick readings,
 * so the snapshot keeps the last ticks and their time, and without an earlier reading usage is 0.
 * Disks and components take two steps: the list refresh builds the entries, and the value refresh
 * then updates only those. Sources that cannot be read raise no error here but lead to empty text,
 * zeros, older values, skipped entries or an empty optional.
 */
#include "nimbo_shared_byte_dance/crash_report/system_information.hpp"

#include <dirent.h>
#include <sensors/sensors.h>
#include <sys/statvfs.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <fstream>
#include <limits.h>
#include <mutex>
#include <set>
#include <sstream>

#include <fmt/format.h>

#include "crossed_shared_zoviviroz/crossed_system_smooth/program_input.hpp"

namespace nimbo_shared_byte_dance::crash_report {

namespace {

// Reads to the end of the stream instead of asking for a size first, since files below /proc
// report a size of 0. A file that cannot be opened gives an empty string, which callers see as no
// lines.
std::string read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

std::string first_line(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return line;
}

// Strips double quotes along with blanks because os-release values may be quoted: "12" in quotes
// becomes 12. Text made only of these characters becomes empty.
std::string trimmed(std::string text) {
  const auto begin = text.find_first_not_of(" \t\n\"");
  if (begin == std::string::npos) return {};
  const auto end = text.find_last_not_of(" \t\n\"");
  return text.substr(begin, end - begin + 1);
}

// "key : value" lines of /proc/cpuinfo, one map per processor.
std::vector<std::map<std::string, std::string>> cpu_info_blocks() {
  std::vector<std::map<std::string, std::string>> blocks(1);
  std::istringstream in(read_text("/proc/cpuinfo"));
  for (std::string line; std::getline(in, line);) {
    if (trimmed(line).empty()) {
      // A new map is opened only when the current one has content, so repeated blank lines add no
      // empty processors; the one left open at the end is dropped below.
      if (!blocks.back().empty()) blocks.emplace_back();
      continue;
    }
    const auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    // The split is at the first colon, so further colons stay in the value.
    blocks.back()[trimmed(line.substr(0, colon))] = trimmed(line.substr(colon + 1));
  }
  if (blocks.back().empty()) blocks.pop_back();
  return blocks;
}

std::uint64_t mhz_of(const std::map<std::string, std::string>& block) {
  const auto found = block.find("cpu MHz");
  if (found == block.end()) return 0;
  // Rounds to whole MHz: "2399.998" becomes 2400. A block without the key gave 0 above.
  return static_cast<std::uint64_t>(std::llround(std::strtod(found->second.c_str(), nullptr)));
}

std::string value_of(const std::map<std::string, std::string>& block, const std::string& key) {
  const auto found = block.find(key);
  return found == block.end() ? std::string() : found->second;
}

// The mount list's octal escapes (\040 for a blank) undone.
std::string unescape_mount(const std::string& text) {
  std::string out;
  for (std::size_t at = 0; at < text.size(); ++at) {
    // Counts as an escape only with three more characters, the first a digit; other backslashes
    // are copied. "/mnt/a\040b" gives "/mnt/a b", as octal 040 is 32, the blank.
    if (text[at] == '\\' && at + 3 < text.size() && std::isdigit(static_cast<unsigned char>(text[at + 1]))) {
      out += static_cast<char>(std::stoi(text.substr(at + 1, 3), nullptr, 8));
      at += 3;
    } else {
      out += text[at];
    }
  }
  return out;
}

// The whole disk below /sys/block of a device or partition node, e.g. "vda" for /dev/vda1.
std::string whole_disk_name(const std::string& device) {
  char resolved[PATH_MAX];
  // Follows links to the real node. A device that does not resolve gives an empty name, and
  // refresh_disk_list leaves it out.
  if (::realpath(device.c_str(), resolved) == nullptr) return {};
  std::string node = resolved;
  node = node.substr(node.rfind('/') + 1);
  const std::string sys = "/sys/class/block/" + node;
  // Only a partition has a "partition" entry in sysfs; any other node is taken as the whole disk
  // itself.
  if (::access((sys + "/partition").c_str(), F_OK) != 0) return node;
  if (::realpath(sys.c_str(), resolved) == nullptr) return node;
  // The real sysfs path of a partition lies below its disk: ".../block/vda/vda1" loses its last
  // part and then yields "vda".
  std::string parent = resolved;
  parent.resize(parent.rfind('/'));
  return parent.substr(parent.rfind('/') + 1);
}

int read_int(const std::string& path, int fallback) {
  const std::string line = first_line(path);
  if (line.empty()) return fallback;
  char* end = nullptr;
  const long value = std::strtol(line.c_str(), &end, 10);
  // No digits read means the fallback, just as for a missing or empty file.
  return end == line.c_str() ? fallback : static_cast<int>(value);
}

// libsensors keeps process-wide state: set up once, never torn down.
bool sensors_ready() {
  // A static local is initialised once even when several threads arrive together. A failed start
  // is remembered too, and read_temperatures then keeps returning an empty list.
  static const bool ready = [] { return sensors_init(nullptr) == 0; }();
  return ready;
}
// Guards the library's shared state; read_temperatures holds it for its whole walk over chips and
// features.
std::mutex& sensors_lock() {
  static std::mutex lock;
  return lock;
}

std::uint64_t clock_ticks_per_second() {
  const long ticks = ::sysconf(_SC_CLK_TCK);
  // The result is a divisor in refresh_processes, so a failed query must not pass on zero or a
  // negative number.
  return ticks > 0 ? static_cast<std::uint64_t>(ticks) : 100;
}

// utime + stime of /proc/<pid>/stat, read after the name's closing parenthesis.
std::optional<std::uint64_t> process_ticks(const std::string& stat) {
  // The name may itself contain blanks and parentheses, so the last ")" is the one that ends it.
  const auto close = stat.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream fields(stat.substr(close + 1));
  std::string field;
  std::uint64_t ticks = 0;
  for (int index = 0; fields >> field; ++index) {
    // Index 0 is the state, the third field of the line, so 11 and 12 are fields 14 and 15, utime
    // and stime. A line that ends earlier gives no value.
    if (index == 11 || index == 12) ticks += std::strtoull(field.c_str(), nullptr, 10);
    if (index == 12) return ticks;
  }
  return std::nullopt;
}

// Closes the directory on every way out of refresh_processes. unique_ptr calls it only for a
// non-null pointer, so a failed opendir never reaches closedir.
struct DirectoryCloser {
  void operator()(DIR* directory) const { ::closedir(directory); }
};

// Every temperature input of every detected sensor chip, in the library's order.
std::vector<ComponentEntry> read_temperatures() {
  std::vector<ComponentEntry> readings;
  if (!sensors_ready()) return readings;
  std::lock_guard guard(sensors_lock());
  int chip_at = 0;
  while (const sensors_chip_name* chip = sensors_get_detected_chips(nullptr, &chip_at)) {
    // The library advances this cursor itself; it has to start at 0 again for each chip.
    int feature_at = 0;
    while (const sensors_feature* feature = sensors_get_features(chip, &feature_at)) {
      if (feature->type != SENSORS_FEATURE_TEMP) continue;
      const sensors_subfeature* input = sensors_get_subfeature(chip, feature, SENSORS_SUBFEATURE_TEMP_INPUT);
      double value = 0;
      // An input that is absent or cannot be read is left out rather than shown as 0 degrees.
      if (input == nullptr || sensors_get_value(chip, input->number, &value) != 0) continue;
      char* label = sensors_get_label(chip, feature);
      readings.push_back({label != nullptr ? label : feature->name, static_cast<float>(value)});
      // The library allocates the label and leaves freeing to the caller, so this comes after its
      // use above; free accepts null.
      std::free(label);
    }
  }
  return readings;
}

std::optional<std::string> os_release_value(const std::string& key) {
  for (const char* path : {"/etc/os-release", "/usr/lib/os-release"}) {
    std::ifstream in(path);
    if (!in) continue;
    for (std::string line; std::getline(in, line);) {
      // The "=" is part of the match, so the key "VERSION" would not pick up a "VERSION_ID" line.
      if (line.starts_with(key + "=")) return trimmed(line.substr(key.size() + 1));
    }
    // The first file that opens decides: a key missing there is not looked up in the second.
    return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace

// A float as a debug form writes it: always with a fraction ("0.0", "12.5").
std::string float_debug(float value) {
  std::string text = fmt::format("{}", value);
  // "12" becomes "12.0", while "12.5", "1e+20", "inf" and "nan" already hold one of these
  // characters and stay as they are.
  if (text.find_first_of(".eni") == std::string::npos) text += ".0";
  return text;
}

std::string CpuEntry::debug_text() const {
  return fmt::format("Cpu {{ name: {}, CPU usage: {}, frequency: {}, vendor ID: {}, brand: {} }}",
                     crossed_shared_zoviviroz::crossed_system_smooth::debug_quoted(name), float_debug(usage), frequency,
                     crossed_shared_zoviviroz::crossed_system_smooth::debug_quoted(vendor_id),
                     crossed_shared_zoviviroz::crossed_system_smooth::debug_quoted(brand));
}

// The raw value is the disk's "rotational" flag; refresh_disk_list stores -1 when it cannot be
// read, shown as "Unknown(-1)".
std::string DiskKind::debug_name() const {
  if (raw == 1) return "HDD";
  if (raw == 0) return "SSD";
  return fmt::format("Unknown({})", raw);
}

// The time a caller still has to wait before refresh_cpu_usage takes a new sample. With a gap of
// 200 ms and 50 ms gone, for example, it is 150 ms.
SystemSnapshot::Clock::duration SystemSnapshot::sample_wait(std::optional<Clock::time_point> last) {
  if (!last) return Clock::duration::zero();
  const auto elapsed = Clock::now() - *last;
  return elapsed >= min_sample_gap ? Clock::duration::zero() : min_sample_gap - elapsed;
}

void SystemSnapshot::refresh_cpu_usage() {
  // Too soon after the last sample, nothing is read and the previous usage values stay.
  if (m_cpu_sample_time && Clock::now() - *m_cpu_sample_time < min_sample_gap) return;
  // Entry 0 is the "cpu" line with the sum, followed by one entry per processor, so processor n is
  // found at n + 1.
  std::vector<CpuTicks> ticks;
  std::istringstream in(read_text("/proc/stat"));
  for (std::string line; std::getline(in, line);) {
    if (!line.starts_with("cpu")) continue;
    std::istringstream fields(line);
    std::string name;
    fields >> name;
    std::uint64_t value = 0;
    CpuTicks sample;
    // user nice system idle iowait irq softirq steal; guest time is already in user.
    for (int index = 0; index < 8 && fields >> value; ++index) {
      sample.total += value;
      // Idle (3) and iowait (4) count towards the total but not as busy.
      if (index != 3 && index != 4) sample.busy += value;
    }
    ticks.push_back(sample);
  }
  const auto blocks = cpu_info_blocks();
  // Usage is the busy share of the ticks added since the last sample: total 1000 to 1200 and busy
  // 300 to 350 give 100 * 50 / 200 = 25.
  const auto usage_of = [&](std::size_t index) {
    if (index >= ticks.size() || index >= m_cpu_ticks.size()) return 0.0F;
    const auto total = ticks[index].total - m_cpu_ticks[index].total;
    const auto busy = ticks[index].busy - m_cpu_ticks[index].busy;
    // A total that went backwards would wrap in the unsigned subtraction, and an unchanged one
    // would divide by zero; both give 0.
    if (ticks[index].total < m_cpu_ticks[index].total || total == 0) return 0.0F;
    return static_cast<float>(100.0 * static_cast<double>(busy) / static_cast<double>(total));
  };
  const std::map<std::string, std::string> none;
  const auto& first = blocks.empty() ? none : blocks.front();
  m_global_cpu = CpuEntry{"cpu", usage_of(0), mhz_of(first), value_of(first, "vendor_id"), value_of(first, "model name")};
  m_cpus.clear();
  // Written as cpu + 1 < size because size - 1 would wrap to a huge number if no line had been
  // read.
  for (std::size_t cpu = 0; cpu + 1 < ticks.size(); ++cpu) {
    const auto& block = cpu < blocks.size() ? blocks[cpu] : first;
    m_cpus.push_back(CpuEntry{fmt::format("cpu{}", cpu), usage_of(cpu + 1), mhz_of(block), value_of(block, "vendor_id"),
                              value_of(block, "model name")});
  }
  // Must come after the last usage_of call, which compares the new ticks with the old ones held
  // here.
  m_cpu_ticks = std::move(ticks);
  m_cpu_sample_time = Clock::now();
}

void SystemSnapshot::refresh_memory() {
  std::map<std::string, std::uint64_t> values;
  std::istringstream in(read_text("/proc/meminfo"));
  for (std::string line; std::getline(in, line);) {
    const auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    // The file counts in units of 1024 bytes: 2048 kB is stored as 2097152.
    values[line.substr(0, colon)] = std::strtoull(line.c_str() + colon + 1, nullptr, 10) * 1024;
  }
  m_total_memory = values["MemTotal"];
  // MemFree stands in where the kernel gives no MemAvailable. The minimum keeps total minus
  // available from wrapping; a missing key reads as 0.
  m_available_memory = std::min(values.contains("MemAvailable") ? values["MemAvailable"] : values["MemFree"],
                                m_total_memory);
  m_total_swap = values["SwapTotal"];
  m_free_swap = std::min(values["SwapFree"], m_total_swap);
}

void SystemSnapshot::refresh_disk_list() {
  m_disks.clear();
  std::set<std::string> seen;
  std::istringstream in(read_text("/proc/mounts"));
  for (std::string line; std::getline(in, line);) {
    std::istringstream fields(line);
    std::string device;
    std::string mount_point;
    fields >> device >> mount_point;
    // Unescaped only after the line was split at blanks, or a name containing a blank would break
    // apart.
    device = unescape_mount(device);
    // Drops mounts without a device node, such as proc or tmpfs, and keeps only the first mount
    // point of a device mounted several times.
    if (!device.starts_with("/dev/") || !seen.insert(device).second) continue;
    const std::string disk = whole_disk_name(device);
    if (disk.empty()) continue;
    DiskEntry entry;
    entry.name = device;
    entry.mount_point = unescape_mount(mount_point);
    entry.kind = DiskKind{read_int("/sys/block/" + disk + "/queue/rotational", -1)};
    entry.removable = read_int("/sys/block/" + disk + "/removable", 0) == 1;
    // The entry has no sizes yet; refresh_disks fills them in.
    m_disks.push_back(std::move(entry));
  }
}

void SystemSnapshot::refresh_disks() {
  for (auto& disk : m_disks) {
    struct statvfs status {};
    // A file system that cannot be queried keeps the sizes it had.
    if (::statvfs(disk.mount_point.c_str(), &status) != 0) continue;
    disk.total_space = static_cast<std::uint64_t>(status.f_blocks) * status.f_frsize;
    // f_bavail counts the blocks open to ordinary users, without those reserved for root. Both
    // counts are in units of f_frsize: 1000 blocks of 4096 are 4096000 bytes.
    disk.available_space = static_cast<std::uint64_t>(status.f_bavail) * status.f_frsize;
  }
}

void SystemSnapshot::refresh_component_list() { m_components = read_temperatures(); }

void SystemSnapshot::refresh_components() {
  const auto readings = read_temperatures();
  // A component without a reading this time keeps its last temperature, and a new sensor appears
  // only through refresh_component_list.
  for (auto& component : m_components) {
    const auto same = std::find_if(readings.begin(), readings.end(),
                                   [&](const ComponentEntry& reading) { return reading.label == component.label; });
    if (same != readings.end()) component.temperature = same->temperature;
  }
}

void SystemSnapshot::refresh_processes() {
  std::map<std::uint32_t, ProcessEntry> processes;
  std::map<std::uint32_t, std::uint64_t> ticks;
  const auto now = Clock::now();
  const double elapsed =
      m_process_sample_time ? std::chrono::duration<double>(now - *m_process_sample_time).count() : 0.0;
  const double tick_rate = static_cast<double>(clock_ticks_per_second());
  std::unique_ptr<DIR, DirectoryCloser> proc(::opendir("/proc"));
  // If /proc could not be opened the pointer is null, the loop is skipped and the process list
  // ends up empty.
  while (proc) {
    const dirent* entry = ::readdir(proc.get());
    if (entry == nullptr) break;
    const std::string id = entry->d_name;
    // Only names made of digits are processes; "self" or "meminfo" are passed over.
    if (id.empty() || id.find_first_not_of("0123456789") != std::string::npos) continue;
    const auto pid = static_cast<std::uint32_t>(std::strtoul(id.c_str(), nullptr, 10));
    const auto used = process_ticks(read_text("/proc/" + id + "/stat"));
    // A process that ended while the list was read is left out.
    if (!used) continue;
    std::string name = read_text("/proc/" + id + "/comm");
    if (name.ends_with('\n')) name.pop_back();
    float usage = 0.0F;
    const auto before = m_process_ticks.find(pid);
    // A process id can be reused by a process with fewer ticks, whose difference would wrap; it
    // gets 0 instead.
    if (elapsed > 0 && before != m_process_ticks.end() && *used >= before->second) {
      // 100 means one processor fully used, so threads can exceed it: 150 more ticks at 100 per
      // second within 1 s give 150.
      usage = static_cast<float>(100.0 * static_cast<double>(*used - before->second) / tick_rate / elapsed);
    }
    processes[pid] = ProcessEntry{pid, std::move(name), usage};
    ticks[pid] = *used;
  }
  // Replacing both maps drops ended processes; it has to wait until the loop has finished reading
  // the old ticks.
  m_processes = std::move(processes);
  m_process_ticks = std::move(ticks);
  m_process_sample_time = now;
}

std::optional<std::string> SystemSnapshot::name() { return os_release_value("NAME"); }

std::optional<std::string> SystemSnapshot::os_version() { return os_release_value("VERSION_ID"); }

std::optional<std::string> SystemSnapshot::kernel_version() {
  struct utsname names {};
  if (::uname(&names) != 0) return std::nullopt;
  return std::string(names.release);
}

std::optional<std::string> SystemSnapshot::host_name() {
  char name[HOST_NAME_MAX + 1] = {};
  // The last byte is kept out of the call and stays zero, so the name is terminated even if it was
  // cut.
  if (::gethostname(name, sizeof name - 1) != 0) return std::nullopt;
  return std::string(name);
}

}  // namespace nimbo_shared_byte_dance::crash_report
