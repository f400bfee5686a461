/*
 * Calls the exported logging and debug-picture functions with raw bytes and lengths, then judges
 * them by what they leave behind: text in the log file, counts in the per-level store, numbered
 * PNG files, or a child's exit code. The log file and the stores are shared by the whole process
 * and outlive a single test, so the checks rely on texts that are distinct from one another.
 * Rate-limited texts are first counted in the store and reach the log as summaries when a window
 * ends, whether by flush, time, stop request or process exit. The last two end the process or its
 * runtime, so they run in child processes. Pictures are written in the background, so those checks
 * poll with a deadline.
 */
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "crossed_shared_elephant/crossed_system_vision/buffered_image.hpp"
#include "crossed_shared_zoviviroz/crossed_system_const/const_value_directory.hpp"
#include "crossed_shared_zoviviroz/crossed_system_file/file_system.hpp"
#include "crossed_shared_zoviviroz/crossed_system_run_time/const_run_time_native.hpp"
#include "crossed_shared_zoviviroz/crossed_system_run_time/const_task_center.hpp"
#include "nimbo_shared_frog/nimbo_frog_both/nimbo_proto_google_extra/shared_memory_ident_extra.hpp"
#include "nimbo_shared_frog/nimbo_frog_native/export_closure/logger_export.hpp"
#include "nimbo_shared_frog/nimbo_frog_native/export_closure/shared_memory_error_limited.hpp"
#include "proto_google_nimbo/business/parameter_launching/service_parameter.pb.h"
#include "support/bounded_wait.hpp"
#include "support/shm_test_support.hpp"
#include "support/trace_logging_environment.hpp"

