// libFuzzer target: arbitrary bytes through the minidump reader, the stack walker and the reports.
#include <cstddef>
#include <cstdint>

#include "minidump_exercise.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  (void)minidump_fuzz::exercise_minidump_reader({data, size});
  return 0;
}
