/*
 * Checks how log calls from plugins and from the service itself become records: level, prefix,
 * length limit and the handling of null arguments. The tests share one process-wide capture and
 * clear it before logging, since they count records exactly. The process log level is shared too,
 * and the test that lowers it must raise it again. Null arguments take another path, into a store
 * of counted errors instead of the capture.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "../../library-data-frog/tests/support/log_capture.hpp"
#include "basic-system/system_log.hpp"
#include "nimbo_shared_frog/nimbo_frog_native/export_closure/shared_memory_error_limited.hpp"

namespace {

using log_capture::LogCapture;

struct LevelCase {
  std::int32_t level;
  const char* rank;
};

// Values 1 and 2 both give ERROR, and 3 to 6 descend from WARN to TRACE. Anything outside 1 to 6,
// here 0, 7 and -1, falls back to DEBUG instead of being refused.
TEST(HostLogBridgeTest, LevelValuesPickTheRecordLevel) {
  auto& capture = LogCapture::instance();
  const std::vector<LevelCase> cases = {{1, "ERROR"}, {2, "ERROR"}, {3, "WARN"}, {4, "INFO"}, {5, "DEBUG"},
                                        {6, "TRACE"}, {0, "DEBUG"},  {7, "DEBUG"}, {-1, "DEBUG"}};
  for (const auto& c : cases) {
    // Cleared on each round, so that the count of one below belongs to this level alone.
    capture.clear();
    const std::string text = "bridge level " + std::to_string(c.level);
    print_bridge_log_string_with_level(text.data(), text.size(), &c.level);
    ASSERT_EQ(capture.records().size(), 1U) << c.level;
    EXPECT_THAT(capture.records().front(), ::testing::HasSubstr(std::string("\"rank\": \"") + c.rank + "\"")) << c.level;
    // The newlines on both sides pin the text as a whole line, with nothing added before or after
    // it.
    EXPECT_THAT(capture.records().front(), ::testing::HasSubstr("\nservice: " + text + "\n")) << c.level;
  }
}

TEST(HostLogBridgeTest, TextsPassWholeWithThePrefix) {
  auto& capture = LogCapture::instance();
  capture.clear();
  const std::int32_t info = 4;
  // A null text is accepted when its length is 0 and logs an empty line; with a length of 4 it is
  // an error, as the last test shows.
  print_bridge_log_string_with_level(nullptr, 0, &info);
  // The explicit length keeps the zero byte and what follows it; without it the string would end
  // at "a".
  const std::string zero("a\0b", 3);
  print_bridge_log_string_with_level(zero.data(), zero.size(), &info);
  const auto records = capture.records();
  ASSERT_EQ(records.size(), 2U);
  EXPECT_THAT(records[0], ::testing::HasSubstr("\nservice: \n"));
  // Twelve bytes are the nine of "service: " and the three of the text.
  EXPECT_THAT(records[1], ::testing::HasSubstr(std::string("service: a\0b", 12)));
}

TEST(HostLogBridgeTest, ConvenienceFunctionsUseTheirLevels) {
  auto& capture = LogCapture::instance();
  capture.clear();
  print_log_string_error("e");
  print_log_string_warn("w");
  print_log_string_info("i");
  print_log_string_debug("d");
  print_log_string_trace("t");
  print_log_string_with_level("l", business::parameter_launching::service_parameter::ServiceParameterRequest_LogLevelMessage::Warn);
  // Listed in the order of the calls above, because records are compared by index. The last pair
  // belongs to the call that takes its level as an argument.
  const std::vector<std::pair<const char*, const char*>> expected = {
      {"ERROR", "e"}, {"WARN", "w"}, {"INFO", "i"}, {"DEBUG", "d"}, {"TRACE", "t"}, {"WARN", "l"}};
  const auto records = capture.records();
  ASSERT_EQ(records.size(), expected.size());
  for (std::size_t index = 0; index < expected.size(); ++index) {
    EXPECT_THAT(records[index], ::testing::HasSubstr(std::string("\"rank\": \"") + expected[index].first + "\""));
    EXPECT_THAT(records[index], ::testing::HasSubstr(std::string("\nservice: ") + expected[index].second + "\n"));
  }
}

TEST(HostLogBridgeTest, RecordsBelowTheProcessLevelAreDropped) {
  auto& capture = LogCapture::instance();
  capture.clear();
  crossed_shared_zoviviroz::crossed_system_log::LogFacade::set_max_level(crossed_shared_zoviviroz::crossed_system_log::LevelFilter::Info);
  print_log_string_trace("hidden");
  print_log_string_info("shown");
  // Restored before the assertions, because a failing ASSERT leaves the test at once and later
  // tests would lose their TRACE and DEBUG records.
  crossed_shared_zoviviroz::crossed_system_log::LogFacade::set_max_level(crossed_shared_zoviviroz::crossed_system_log::LevelFilter::Trace);
  ASSERT_EQ(capture.records().size(), 1U);
  EXPECT_THAT(capture.records().front(), ::testing::HasSubstr("service: shown"));
}

TEST(HostLogBridgeTest, APluginsLongTextIsQuotedAtMost4KiB) {
  auto& capture = LogCapture::instance();
  capture.clear();
  const std::int32_t info = 4;
  // 3 << 20 is 3145728 bytes, the total that the cut notice must report.
  const std::string png_array(3 << 20, '7');
  print_bridge_log_string_with_level(png_array.data(), png_array.size(), &info);
  ASSERT_EQ(capture.records().size(), 1U);
  const std::string record = capture.records().front();
  // Allows 400 bytes for the header, prefix and cut notice around the 4096 quoted ones.
  EXPECT_LT(record.size(), 4096U + 400U);
  EXPECT_THAT(record, ::testing::HasSubstr("\nservice: " + std::string(4096, '7') + "... (cut, 3145728 bytes in all)\n"));
}

TEST(HostLogBridgeTest, NullLevelOrTextIsALocatedFailureOfTheRateLimitedLogger) {
  using nimbo_shared_frog::nimbo_frog_native::export_closure::SharedMemoryShared61ErrorLimited;
  auto& capture = LogCapture::instance();
  capture.clear();
  const std::int32_t info = 4;
  // Three rounds of two faulty calls must end as two entries counted three times each, not as six
  // entries.
  for (int call = 0; call < 3; ++call) {
    print_bridge_log_string_with_level("text", 4, nullptr);
    print_bridge_log_string_with_level(nullptr, 4, &info);
  }
  EXPECT_TRUE(capture.records().empty()) << "nothing is written at once";
  const auto store = SharedMemoryShared61ErrorLimited::once_cell_log_center_limited(2);
  // The entries are walked under the store's own lock, as the logger shares them with the rest of
  // the process.
  std::lock_guard guard(store->lock);
  std::vector<std::pair<std::string, std::size_t>> kept;
  for (const auto& [text, occurrences] : store->entries) {
    // The store is process-wide and may hold errors of other functions, so only this function's
    // are kept.
    if (text.find("print_bridge_log_string_with_level") != std::string::npos) kept.emplace_back(text, occurrences.count);
  }
  ASSERT_EQ(kept.size(), 2U);
  // The pattern leaves the line number open, so edits to the source file do not break the test.
  // The indexes rely on the null level entry coming before the null text one.
  EXPECT_THAT(kept[0].first, ::testing::MatchesRegex("service/src/basic-system/system_log\\.cpp:[0-9]+: "
                                                     "print_bridge_log_string_with_level error: null level"));
  EXPECT_THAT(kept[1].first, ::testing::EndsWith("print_bridge_log_string_with_level error: null text"));
  EXPECT_EQ(kept[0].second, 3U);
  EXPECT_EQ(kept[1].second, 3U);
}

}  // namespace
