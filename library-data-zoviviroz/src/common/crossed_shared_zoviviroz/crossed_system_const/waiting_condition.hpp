#pragma once

#include <string>

#include <boost/asio/awaitable.hpp>

#include "crossed_shared_zoviviroz/crossed_error_system/crate_error.hpp"

namespace crossed_shared_zoviviroz::crossed_system_const {

// Waits on files another process writes. Each check suspends the task for a tenth of a second
// between tries and never ends by itself; bound it with CrossedAsyncSleep::time_out.
struct WaitingCondition {
  // Until the file holds exactly `content`.
  static boost::asio::awaitable<crossed_error_system::CrateVoid> wait_for_file_content_same(std::string path,
                                                                                            std::string content);
  // Until the file exists and can be read.
  static boost::asio::awaitable<crossed_error_system::CrateVoid> wait_for_file_create(std::string path);
};

}  // namespace crossed_shared_zoviviroz::crossed_system_const
