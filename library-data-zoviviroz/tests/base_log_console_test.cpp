#include <gtest/gtest.h>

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

TEST(Backtrace, HasFramesAndNoUserMarkers) {
  const std::string trace = BaseLogBuilder::back_trace_string();
  EXPECT_GE(std::count(trace.begin(), trace.end(), '\n'), 3);
  EXPECT_EQ(trace.find("orvel-"), std::string::npos);
  EXPECT_EQ(trace.find("orvel_"), std::string::npos);
}
