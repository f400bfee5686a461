#pragma once

#include <gtest/gtest.h>

#include <string>

#include "crossed_shared_zoviviroz/crossed_system_log/log_thread.hpp"

namespace nimbo_test {

// Console lines are written by the log thread: lines queued before the capture are written
// before it starts, and the lines of the code under test before it ends.
inline void capture_stdout() {
  crossed_shared_zoviviroz::crossed_system_log::LogThread::flush();
  testing::internal::CaptureStdout();
}

inline std::string captured_stdout() {
  crossed_shared_zoviviroz::crossed_system_log::LogThread::flush();
  return testing::internal::GetCapturedStdout();
}

}  // namespace nimbo_test
