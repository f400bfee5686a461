/*
 * Checks a reader-writer lock whose acquisitions return a guard or an error. Guards release the
 * lock when they are destroyed, so the scopes in these tests decide who holds it. A writer that
 * leaves by an exception marks the lock as failed, after which acquisitions give errors. Threads
 * are used where blocking or exclusion itself is under test.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <stdexcept>
#include <thread>

#include "crossed_shared_zoviviroz/crossed_system_trait/trait_item_lock_std.hpp"

using crossed_shared_zoviviroz::crossed_system_trait::RwLockStd;
using crossed_shared_zoviviroz::crossed_system_trait::TraitItemLockStd;
using testing::MatchesRegex;

namespace {

struct Guarded {
  int value = 0;
};

// The exception destroys the guard during unwinding, before the handler runs. That is what marks
// the lock, and catching it here lets the test go on.
void fail_while_writing(RwLockStd<Guarded>& lock) {
  try {
    auto guard = TraitItemLockStd::write_lock_result(lock);
    (*guard)->value = 1;
    throw std::runtime_error("stopped inside");
  } catch (const std::runtime_error&) {
  }
}

}  // namespace

TEST(ItemLock, GuardsGiveAccessAndRelease) {
  RwLockStd<Guarded> lock(Guarded{5});
  {
    // The inner scope ends the write guard; the reads below would otherwise wait for it on the
    // same thread.
    auto write = TraitItemLockStd::write_lock_result(lock);
    ASSERT_TRUE(write);
    (*write)->value = 7;
  }
  auto first = TraitItemLockStd::read_lock_result(lock);
  auto second = TraitItemLockStd::read_lock_result(lock);
  // Both read guards are alive at once, so readers share the lock.
  ASSERT_TRUE(first && second);
  EXPECT_EQ((*first)->value, 7);
  EXPECT_EQ((*second)->value, 7);
  EXPECT_FALSE(lock.is_failed());
}

TEST(ItemLock, WriterLeavingByExceptionMarksTheLockForGood) {
  RwLockStd<Guarded> lock;
  fail_while_writing(lock);
  EXPECT_TRUE(lock.is_failed());
  struct Case {
    bool write;
  };
  // Read, write, read: a failed attempt of either kind does not clear the mark.
  for (const auto& c : {Case{false}, Case{true}, Case{false}}) {
    std::string text;
    if (c.write) {
      auto guard = TraitItemLockStd::write_lock_result(lock);
      ASSERT_FALSE(guard);
      text = guard.error().to_string();
    } else {
      auto guard = TraitItemLockStd::read_lock_result(lock);
      ASSERT_FALSE(guard);
      text = guard.error().to_string();
    }
    // The pattern must match the whole text, which names the guarded type between the location and
    // the reason.
    EXPECT_THAT(text, MatchesRegex("zoviviroz/src/common/crossed_shared_zoviviroz/crossed_system_trait/"
                                   "trait_item_lock_std\\.cpp:[0-9]+: \\(anonymous namespace\\)::Guarded: "
                                   "poisoned lock: another thread failed inside"));
  }
  // The failed acquisitions released the lock again: a writer still gets through.
  auto writer = std::async(std::launch::async, [&] { return TraitItemLockStd::write_lock_result(lock).has_value(); });
  // Returning in time shows that the lock is free; the result is still false because the mark
  // remains.
  ASSERT_EQ(writer.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_FALSE(writer.get());
}

TEST(ItemLock, ReadAndWriteFailuresHaveTheirOwnLocations) {
  RwLockStd<Guarded> lock;
  lock.mark_failed();
  const auto read = TraitItemLockStd::read_lock_result(lock).error().to_string();
  const auto write = TraitItemLockStd::write_lock_result(lock).error().to_string();
  // The text before the first ": " is the source path and line, so the two kinds of failure can be
  // told apart.
  EXPECT_NE(read.substr(0, read.find(": ")), write.substr(0, write.find(": ")));
}

TEST(ItemLock, ReaderMayReadAgainWhileAWriterWaits) {
  RwLockStd<Guarded> lock;
  auto outer = TraitItemLockStd::read_lock_result(lock);
  ASSERT_TRUE(outer);
  std::atomic<bool> written = false;
  auto writer = std::async(std::launch::async, [&] {
    auto guard = TraitItemLockStd::write_lock_result(lock);
    written = true;
  });
  // Still waiting after 50 ms, the writer is blocked by the outer read guard.
  EXPECT_EQ(writer.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  {
    // A lock that puts waiting writers first would deadlock here, since this thread already holds
    // a read guard.
    auto inner = TraitItemLockStd::read_lock_result(lock);
    EXPECT_TRUE(inner);
  }
  EXPECT_FALSE(written);
  { auto release = std::move(*outer); }
  // The outer guard was moved into a local that ended with its block, which released the last read
  // lock and let the writer in.
  EXPECT_EQ(writer.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_TRUE(written);
}

TEST(ItemLock, WritersExcludeEachOther) {
  RwLockStd<Guarded> lock;
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 1000; ++i) {
        auto guard = TraitItemLockStd::write_lock_result(lock);
        // Reading and storing are separate steps, so overlapping writers would lose increments.
        // With exclusion, 8 threads times 1000 rounds give 8000.
        const int seen = (*guard)->value;
        (*guard)->value = seen + 1;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ((*TraitItemLockStd::read_lock_result(lock))->value, 8000);
}