namespace {

using business::parameter_launching::service_parameter::ServiceParameterRequest_LogLevelMessage;
using crossed_shared_elephant::crossed_system_vision::BufferedImage;
using nimbo_shared_frog::nimbo_frog_native::export_closure::generate_png_response_element_with_ident;
using nimbo_shared_frog::nimbo_frog_native::export_closure::LimitedOccurrences;
using nimbo_shared_frog::nimbo_frog_native::export_closure::SharedMemoryShared61ErrorLimited;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Being a namespace-scope initializer, this runs before main and so before any test logs. The
// comma operator discards the call's result and yields true, which gives the constant a value to
// hold.
const bool logging_ready = (shm_test::log_to_file_at_trace_before_tests(), true);

// The pointer borrows the string's storage: it holds as long as the string lives unchanged, and
// the length must be passed separately.
const std::uint8_t* bytes_of(const std::string& text) { return reinterpret_cast<const std::uint8_t*>(text.data()); }

// The rank of the record whose message starts with the line `first_line`, or "" when there is none.
std::string rank_of(const std::string& first_line) {
  const std::string log = shm_test::log_file_text();
  // The header's closing brace and both line ends are part of the search, so a text that is merely
  // the start of a longer line does not match. The first match wins, so a text logged twice
  // reports its earliest record.
  const auto at = log.find("}\n" + first_line + "\n");
  if (at == std::string::npos) return "";
  // Searching backwards from the end of the header finds the rank nearest to the message, which is
  // its own and not an earlier record's. The 9 is the length of the searched key with its opening
  // quote, so the result is what stands between there and the next quote.
  const auto rank = log.rfind("\"rank\": \"", at);
  return log.substr(rank + 9, log.find('"', rank + 9) - rank - 9);
}

// Trace records are written only while the process filter lets them through.
const char* trace_rank() {
  // The empty string equals what rank_of gives for a missing record, so one comparison covers both
  // the admitted and the filtered case.
  return crossed_shared_zoviviroz::crossed_system_log::LogFacade::enabled(crossed_shared_zoviviroz::crossed_system_log::LogLevel::Trace)
             ? "TRACE"
             : "";
}

// The cast lets a test pass any number, and the result is the wire form that the export decodes.
std::string level_bytes(int value) {
  ServiceParameterRequest_LogLevelMessage level;
  level.set_log_level_field(static_cast<business::parameter_launching::service_parameter::ServiceParameterRequest_LogLevelMessage_LogLevelEnum>(value));
  return level.SerializeAsString();
}

TEST(LoggerExports, PrintMessageWritesAtTheGivenLevel) {
  struct Case {
    std::string level;
    const char* rank;  // none: Trace, written when the filter admits it
  };
  // Level 7 is no known level: it decodes (its number is kept) and prints at Debug.
  std::string unknown_level = "\x08\x07";
  // Empty level bytes are a valid message with its field unset, and print at Debug. Levels 1 and 2
  // both come out as ERROR. In the unknown level, 0x08 is the tag of field 1 as a varint and 0x07
  // its value.
  const Case cases[] = {{"", "DEBUG"},          {level_bytes(1), "ERROR"}, {level_bytes(2), "ERROR"},
                        {level_bytes(3), "WARN"}, {level_bytes(4), "INFO"}, {level_bytes(5), "DEBUG"},
                        {level_bytes(6), nullptr}, {unknown_level, "DEBUG"}};
  int index = 0;
  for (const auto& one : cases) {
    // The index gives each case its own text; otherwise rank_of would keep finding the first
    // case's record.
    const std::string text = "export 10 case " + std::to_string(index++);
    logger_export_10_print_message(bytes_of(text), text.size(), bytes_of(one.level), one.level.size());
    EXPECT_EQ(rank_of(text), one.rank != nullptr ? one.rank : trace_rank()) << text;
  }
  const std::string text = "never written";
  // 0x0F splits into field 1 and wire type 7, which protobuf does not define, so decoding fails.
  // The message is then dropped, and the decoding error is logged in its place.
  const std::string broken = "\x0F";
  logger_export_10_print_message(bytes_of(text), text.size(), bytes_of(broken), broken.size());
  EXPECT_EQ(rank_of(text), "");
  const auto log = shm_test::log_file_text();
  EXPECT_NE(log.find("invalid wire type value: 7"), std::string::npos);
  EXPECT_NE(log.find(", LogLevelMessage"), std::string::npos);
  // 0xC3 opens a two-byte UTF-8 sequence, but 0x28 is no continuation byte, so the text is refused
  // and no record carries it.
  const std::string not_utf8 = "\xC3\x28";
  logger_export_10_print_message(bytes_of(not_utf8), not_utf8.size(), nullptr, 0);
  EXPECT_EQ(rank_of(not_utf8), "");
}

// Takes the store's lock because a window may end on another thread while the map is read. Zero
// means either never recorded or already summarised, which is how the tests see that a window has
// ended.
std::size_t occurrences(std::int32_t level, const std::string& text) {
  const auto store = SharedMemoryShared61ErrorLimited::once_cell_log_center_limited(level);
  std::lock_guard guard(store->lock);
  const auto found = store->entries.find(text);
  return found == store->entries.end() ? 0 : found->second.count;
}

TEST(RateLimitedLogger, OccurrencesAreCountedNotWritten) {
  const std::string text = "limited text once";
  // This export counts under level 2, the same store that log_error_limited uses.
  logger_export_11_print_error_message_limited(bytes_of(text), text.size());
  EXPECT_EQ(occurrences(2, text), 1u);
  EXPECT_EQ(shm_test::log_file_text().find(text), std::string::npos);

  for (int repeat = 0; repeat < 1000; ++repeat) ASSERT_TRUE(SharedMemoryShared61ErrorLimited::log_error_limited("limited burst"));
  EXPECT_EQ(occurrences(2, "limited burst"), 1000u);
  // The trailing newline makes this a separate key with its own count of 1, so the 1000 stays
  // untouched. Its summary still shows no blank line before the ids, as the pattern below demands.
  ASSERT_TRUE(SharedMemoryShared61ErrorLimited::log_error_limited("limited burst\n"));
  // Level 1 here ends up at Trace rank, unlike in export 10, where level 1 prints as ERROR.
  ASSERT_TRUE(SharedMemoryShared61ErrorLimited::log_with_level_limited("limited at off", 1));

  SharedMemoryShared61ErrorLimited::flush_pending_summaries();
  const std::string log = shm_test::log_file_text();
  // The back-reference requires the same id at start and end, since a single occurrence is both
  // the first and the last.
  const std::regex once("limited text once\n(\\S+) as start\n\\1 as end\ncount: 1\n");
  EXPECT_TRUE(std::regex_search(log, once));
  EXPECT_TRUE(std::regex_search(log, std::regex("limited burst\n\\S+ as start\n\\S+ as end\ncount: 1000\n")));
  // The newline after the 1 keeps this from matching the summary that says 1000.
  EXPECT_TRUE(std::regex_search(log, std::regex("limited burst\n\\S+ as start\n\\S+ as end\ncount: 1\n")));
  EXPECT_EQ(rank_of("limited at off"), trace_rank());
  // A flush empties the store as well as writing it, so counting starts again from zero.
  EXPECT_EQ(occurrences(2, "limited burst"), 0u);

  const std::string not_utf8 = "\xC3\x28";
  logger_export_11_print_error_message_limited(bytes_of(not_utf8), not_utf8.size());
  EXPECT_EQ(occurrences(2, not_utf8), 0u);
}

// A text given with its occurrence whole writes that at once the first time in a window, and
// counts every occurrence for the summary as a bare one.
TEST(RateLimitedLogger, ATextsFirstOccurrenceInAWindowIsWrittenWholeAtOnce) {
  // Ends whatever window earlier tests left open, so that attempt 0 really is a first occurrence.
  SharedMemoryShared61ErrorLimited::flush_pending_summaries();
  const auto whole = [](int attempt) { return "limited kind, whole " + std::to_string(attempt); };
  for (int attempt = 0; attempt < 5; ++attempt) {
    ASSERT_TRUE(SharedMemoryShared61ErrorLimited::log_with_level_limited("limited kind", 2, whole(attempt)));
  }
  // An empty whole text means there is nothing to write at once: the occurrence is counted and
  // waits for its summary.
  ASSERT_TRUE(SharedMemoryShared61ErrorLimited::log_with_level_limited("limited kind, none whole", 2, ""));
  EXPECT_EQ(rank_of(whole(0)), "ERROR");
  std::string log = shm_test::log_file_text();
  for (int attempt = 1; attempt < 5; ++attempt) EXPECT_EQ(log.find(whole(attempt)), std::string::npos) << attempt;
  EXPECT_EQ(log.find("limited kind, none whole"), std::string::npos);
  // The occurrence written at once is counted too, so the five attempts give 5 and not 4.
  EXPECT_EQ(occurrences(2, "limited kind"), 5u);

  SharedMemoryShared61ErrorLimited::flush_pending_summaries();
  ASSERT_TRUE(SharedMemoryShared61ErrorLimited::log_with_level_limited("limited kind", 2, whole(5)));
  ASSERT_TRUE(SharedMemoryShared61ErrorLimited::log_with_level_limited("limited kind", 2, whole(6)));
  // The log text is a copy taken at the time of the call, so it has to be read again after the
  // flush.
  log = shm_test::log_file_text();
  EXPECT_TRUE(std::regex_search(log, std::regex("limited kind\n\\S+ as start\n\\S+ as end\ncount: 5\n")));
  EXPECT_TRUE(std::regex_search(log, std::regex("limited kind, none whole\n\\S+ as start\n\\S+ as end\ncount: 1\n")));
  // The next window writes its own first occurrence.
  EXPECT_EQ(rank_of(whole(5)), "ERROR");
  EXPECT_EQ(log.find(whole(6)), std::string::npos);
  SharedMemoryShared61ErrorLimited::flush_pending_summaries();
}

// A text's occurrences keep the least and greatest id in byte order whatever order they come in,
// and count every occurrence, an id met twice too.
TEST(RateLimitedLogger, OccurrencesKeepTheirFirstAndLastIdAndCountEveryOne) {
  LimitedOccurrences occurrences;
  // Each step holds the id to add, then the first and last expected after it. The second id
  // arrives later but has the smaller time, so it becomes the first; its suffix zzzz does not
  // matter, as the time digits differ earlier. The third becomes the last despite its suffix aaaa.
  // The fourth repeats a known id and moves neither end, yet the count goes to 4.
  const std::vector<std::pair<std::string, std::pair<std::string, std::string>>> steps = {
      {"2026-01-01T10:00:00.000002+0000-bbbb", {"2026-01-01T10:00:00.000002+0000-bbbb", "2026-01-01T10:00:00.000002+0000-bbbb"}},
      {"2026-01-01T10:00:00.000001+0000-zzzz", {"2026-01-01T10:00:00.000001+0000-zzzz", "2026-01-01T10:00:00.000002+0000-bbbb"}},
      {"2026-01-01T10:00:00.000003+0000-aaaa", {"2026-01-01T10:00:00.000001+0000-zzzz", "2026-01-01T10:00:00.000003+0000-aaaa"}},
      {"2026-01-01T10:00:00.000002+0000-bbbb", {"2026-01-01T10:00:00.000001+0000-zzzz", "2026-01-01T10:00:00.000003+0000-aaaa"}},
  };
  for (std::size_t at = 0; at < steps.size(); ++at) {
    occurrences.add(steps[at].first);
    EXPECT_EQ(occurrences.first, steps[at].second.first) << at;
    EXPECT_EQ(occurrences.last, steps[at].second.second) << at;
    EXPECT_EQ(occurrences.count, at + 1);
  }
}

TEST(RateLimitedLogger, EachLevelsWindowEndsWithItsSummaries) {
  // Nothing else in this program records at Warn or Debug, so these two windows are this test's.
  for (int repeat = 0; repeat < 3; ++repeat) ASSERT_TRUE(SharedMemoryShared61ErrorLimited::log_with_level_limited("window warn", 3));
  ASSERT_TRUE(SharedMemoryShared61ErrorLimited::log_with_level_limited("window debug", 5));
  // No flush is called here: the windows must end by themselves. The loop leaves as soon as both
  // counts are zero, and each level is asked separately because each has its own store. If the
  // deadline passes, the patterns below fail.
  const auto deadline = std::chrono::steady_clock::now() + 90s;
  while (std::chrono::steady_clock::now() < deadline &&
         (occurrences(3, "window warn") != 0 || occurrences(5, "window debug") != 0)) {
    std::this_thread::sleep_for(500ms);
  }
  const std::string log = shm_test::log_file_text();
  // The rank is the header's last entry, so the pattern can tie it directly to the message that
  // follows.
  EXPECT_TRUE(std::regex_search(log, std::regex("\"rank\": \"WARN\"\n\\}\nwindow warn\n\\S+ as start\n\\S+ as end\ncount: 3\n")));
  EXPECT_TRUE(std::regex_search(log, std::regex("\"rank\": \"DEBUG\"\n\\}\nwindow debug\n\\S+ as start\n\\S+ as end\ncount: 1\n")));
  // The window is open again: a new occurrence is recorded for the next summary.
  ASSERT_TRUE(SharedMemoryShared61ErrorLimited::log_with_level_limited("window warn", 3));
  // A count of 1 rather than 4 shows that the earlier three went out with their summary.
  EXPECT_EQ(occurrences(3, "window warn"), 1u);
}

// In a child process, as the final wait ends the runtime for good: the stop request ends the open
// window at once, its summary written, instead of the final wait giving up on it.
int window_at_stop_story() {
  using crossed_shared_zoviviroz::crossed_system_run_time::ConstTaskCenter;
  // Set before the wait starts, so that the wait runs under this limit. Each failing step below
  // returns its own code, because the exit code is what the parent test gets to see.
  ConstTaskCenter::set_final_wait_limit(10s);
  for (int repeat = 0; repeat < 2; ++repeat) {
    if (!SharedMemoryShared61ErrorLimited::log_error_limited("pending at the stop")) return 10;
  }
  const auto waited = bounded_wait::within_limit(
      [] { return crossed_shared_zoviviroz::crossed_system_run_time::ConstRunTimeNative::wait_on_future(); });
  // An empty outer result means the bound ran out; an empty inner one means that the wait itself
  // failed.
  if (!waited || !waited->has_value()) return 11;
  const std::string log = shm_test::log_file_text();
  if (!std::regex_search(log, std::regex("pending at the stop\n\\S+ as start\n\\S+ as end\ncount: 2\n"))) return 12;
  if (log.find("final wait gave up") != std::string::npos) return 13;
  return occurrences(2, "pending at the stop") == 0 ? 0 : 14;
}

TEST(RateLimitedLogger, TheStopRequestEndsTheWindowWithItsSummary) {
  // The threadsafe style starts the test program afresh for the child, instead of continuing from
  // a fork of a process that already has other threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // _Exit passes the story's code on without running exit handlers, so exit-time work cannot alter
  // the outcome.
  EXPECT_EXIT(std::_Exit(window_at_stop_story()), ::testing::ExitedWithCode(0), "");
}

// Registered before the logger's own exit work, so it runs after it: the exit code tells whether
// the summary reached the log.
void check_summary_after_exit() {
  const bool written = std::regex_search(shm_test::log_file_text(),
                                         std::regex("pending at exit\n\\S+ as start\n\\S+ as end\ncount: 3\n"));
  // Called while exit(13) is under way, this ends the process at once and replaces the 13 with the
  // verdict.
  std::_Exit(written ? 0 : 12);
}

// In a child process: a window still open when the process ends by exit() writes its summaries.
int exit_with_pending_summary_story() {
  // Exit handlers run in reverse order of registration, so this must stay ahead of the first
  // limited call below.
  if (std::atexit(check_summary_after_exit) != 0) return 10;
  for (int repeat = 0; repeat < 3; ++repeat) {
    if (!SharedMemoryShared61ErrorLimited::log_error_limited("pending at exit")) return 11;
  }
  // Runs the exit handlers, unlike _Exit. The parent would see 13 if the check had not run.
  std::exit(13);
}

TEST(RateLimitedLogger, PendingSummariesAreWrittenAtExit) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The outer _Exit is reached only when the story returns early with 10 or 11; otherwise the
  // process ends inside the story.
  EXPECT_EXIT(std::_Exit(exit_with_pending_summary_story()), ::testing::ExitedWithCode(0), "");
}

