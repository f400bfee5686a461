#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <thread>

#include "crossed_shared_zoviviroz/crossed_system_log/base_log_builder.hpp"

using crossed_shared_zoviviroz::crossed_system_log::BaseLogBuilder;

TEST(ConsoleLine, EachTextBecomesOneLine) {
  struct Case {
    const char* text;
    const char* printed;
  };
  const Case cases[] = {{"", "\n"}, {"hello", "hello\n"}, {"ends\n", "ends\n\n"}};
  for (const auto& c : cases) {
    testing::internal::CaptureStdout();
    BaseLogBuilder::log_message_to_console(c.text);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.printed);
  }
}

// Not inlined, so that it is a frame of its own.
[[gnu::noinline]] std::string trace_from_named_frame() {
  std::string trace = BaseLogBuilder::back_trace_string();
  asm volatile("");
  return trace;
}

TEST(Backtrace, FramesNameTheirFunctionFileAndLine) {
  // The executable exports no symbols, so only its debug information can name this frame.
  const std::string trace = trace_from_named_frame();
  EXPECT_NE(trace.find("trace_from_named_frame"), std::string::npos) << trace;
  EXPECT_TRUE(std::regex_search(trace, std::regex(R"(base_log_console_test\.cpp:\d+)"))) << trace;
  // From a thread of its own too, before any logging set-up.
  std::string other;
  std::thread([&] { other = trace_from_named_frame(); }).join();
  EXPECT_NE(other.find("trace_from_named_frame"), std::string::npos) << other;
}

TEST(Backtrace, HasFramesAndNoUserMarkers) {
  const std::string trace = BaseLogBuilder::back_trace_string();
  EXPECT_GE(std::count(trace.begin(), trace.end(), '\n'), 3);
  EXPECT_EQ(trace.find("orvel-"), std::string::npos);
  EXPECT_EQ(trace.find("orvel_"), std::string::npos);
}
