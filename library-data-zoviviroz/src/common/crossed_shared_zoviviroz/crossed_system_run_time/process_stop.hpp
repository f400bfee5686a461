#pragma once

#include <boost/asio/awaitable.hpp>

namespace crossed_shared_zoviviroz::crossed_system_run_time {

// The stop request that ends every endless task of the system. The final wait raises it before
// it collects the tasks, so loops that serve forever (accept loops, reconnect loops, timers) must
// end when it comes: race their waits against ProcessStop::wait(), or check is_requested(). It
// lives beside the task centres, so a plugin that adopted its host's env reference sees the
// host's request.
struct ProcessStop {
  static void request();
  static bool is_requested();
  // Completes once the stop is requested (at once when it has been); true then, false when the
  // waiting task was cancelled.
  static boost::asio::awaitable<bool> wait();
};

}  // namespace crossed_shared_zoviviroz::crossed_system_run_time
