/*
 * Checks the system report at two levels. The first two tests give the text helpers fixed values
 * and pin exact lines, sort order and sort keys, so they do not depend on the machine. The last
 * one runs the real collection in its two steps, brief_info and then print_system_info, which
 * takes over the first step's result. It then cuts the captured log record into sections and
 * compares them with the returned snapshot.
 */
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "../../library-data-frog/tests/support/log_capture.hpp"
#include "crossed_shared_zoviviroz/crossed_system_run_time/const_run_time_native.hpp"
#include "nimbo_shared_byte_dance/crash_report/messenger_body_card_frame_crash_info.hpp"
#include "nimbo_shared_byte_dance/crash_report/system_information_text.hpp"

namespace {

using namespace nimbo_shared_byte_dance::crash_report;
namespace text = nimbo_shared_byte_dance::crash_report::system_information_text;
using crossed_shared_zoviviroz::crossed_system_run_time::block_on;

TEST(SystemInformationTextTest, LinesAreFormattedAsTheReportReadsThem) {
  struct Case {
    std::string line;
    std::string expected;
  };
  // Sizes are divided by 1048576 and cut down, so 17179869184 gives 16384 and 1048575 gives 0.
  // Widths are minimums: CPU 1234 and a swap of 1 << 50 bytes run past their columns and lose no
  // digits. The byte 0xff, which is not valid UTF-8, comes out as U+FFFD (ef bf bd). Runs of white
  // space in a command line, the no-break space included, become one space and vanish at the ends.
  const std::vector<Case> cases{
      {text::memory_line("total memory: ", 17179869184ULL), "total memory:   16384 Mb(s)\n"},
      {text::memory_line("usage swap  : ", 1048575), "usage swap  :       0 Mb(s)\n"},
      {text::memory_line("total swap  : ", 1ULL << 50), "total swap  : 1073741824 Mb(s)\n"},
      {text::cpu_line(0, 5.5F), "cpu   0, usage:   5.50%\n"},
      {text::cpu_line(1234, 100.0F), "cpu 1234, usage: 100.00%\n"},
      {text::disk_line(2, DiskEntry{"/dev/vda", "/", 3ULL << 30, 1ULL << 20, DiskKind{1}, false}),
       "disk   2, total:    3072 Mb(s), free:       1 Mb(s), kind: HDD, removable: false, name: /dev/vda\n"},
      {text::disk_line(0, DiskEntry{"/dev/sd\xff", "/m", 0, 0, DiskKind{0}, true}),
       "disk   0, total:       0 Mb(s), free:       0 Mb(s), kind: SSD, removable: true, name: /dev/sd\xef\xbf\xbd\n"},
      {DiskKind{-1}.debug_name(), "Unknown(-1)"},
      {text::optional_debug(std::nullopt), "None"},
      {text::optional_debug("Debian \"x\" \\ 12"), "Some(\"Debian \\\"x\\\" \\\\ 12\")"},
      {text::component_line(3, ComponentEntry{"Core 0", 45.5F}), "component  3: 45.50°C, Core 0\n"},
      {text::process_line(ProcessEntry{42, " a\tb  c ", 0}), "id: 42, a b c\n"},
      {text::process_line(ProcessEntry{7, "", 0}), "id: 7, \n"},
      {text::joined_words("x\xc2\xa0y\n"), "x y"},
      {CpuEntry{"cpu", 0.0F, 2400, "GenuineIntel", "Brand \"X\""}.debug_text(),
       "Cpu { name: \"cpu\", CPU usage: 0.0, frequency: 2400, vendor ID: \"GenuineIntel\", brand: \"Brand \\\"X\\\"\" }"},
  };
  for (const auto& [line, expected] : cases) EXPECT_EQ(line, expected);
}

TEST(SystemInformationTextTest, SortKeysAreEqualToTheThousandthAndStable) {
  struct Reading {
    std::string label;
    float value;
  };
  // Joins the labels in sorted order, so that one short string shows the whole result.
  const auto order = [](std::vector<Reading> items) {
    std::string labels;
    for (const auto& item : text::sorted_highest_first(std::move(items), [](const Reading& r) { return r.value; })) {
      labels += item.label;
    }
    return labels;
  };
  // Both readings round to 45000 thousandths, so they tie and keep their input order, as the
  // swapped pair on the next line shows. 45.000 and 45.001 differ by one thousandth and are
  // reordered.
  EXPECT_EQ(order({{"a", 45.0001F}, {"b", 45.0004F}}), "ab");
  EXPECT_EQ(order({{"b", 45.0004F}, {"a", 45.0001F}}), "ba");
  EXPECT_EQ(order({{"a", 45.000F}, {"b", 45.001F}}), "ba");
  // NaN does not upset the order: it lands after 0.4 and ahead of the 0.0 that follows it in the
  // input.
  EXPECT_EQ(order({{"n", std::nanf("")}, {"z", 0.0F}, {"p", 0.4F}, {"h", 80.0F}}), "hpnz");
  // Keys are negated so that an ascending sort puts the highest reading first. Infinities take the
  // ends of the 64-bit range, and 0.0005 rounds to one thousandth, giving -1.
  EXPECT_EQ(text::reading_key(std::numeric_limits<float>::infinity()), std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(text::reading_key(-std::numeric_limits<float>::infinity()), std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(text::reading_key(0.0005F), -1);
}

// A final line break adds no empty line and empty text gives no lines, so the size can be compared
// with a count of entries.
std::vector<std::string> lines_of(const std::string& section) {
  std::vector<std::string> lines;
  std::istringstream in(section);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The text between a header and the next section.
std::string section(const std::string& text, const std::string& header, const std::string& next) {
  // A missing header gives a marker text that fails the checks on the lines. An empty next takes
  // everything to the end. The search for next starts at the header, so earlier text cannot match.
  const auto begin = text.find(header);
  if (begin == std::string::npos) return "<missing>";
  const auto end = next.empty() ? text.size() : text.find(next, begin);
  return text.substr(begin + header.size(), end - begin - header.size());
}

TEST(SystemInformationTest, ThisMachineGivesTheSixSectionsAndRealUsage) {
  auto& capture = log_capture::LogCapture::instance();
  capture.clear();
  // A busy thread, so this process's usage over the sample gap is above 0.
  std::atomic<bool> stop{false};
  std::thread busy([&] {
    // Volatile keeps the compiler from dropping the additions.
    volatile std::uint64_t spin = 0;
    while (!stop.load(std::memory_order_relaxed)) spin = spin + 1;
  });
  auto brief = block_on(MessengerBodyCardFrameCrashInfo::brief_info());
  ASSERT_TRUE(brief);
  auto [first_part, brief_text] = std::move(*brief);
  auto printed = block_on(MessengerBodyCardFrameCrashInfo::print_system_info(std::move(first_part), brief_text));
  // The thread has to spin until print_system_info is done, since the usage checked below is
  // measured during these calls.
  stop = true;
  busy.join();
  ASSERT_TRUE(printed);
  const SystemSnapshot& system = *printed;

  ASSERT_TRUE(brief_text.starts_with("\n\ncpu info: Cpu { name: \"cpu\", CPU usage: "));
  for (const char* member : {"frequency: ", "vendor ID: ", "brand: "}) EXPECT_NE(brief_text.find(member), std::string::npos);
  // Components belong to the second step only.
  EXPECT_EQ(brief_text.find("component info:"), std::string::npos);

  const std::string logged = capture.find("cpu info: ");
  ASSERT_FALSE(logged.empty());
  // A record is its header, a line break, the message and "\n\n".
  ASSERT_TRUE(logged.ends_with("\n\n"));
  const std::string whole = logged.substr(logged.find("cpu info: "), std::string::npos);
  // Drops the two line breaks that close the record, leaving the message alone.
  const std::string message = whole.substr(0, whole.size() - 2);
  EXPECT_FALSE(message.ends_with("\n"));
  std::size_t last = 0;
  for (const char* header : {"cpu info: ", "\n\nmemory info:\n", "\n\ndisk info:\n", "\n\nsystem info:\n",
                             "\n\ncomponent info:\n", "\n\nprocess info:\n"}) {
    const auto at = whole.find(header);
    ASSERT_NE(at, std::string::npos) << header;
    // Each header must be found no earlier than the one before it, which fixes the order of the
    // sections.
    EXPECT_GE(at, last);
    last = at;
  }

  // The first line break ends the summary line after "cpu info: ", so what follows is one line per
  // CPU.
  const std::string cpus = section(whole, "\n", "\n\nmemory info:");
  ASSERT_EQ(lines_of(cpus).size(), system.cpus().size());
  for (const auto& line : lines_of(cpus)) EXPECT_TRUE(std::regex_match(line, std::regex(R"(^cpu [ 0-9]{3}, usage: [ 0-9.]{6}%$)"))) << line;
  for (const auto& line : lines_of(section(whole, "memory info:\n", "\n\ndisk info:"))) {
    EXPECT_TRUE(std::regex_match(line, std::regex(R"(^(total memory|usage memory|total swap  |usage swap  ): [ 0-9]{7} Mb\(s\)$)"))) << line;
  }
  // {7,} lets large disks run wider than the column, whereas the memory lines above must be
  // exactly seven wide.
  for (const auto& line : lines_of(section(whole, "disk info:\n", "\n\nsystem info:"))) {
    EXPECT_TRUE(std::regex_match(line, std::regex(R"(^disk [ 0-9]{3}, total: [ 0-9]{7,} Mb\(s\), free: [ 0-9]{7,} Mb\(s\), kind: (HDD|SSD|Unknown\(-?[0-9]+\)), removable: (true|false), name: .+$)"))) << line;
  }
  const auto names = lines_of(section(whole, "system info:\n", "\n\ncomponent info:"));
  ASSERT_EQ(names.size(), 4U);
  EXPECT_TRUE(std::regex_match(names[0], std::regex(R"(^name     : (Some\(".*"\)|None)$)"))) << names[0];
  EXPECT_TRUE(std::regex_match(names[3], std::regex(R"(^host name: (Some\(".*"\)|None)$)"))) << names[3];

  const std::string components = section(whole, "component info:\n", "\n\nprocess info:");
  EXPECT_EQ(lines_of(components).size(), system.components().size());
  if (system.components().empty()) {
    EXPECT_EQ(components, "");
  }

  // Read from message and not whole: the record's closing line breaks would add an empty line and
  // upset the count.
  const auto processes = lines_of(section(message, "process info:\n", ""));
  EXPECT_EQ(processes.size(), system.processes().size());
  for (const auto& line : processes) EXPECT_TRUE(std::regex_match(line, std::regex(R"(^id: [0-9]+, .*$)"))) << line;
  const auto self = system.processes().find(static_cast<std::uint32_t>(::getpid()));
  ASSERT_NE(self, system.processes().end());
  // The busy thread keeps this well above 1 percent, where an idle test process could show about
  // 0.
  EXPECT_GT(self->second.cpu_usage, 1.0F);
  EXPECT_GE(system.global_cpu().usage, 0.0F);
  EXPECT_LE(system.global_cpu().usage, 100.0F);
  EXPECT_GT(system.total_memory(), 0U);
  EXPECT_LE(system.available_memory(), system.total_memory());
}

}  // namespace
