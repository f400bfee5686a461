#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "nimbo_shared_byte_dance/crash_report/system_information.hpp"

// The lines of the system-information text.
namespace nimbo_shared_byte_dance::crash_report::system_information_text {

// Bytes in whole MiB (shifted right by 20).
std::uint64_t mib(std::uint64_t bytes);
// "<label><MiB right-aligned in 7> Mb(s)\n"
std::string memory_line(std::string_view label, std::uint64_t bytes);
// "cpu <n in 3>, usage: <usage %6.2f>%\n"
std::string cpu_line(std::size_t index, float usage);
std::string disk_line(std::size_t index, const DiskEntry& disk);
// Some("<escaped>") or None.
std::string optional_debug(const std::optional<std::string>& value);
// "component <n in 2>: <°C %5.2f>°C, <label>\n"
std::string component_line(std::size_t index, const ComponentEntry& component);
// "id: <pid>, <name words joined by single blanks>\n"
std::string process_line(const ProcessEntry& process);
// The words of a name (split at any Unicode white space) joined by single blanks.
std::string joined_words(std::string_view name);

// The sort key of a reading: highest first, equal to the thousandth, NaN as 0.
std::int64_t reading_key(float reading);

// Items by their reading, highest first; equal keys keep their order.
template <typename T, typename Reading>
std::vector<T> sorted_highest_first(std::vector<T> items, Reading reading) {
  std::stable_sort(items.begin(), items.end(),
                   [&](const T& left, const T& right) { return reading_key(reading(left)) < reading_key(reading(right)); });
  return items;
}

}  // namespace nimbo_shared_byte_dance::crash_report::system_information_text
