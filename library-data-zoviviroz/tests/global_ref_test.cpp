/*
 * Checks the process-wide registry that keeps one shared value per type name. The values are
 * reached through a synchronous interface, an asynchronous one, and the GlobalRefUnion pointer
 * that selects which registry is in use. Most tests take a value twice and compare the shared
 * pointers inside to tell whether both came from the same stored instance. Console output is
 * captured because a first synchronous request prints a notice, while later ones and asynchronous
 * requests stay silent. The registry outlives each test, so a Counter number must not be reused
 * between tests.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <memory>
#include <set>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "crossed_shared_zoviviroz/crossed_system_const/const_value_directory.hpp"
#include "crossed_shared_zoviviroz/crossed_system_const/global_ref_union.hpp"
#include "crossed_shared_zoviviroz/crossed_system_log/base_log.hpp"
#include "crossed_shared_zoviviroz/crossed_system_log/base_log_builder.hpp"
#include "crossed_shared_zoviviroz/crossed_system_run_time/const_task_center_manager.hpp"
#include "nimbo_shared_zoviviroz/nimbo_trait_storage/trait_basic_storage.hpp"
#include "nimbo_test/console_capture.hpp"

namespace {

using namespace crossed_shared_zoviviroz::crossed_system_const;
using crossed_shared_zoviviroz::crossed_error_system::CrateError;
using crossed_shared_zoviviroz::crossed_error_system::CrateResult;
using crossed_shared_zoviviroz::crossed_system_trait::last_type_name;
using testing::MatchesRegex;

// Each test uses types of its own, so the order of the tests does not matter.
template <int N>
struct Counter {
  // Copies of a Counter share this atomic, so equal pointers mean the same stored instance and a
  // write through one copy shows in the others.
  std::shared_ptr<std::atomic<int>> value = std::make_shared<std::atomic<int>>(0);
};

std::string captured(const std::function<void()>& body) {
  nimbo_test::capture_stdout();
  body();
  return nimbo_test::captured_stdout();
}

}  // namespace

TEST(GlobalRefSync, FirstRequestReportsOnceAndLaterRequestsShareTheInstance) {
  Counter<1> first;
  const std::string printed = captured([&] { first = GlobalRefSync::get_ref_sync_or_default<Counter<1>>(); });
  EXPECT_THAT(printed, MatchesRegex("zoviviroz/src/common/crossed_shared_zoviviroz/crossed_system_trait/"
                                    "trait_option_result\\.cpp:[0-9]+: .* is empty at position: "
                                    "zoviviroz/src/common/crossed_shared_zoviviroz/crossed_system_const/"
                                    "global_ref_sync\\.cpp:[0-9]+: Counter<1> type empty\n"));
  Counter<1> second;
  EXPECT_EQ(captured([&] { second = GlobalRefSync::get_ref_sync_or_default<Counter<1>>(); }), "");
  EXPECT_EQ(first.value, second.value);
}

TEST(GlobalRefSync, InitialiserMayRequestOtherValues) {
  int runs = 0;
  // The initialiser asks the registry for a second type. If a non-recursive lock were held while
  // it runs, this test would hang.
  const auto outer = GlobalRefSync::get_ref_sync_or_init<Counter<2>>([&] {
    ++runs;
    auto inner = GlobalRefSync::get_ref_sync_or_default<Counter<3>>();
    inner.value->store(5);
    // Counter<2> is built around the atomic of Counter<3>, so the 5 stored above is read back
    // through outer and both entries share one pointer.
    return Counter<2>{inner.value};
  });
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(outer.value->load(), 5);
  EXPECT_EQ(GlobalRefSync::get_ref_sync_or_default<Counter<3>>().value, outer.value);
}

TEST(GlobalRefSync, StoredErrorIsReturnedToEveryRequestAndMadeOnce) {
  using Outcome = CrateResult<std::shared_ptr<int>>;
  int runs = 0;
  // The stored type is the whole result, so a failure is kept like a value: three requests return
  // the same error while runs stays at 1.
  const auto make = [&]() -> Outcome {
    ++runs;
    return std::unexpected(CrateError::from_str("install error: refused"));
  };
  for (int i = 0; i < 3; ++i) {
    const Outcome outcome = GlobalRefSync::get_ref_sync_or_init<Outcome>(make);
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().to_string(), "install error: refused");
  }
  EXPECT_EQ(runs, 1);
}

TEST(GlobalRefSync, RacingFirstRequestsGetOneInstance) {
  constexpr int threads = 16;
  // The barrier holds the threads until all 16 have arrived, which makes their first requests
  // collide as closely as possible.
  std::barrier start(threads);
  std::vector<std::shared_ptr<std::atomic<int>>> seen(threads);
  std::vector<std::thread> workers;
  nimbo_test::capture_stdout();
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([&, t] {
      start.arrive_and_wait();
      // The vector has its full size beforehand and each thread writes only its own slot, so the
      // writes need no lock.
      seen[t] = GlobalRefSync::get_ref_sync_or_default<Counter<4>>().value;
    });
  }
  for (auto& worker : workers) worker.join();
  // Ends the capture and drops the text; only the identity of the instance matters here.
  nimbo_test::captured_stdout();
  for (const auto& value : seen) EXPECT_EQ(value, seen.front());
  EXPECT_EQ(GlobalRefSync::get_ref_sync_or_default<Counter<4>>().value, seen.front());
}

namespace {
// Both structs give the same short name, which serves as the registry key, so they compete for one
// entry.
struct NamedOne {
  static constexpr std::string_view short_type_name = "SharedShortName";
  int value = 1;
};
struct NamedTwo {
  static constexpr std::string_view short_type_name = "SharedShortName";
  int value = 2;
};
}  // namespace

TEST(GlobalRefSync, AnotherTypeUnderTheKeyIsReplaced) {
  captured([] { EXPECT_EQ(GlobalRefSync::get_ref_sync_or_default<NamedOne>().value, 1); });
  const std::string printed = captured([] { EXPECT_EQ(GlobalRefSync::get_ref_sync_or_default<NamedTwo>().value, 2); });
  // The entry under the key holds a NamedOne, so the cast to NamedTwo fails, is reported, and a
  // fresh NamedTwo takes its place.
  EXPECT_THAT(printed, MatchesRegex(".*crossed_system_pointer/pointer_box\\.cpp:[0-9]+: cast_box_ref_ptr error\n"));
  EXPECT_EQ(GlobalRefSync::look_up<NamedTwo>()->value, 2);
  // The key still exists but now holds the other type, so the lookup finds nothing instead of a
  // wrongly cast value.
  EXPECT_FALSE(GlobalRefSync::look_up<NamedOne>());
}

TEST(GlobalRefUnion, LoadPointerIsStableAndReplacementRedirectsRequests) {
  GlobalRefUnion* own = GlobalRefUnion::load_pointer();
  EXPECT_EQ(GlobalRefUnion::load_pointer(), own);
  // Fills the entry in the original registry, so the last check can tell it from the one made in
  // the other registry.
  const auto mine = captured([] { GlobalRefSync::get_ref_sync_or_default<Counter<5>>(); });

  auto* other = new GlobalRefUnion(GlobalRefUnion::make_default());
  GlobalRefUnion::replaced_pointer(other);
  EXPECT_EQ(GlobalRefUnion::load_pointer(), other);
  // The other union has no entry yet, so this is a first request again.
  Counter<5> theirs;
  EXPECT_NE(captured([&] { theirs = GlobalRefSync::get_ref_sync_or_default<Counter<5>>(); }), "");
  // Installing the pointer that is already current must not clear its entries.
  GlobalRefUnion::replaced_pointer(other);
  EXPECT_EQ(GlobalRefSync::get_ref_sync_or_default<Counter<5>>().value, theirs.value);

  // Puts the original registry back, as the pointer is shared with the tests that run afterwards.
  GlobalRefUnion::replaced_pointer(own);
  EXPECT_NE(GlobalRefSync::get_ref_sync_or_default<Counter<5>>().value, theirs.value);
}

namespace {
template <typename T>
T run_async_get() {
  boost::asio::io_context context;
  auto done = boost::asio::co_spawn(context, GlobalRefAsync::get_ref_async<T>(), boost::asio::use_future);
  // The context must run before get(): nothing else drives the coroutine, so the future would
  // never become ready. get() also rethrows an exception from the coroutine.
  context.run();
  return done.get();
}
}  // namespace

TEST(GlobalRefAsync, MissingTypeIsMadeSilentlyAndShared) {
  Counter<6> first;
  EXPECT_EQ(captured([&] { first = run_async_get<Counter<6>>(); }), "");
  EXPECT_EQ(run_async_get<Counter<6>>().value, first.value);
}

TEST(GlobalRefAsync, SetReplacesTheStoredValue) {
  // This copy keeps the old atomic alive, so the new one cannot be given the same address and the
  // comparison at the end is reliable.
  const auto before = run_async_get<Counter<7>>();
  boost::asio::io_context context;
  auto done = boost::asio::co_spawn(context, GlobalRefAsync::set_ref_async<Counter<7>>(), boost::asio::use_future);
  context.run();
  done.get();
  EXPECT_NE(run_async_get<Counter<7>>().value, before.value);
}

TEST(RegistryKeys, OwnKeysAreTheShortNamesAndDistinct) {
  const std::vector<std::string> keys = {
      last_type_name<ContextGlobal>(),
      last_type_name<GlobalTimeStartMicroSec>(),
      last_type_name<crossed_shared_zoviviroz::crossed_system_log::FileLogPath>(),
      last_type_name<crossed_shared_zoviviroz::crossed_system_log::LogMessageQueue>(),
      last_type_name<nimbo_shared_zoviviroz::nimbo_trait_storage::GlobalFileSaver>(),
      last_type_name<crossed_shared_zoviviroz::crossed_system_run_time::ArcConstTaskCenter>(),
  };
  EXPECT_EQ(keys, (std::vector<std::string>{"ContextGlobal", "GlobalTimeStartMicroSec", "FileLogPath",
                                            "LogMessageQueue", "GlobalFileSaver", "ArcConstTaskCenter"}));
  // Distinct keys matter because two types with one key would keep replacing each other, as with
  // SharedShortName above.
  EXPECT_EQ(std::set<std::string>(keys.begin(), keys.end()).size(), keys.size());
}

TEST(GlobalRefSync, AsynchronousLockHandlesAreSharedAndReplaceable) {
  const auto first = GlobalRefSync::get_ref_sync_async<Counter<8>>();
  EXPECT_EQ(GlobalRefSync::get_ref_sync_async<Counter<8>>(), first);
  // Writes 4 through the first handle, so the 0 read after the replacement shows a newly made
  // value and not the old one under a new handle.
  first->blocking_write()->value->store(4);
  GlobalRefSync::set_ref_async<Counter<8>>();
  const auto replaced = GlobalRefSync::get_ref_sync_async<Counter<8>>();
  EXPECT_NE(replaced, first);
  EXPECT_EQ(replaced->blocking_read()->value->load(), 0);
}
