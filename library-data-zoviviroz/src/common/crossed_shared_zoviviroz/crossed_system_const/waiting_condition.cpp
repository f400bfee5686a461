/*
 * Polls a file until it is readable or holds an expected text, sleeping between checks so the
 * thread is free for other tasks. Success is the only result produced here, so a time limit has to
 * come from the caller.
 */
#include "crossed_shared_zoviviroz/crossed_system_const/waiting_condition.hpp"

#include "crossed_shared_zoviviroz/crossed_system_file/file_system.hpp"
#include "crossed_shared_zoviviroz/crossed_system_smooth/crossed_async_sleep.hpp"

namespace crossed_shared_zoviviroz::crossed_system_const {
namespace {

// In microseconds: 100,000 gives at most about ten checks a second.
constexpr std::uint64_t poll_micro_sec = 100'000;

}  // namespace

boost::asio::awaitable<crossed_error_system::CrateVoid> WaitingCondition::wait_for_file_content_same(std::string path,
                                                                                                    std::string content) {
  while (true) {
    const auto text = crossed_system_file::FileSystem::from_file_result(path);
    // A failed read counts as a mismatch and is tried again.
    if (text && *text == content) co_return crossed_error_system::CrateVoid{};
    co_await crossed_system_smooth::CrossedAsyncSleep::from_micro_sec(poll_micro_sec);
  }
}

boost::asio::awaitable<crossed_error_system::CrateVoid> WaitingCondition::wait_for_file_create(std::string path) {
  while (!crossed_system_file::FileSystem::read_file(path)) {
    co_await crossed_system_smooth::CrossedAsyncSleep::from_micro_sec(poll_micro_sec);
  }
  co_return crossed_error_system::CrateVoid{};
}

}  // namespace crossed_shared_zoviviroz::crossed_system_const