std::vector<fs::path> debug_pngs(const std::string& prefix) {
  std::vector<fs::path> found;
  const fs::path directory = fs::path(crossed_shared_zoviviroz::crossed_system_const::get_work_root_cached_directory_path()) / "debug-img-cache";
  // With the error code given, a directory that does not exist yet yields an empty list instead of
  // an exception.
  std::error_code ignored;
  for (const auto& entry : fs::directory_iterator(directory, ignored)) {
    const std::string name = entry.path().filename().string();
    // The whole name must match, so the prefix "capture-one" takes "capture-one-5.png" but not
    // "capture-one-b-5.png". The prefix is read as a regular expression, so special characters in
    // it would not be literal.
    if (std::regex_match(name, std::regex(prefix + "-\\d+\\.png"))) found.push_back(entry.path());
  }
  return found;
}

// Waits (bounded) until `count` files of the prefix exist.
std::vector<fs::path> wait_for_pngs(const std::string& prefix, std::size_t count) {
  // On timeout the files found so far are returned, so callers must check the size themselves.
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  auto found = debug_pngs(prefix);
  while (found.size() < count && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(20ms);
    found = debug_pngs(prefix);
  }
  return found;
}

TEST(DebugPngCapture, OneSaveOfANameAtATime) {
  // 4 pixels wide, 2 high and 4 bytes each: 32 bytes.
  std::vector<std::uint8_t> pixels(4 * 2 * 4, 0x80);
  const std::string name = "../capture one";  // its safe form: "capture-one"
  for (int call = 0; call < 30; ++call) {
    // A call that is skipped because a save of the same name is recent or running still returns 0,
    // so success does not mean that a file was written.
    EXPECT_EQ(logger_export_12_0_save_cache_png(pixels.data(), pixels.size(), 4, 2, bytes_of(name), name.size(), true), 0);
  }
  const std::string other = "capture-two";
  // Another name has its own gate and is saved although the first one's is closed.
  EXPECT_EQ(logger_export_12_0_save_cache_png(pixels.data(), pixels.size(), 4, 2, bytes_of(other), other.size(), false), 0);
  ASSERT_EQ(wait_for_pngs("capture-one", 1).size(), 1u);
  ASSERT_EQ(wait_for_pngs("capture-two", 1).size(), 1u);
  // Gives any surplus save time to show up before the count is checked again.
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(debug_pngs("capture-one").size(), 1u);

  const auto saved = BufferedImage::from_img_buffer(
      crossed_shared_zoviviroz::crossed_system_file::FileSystem::from_file_byte_result(debug_pngs("capture-one")[0].string()).value());
  ASSERT_TRUE(saved.has_value());
  EXPECT_EQ(saved->width(), 4u);

  // The gate opens again a second after the file was written.
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  // Calls made while the gate is closed add nothing, so the loop can simply repeat them until the
  // second file appears.
  while (debug_pngs("capture-one").size() < 2 && std::chrono::steady_clock::now() < deadline) {
    EXPECT_EQ(logger_export_12_0_save_cache_png(pixels.data(), pixels.size(), 4, 2, bytes_of(name), name.size(), true), 0);
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_EQ(debug_pngs("capture-one").size(), 2u);

  // 31 bytes do not fit the stated 4 by 2 picture, so the call is refused and the error logged.
  EXPECT_EQ(logger_export_12_0_save_cache_png(pixels.data(), pixels.size() - 1, 4, 2, bytes_of(name), name.size(), true), -1);
  EXPECT_NE(shm_test::log_file_text().find("logger_export_12_0_save_cache_png error: "), std::string::npos);
}

TEST(DebugPngCapture, ContainerMergesItsFramesIntoOnePicture) {
  void* container = nullptr;
  ASSERT_EQ(logger_export_13_0_image_container_alloc(&container), 0);
  ASSERT_NE(container, nullptr);
  // A failed flush leaves the container usable: the inserts below go into the same one.
  EXPECT_EQ(logger_export_13_2_image_container_flush(container), -1);  // nothing to merge
  EXPECT_NE(shm_test::log_file_text().find("solving size idle: empty"), std::string::npos);

  std::vector<std::uint8_t> first(8 * 6 * 4, 0x40);
  std::vector<std::uint8_t> second(5 * 9 * 4, 0xC0);
  ASSERT_EQ(logger_export_13_1_image_container_insert(container, first.data(), first.size(), 8, 6, true), 0);
  ASSERT_EQ(logger_export_13_1_image_container_insert(container, second.data(), second.size(), 5, 9, false), 0);
  // 176 bytes are given where 5 by 9 pixels need 180. The refusal does not spoil the frames
  // already held, as the next flush succeeds.
  EXPECT_EQ(logger_export_13_1_image_container_insert(container, second.data(), second.size() - 4, 5, 9, true), -1);
  // A successful flush also ends the container, so the handle must not be used for further frames.
  ASSERT_EQ(logger_export_13_2_image_container_flush(container), 0);
  const auto merged = wait_for_pngs("image-merged", 1);
  ASSERT_EQ(merged.size(), 1u);
  const auto picture = BufferedImage::from_img_buffer(
                           crossed_shared_zoviviroz::crossed_system_file::FileSystem::from_file_byte_result(merged[0].string()).value())
                           .value();
  // Two frames side by side without overlap need at least 48 + 45 = 93 pixels, however they are
  // arranged.
  EXPECT_GE(picture.width() * picture.height(), 8u * 6 + 5 * 9);
  EXPECT_EQ(logger_export_13_2_image_container_flush(container), -1);  // freed
  EXPECT_EQ(logger_export_13_0_image_container_alloc(nullptr), -1);
}

TEST(DebugPngCapture, CaptureOfAStreamWithoutAChannelNamesTheReason) {
  // A newly built manager has no channel for the camera, so the capture has nothing to read.
  nimbo_shared_frog::nimbo_frog_native::shared_memory::VideoIdentMemoryManagerZizudView manager;
  const auto ident = nimbo_shared_frog::nimbo_frog_both::nimbo_proto_google_extra::into_proto_memory_ident(
      nimbo_shared_frog::nimbo_frog_both::nimbo_proto_google_extra::ProtoSharedMemoryIdent::ZizudCameraTwo);
  const auto element = generate_png_response_element_with_ident(manager, ident, true);
  // The failure is reported inside the element: it still names the stream asked for and carries a
  // reason instead of picture bytes. The idents are compared in serialized form.
  EXPECT_EQ(element.current_shared_memory_ident().SerializeAsString(), ident.SerializeAsString());
  EXPECT_NE(element.error_message().find(" is empty"), std::string::npos);
  EXPECT_FALSE(element.has_proto_image_png_buffer());
}

}  // namespace
