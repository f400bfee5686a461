/*
 * Checks how plugin libraries are opened, cached, retried and limited, and how typed symbols are
 * looked up in them. A request goes from a library name to a file path and then to PluginLibrary,
 * which answers from its cache or record where it can and from disk otherwise; PluginSymbol then
 * finds an entry in the opened library. The cache, the failure records and the disk count last for
 * the whole process, so the tests compare counts with a value read beforehand and use library
 * names that earlier tests have not opened. Log checks flush the rate-limited logger before they
 * count records.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "../../library-data-frog/tests/support/log_capture.hpp"
#include "nimbo_shared_frog/nimbo_frog_native/dynamic_lib_loading/plugin_host_stub/plugin_entry_types.hpp"
#include "nimbo_shared_frog/nimbo_frog_native/dynamic_lib_loading/plugin_tool/plugin_center.hpp"
#include "nimbo_shared_frog/nimbo_frog_native/dynamic_lib_loading/plugin_tool/plugin_error_print.hpp"
#include "nimbo_shared_frog/nimbo_frog_native/dynamic_lib_loading/plugin_tool/plugin_library.hpp"
#include "nimbo_shared_frog/nimbo_frog_native/dynamic_lib_loading/plugin_tool/plugin_symbol.hpp"
#include "nimbo_shared_frog/nimbo_frog_native/export_closure/shared_memory_error_limited.hpp"

namespace {

using namespace nimbo_shared_frog::nimbo_frog_native::dynamic_lib_loading::plugin_tool;
using ::testing::AllOf;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::StartsWith;

// For example "plugin-zizud-live" on x86_64 Linux becomes
// "plugin-zizud-live-x86_64-unknown-linux-gnu"; the "lib" prefix and the suffix are added later by
// plugin_file_name.
std::string library_name(const std::string& plugin) { return plugin + "-" + NIMBO_TARGET_TRIPLE; }

std::string bin_path(const std::string& plugin) {
  return shm_test::bin_directory().string() + "/" + plugin_file_name(library_name(plugin));
}

// A library name no file has, distinct per call.
std::string missing_name() {
  // The counter has to differ per call because a failure is remembered by path: a repeated name
  // could be answered from its record and would not count as a new path.
  static int next = 0;
  return "plugin-missing-" + std::to_string(next++);
}

// Copies the bytes into the std::string behind target, so the text stays valid after the entry has
// returned.
std::int32_t keep_text(void* target, const std::uint8_t* data, std::size_t length) {
  static_cast<std::string*>(target)->assign(reinterpret_cast<const char*>(data), length);
  return 0;
}

TEST(PluginLibraryTest, FileNameCarriesThePlatformSuffix) {
  EXPECT_EQ(plugin_file_name("plugin-zizud-live-x86_64-unknown-linux-gnu"),
            "libplugin-zizud-live-x86_64-unknown-linux-gnu" NIMBO_PLUGIN_SUFFIX);
  // The byte 0xFF is not valid UTF-8 and is replaced by U+FFFD, whose encoding is EF BF BD, so the
  // file name is valid UTF-8 even for such input.
  EXPECT_EQ(plugin_file_name("bad\xff"), "libbad\xEF\xBF\xBD" NIMBO_PLUGIN_SUFFIX);
}

TEST(PluginLibraryTest, FirstRequestLoadsFromDiskLaterOnesFromTheCache) {
  // The count is shared by the process and may already be above zero, hence the comparison with
  // before. The expected rise by one also needs this to be the first request for plugin-event-loop
  // in the process.
  const std::uint64_t before = PluginLibrary::read_disk_count();
  auto first = PluginLibrary::once_cell_library(library_name("plugin-event-loop"));
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(first->path(), bin_path("plugin-event-loop"));
  EXPECT_EQ(PluginLibrary::read_disk_count(), before + 1);
  auto second = PluginLibrary::once_cell_library(library_name("plugin-event-loop"));
  ASSERT_TRUE(second);
  // Equal native handles show that the second answer refers to the library already opened, and the
  // unchanged count below shows that it took no disk load.
  EXPECT_EQ(second->native_handle(), first->native_handle());
  EXPECT_EQ(PluginLibrary::read_disk_count(), before + 1);
}

TEST(PluginLibraryTest, LoadingPathIsReportedThroughTheRateLimitedLogger) {
  auto& capture = log_capture::LogCapture::instance();
  (void)PluginLibrary::once_cell_library(library_name("plugin-inverse-display"));
  nimbo_shared_frog::nimbo_frog_native::export_closure::SharedMemoryShared61ErrorLimited::flush_pending_summaries();
  // Exactly one record is expected, so this library must not be loaded by another test in the same
  // process.
  EXPECT_EQ(capture.count({"once_cell_library loading path: " + bin_path("plugin-inverse-display") + ", max_count: 256"}),
            1U);
}

TEST(PluginLibraryTest, MissingLibraryFailsWithTheLoaderMessageAndIsAnsweredFromItsRecord) {
  const std::string name = missing_name();
  const std::uint64_t before = PluginLibrary::read_disk_count();
  auto first = PluginLibrary::once_cell_library(name);
  ASSERT_FALSE(first);
  const std::string text = first.error().to_string();
  // MatchesRegex has to cover the whole text, so the closing .* also takes in the path and
  // everything after it.
  EXPECT_THAT(text, MatchesRegex("frog/src/common/nimbo_shared_frog/nimbo_frog_native/dynamic_lib_loading/plugin_tool/"
                                 "plugin_library\\.cpp:[0-9]+: dlopen error: .*cannot open shared object file.*"));
  // The path is followed by an empty line, which separates the message from the back trace.
  EXPECT_THAT(text, HasSubstr(", " + shm_test::bin_directory().string() + "/" + plugin_file_name(name) + "\n\n"));
  // Within the retry interval the failure is answered without a disk load or a new count.
  auto second = PluginLibrary::once_cell_library(name);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().to_string(), text);
  // A failed load uses up one count just as a successful one does, and the repeated request adds
  // none.
  EXPECT_EQ(PluginLibrary::read_disk_count(), before + 1);
}

// After the retry interval the path is opened from disk again, without counting as a new path
// and with the back trace taken at its first failure.
TEST(PluginLibraryTest, MissingLibraryIsTriedAgainAfterTheRetryInterval) {
  auto& capture = log_capture::LogCapture::instance();
  const std::string name = missing_name();
  const std::string loading = "once_cell_library loading path: " + shm_test::bin_directory().string() + "/" + plugin_file_name(name);
  auto first = PluginLibrary::once_cell_library(name);
  ASSERT_FALSE(first);
  // Read after the first failure, which has already been counted, so that equality further down
  // means the retry added nothing.
  const std::uint64_t counted = PluginLibrary::read_disk_count();
  // The extra 200 milliseconds keep the second request clearly past the interval; without the wait
  // the recorded failure would be returned and no second load would be logged.
  std::this_thread::sleep_for(PluginLibrary::failed_retry_interval + std::chrono::milliseconds(200));
  auto retried = PluginLibrary::once_cell_library(name);
  ASSERT_FALSE(retried);
  EXPECT_EQ(PluginLibrary::read_disk_count(), counted);
  const std::string first_text = first.error().to_string();
  const std::string retried_text = retried.error().to_string();
  // Compares the texts from the first empty line on, which is the back trace. Had either text no
  // empty line, substr would throw and the test would fail.
  EXPECT_EQ(retried_text.substr(retried_text.find("\n\n")), first_text.substr(first_text.find("\n\n")));
  nimbo_shared_frog::nimbo_frog_native::export_closure::SharedMemoryShared61ErrorLimited::flush_pending_summaries();
  // Both loads are in one summary of the rate-limited logger.
  EXPECT_EQ(capture.count({loading + ", max_count: 256", "count: 2"}), 1U);
}

TEST(PluginLibraryTest, ConcurrentFirstRequestsShareOneLoad) {
  const std::uint64_t before = PluginLibrary::read_disk_count();
  // Sized before the threads start, so the element references they hold stay valid. Each thread
  // writes its own element and the vector is read after the joins, so no lock is needed.
  std::vector<void*> handles(8);
  std::vector<std::thread> threads;
  for (auto& handle : handles) {
    threads.emplace_back([&handle] {
      auto library = PluginLibrary::once_cell_library(library_name("plugin-tencent-live"));
      handle = library ? library->native_handle() : nullptr;
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(std::set<void*>(handles.begin(), handles.end()).size(), 1U);
  // Needed beside the set size: if all eight requests failed, the set would hold the single value
  // nullptr and still have size 1.
  EXPECT_NE(handles.front(), nullptr);
  EXPECT_EQ(PluginLibrary::read_disk_count(), before + 1);
}

TEST(PluginLibraryTest, DistinctPathsPastTheLimitAreRefusedWhileCachedLibrariesStillServe) {
  // The statement runs in a child process, so using up the limit there leaves the other tests
  // their counts. The exit codes 10 to 14 tell which step went wrong, and 0 means that all of them
  // held.
  EXPECT_EXIT(
      {
        auto cached = PluginLibrary::once_cell_library(library_name("plugin-render-iced"));
        if (!cached) std::exit(10);
        // Distinct paths 1 to 257 are tried (previous counts 0 to 256), the 258th is refused.
        while (PluginLibrary::read_disk_count() < PluginLibrary::max_read_disk_count + 1) {
          // The loop goes by the count instead of a fixed number of rounds, since
          // plugin-render-iced and any earlier loads have already used part of it. It stops at
          // 257, one above the limit of 256.
          auto tried = PluginLibrary::once_cell_library(missing_name());
          // Up to this point a request must fail in the loader itself; a success or a refusal for
          // the limit ends the child with 11.
          if (tried || tried.error().to_string().find("dlopen error: ") == std::string::npos) std::exit(11);
        }
        // A retried path is no new path: it does not use up the limit.
        const std::string refused_name = missing_name();
        auto refused = PluginLibrary::once_cell_library(refused_name);
        const std::string expected = "when loading " + shm_test::bin_directory().string() + "/" +
                                     plugin_file_name(refused_name) + ", reached max count: 256";
        if (refused || refused.error().to_string().find(expected) == std::string::npos) std::exit(12);
        if (!PluginLibrary::once_cell_library(library_name("plugin-render-iced"))) std::exit(13);
        auto unopened = PluginLibrary::once_cell_library(library_name("plugin-export-face"));
        if (unopened || unopened.error().to_string().find("reached max count") == std::string::npos) std::exit(14);
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(PluginSymbolTest, TypedEntryIsCallableAndOutlivesItsLibraryCopy) {
  // Declared empty outside the block so that the symbol can be filled inside and used after the
  // local library object is destroyed.
  std::optional<PluginSymbol<PluginFnSendRequest>> symbol;
  {
    auto library = PluginLibrary::once_cell_library(library_name("plugin-render-iced"));
    ASSERT_TRUE(library);
    auto loaded = PluginSymbol<PluginFnSendRequest>::load_symbol(*library, "plugin_c_render_iced_12_generate_user_signature");
    ASSERT_TRUE(loaded) << loaded.error();
    symbol.emplace(std::move(*loaded));
  }
  auto function = symbol->call_function();
  ASSERT_TRUE(function);
  std::string signature;
  const std::string input = "abc";
  // The entry is called directly with the signature given by PluginFnSendRequest, without a host
  // stub in between.
  EXPECT_EQ((*function)(reinterpret_cast<const std::uint8_t*>(input.data()), input.size(), &signature, keep_text), 0);
  EXPECT_EQ(signature, "sig:abc");
}

TEST(PluginSymbolTest, NamesWithAndWithoutTerminatingZeroAreLookedUpAsTheSameText) {
  auto library = PluginLibrary::once_cell_library(library_name("plugin-event-loop"));
  ASSERT_TRUE(library);
  using HideIcon = std::int32_t (*)();
  EXPECT_TRUE(PluginSymbol<HideIcon>::load_symbol(*library, "plugin_c_event_loop_24_hide_mac_icon"));
  // The name has 36 characters, so a length of 37 makes the terminating zero part of the view.
  EXPECT_TRUE(PluginSymbol<HideIcon>::load_symbol(*library, std::string_view("plugin_c_event_loop_24_hide_mac_icon\0", 37)));
}

TEST(PluginSymbolTest, AbsentSymbolNamesItselfAndItsShortTypeName) {
  auto library = PluginLibrary::once_cell_library(library_name("plugin-event-loop"));
  ASSERT_TRUE(library);
  // The library opens but lacks this name, so the failure belongs to the symbol step. The type
  // name in the error is written without blanks, which turns "void const*" into "voidconst*".
  auto symbol = PluginSymbol<PluginFnInitWindow>::load_symbol(*library, "plugin_c_event_loop_99_absent");
  ASSERT_FALSE(symbol);
  EXPECT_THAT(symbol.error().to_string(),
              AllOf(MatchesRegex(".*plugin_tool/plugin_symbol\\.cpp:[0-9]+: symbol not found: .*"),
                    HasSubstr("undefined symbol: plugin_c_event_loop_99_absent"),
                    HasSubstr(", symbol name: plugin_c_event_loop_99_absent, type name: int(*)(voidconst*)")));
  // The library stays open and cached.
  EXPECT_TRUE(PluginLibrary::once_cell_library(library_name("plugin-event-loop")));
}

TEST(PluginErrorPrintTest, ErrorTextGoesToTheRateLimitedLoggerAtError) {
  auto& capture = log_capture::LogCapture::instance();
  // The probe text is unique to this test, so the count of 1 cannot include errors logged
  // elsewhere in the file.
  PluginErrorPrint::print_error_once(CrateError::from_str("plugin error print probe"));
  nimbo_shared_frog::nimbo_frog_native::export_closure::SharedMemoryShared61ErrorLimited::flush_pending_summaries();
  EXPECT_EQ(capture.count({"\"ERROR\"", "plugin error print probe"}), 1U);
}

TEST(PluginCenterTest, ProbeOfTheEmptyPathReportsItsStep) {
  auto probed = PluginCenter::load_from_disk_path();
  ASSERT_FALSE(probed);
  // The pattern accepts a failure at either step, opening the library or finding the symbol, and
  // requires the text to end in a comma and a blank.
  EXPECT_THAT(probed.error().to_string(),
              MatchesRegex(".*plugin_tool/plugin_center\\.cpp:[0-9]+: (lib loading|symbol load) error: .*, $"));
}

}  // namespace
