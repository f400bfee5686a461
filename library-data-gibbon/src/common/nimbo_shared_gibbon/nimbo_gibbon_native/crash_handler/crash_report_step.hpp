#pragma once

#include <boost/asio/awaitable.hpp>

#include "crossed_shared_zoviviroz/crossed_error_system/crate_error.hpp"

namespace nimbo_shared_gibbon::nimbo_gibbon_native::crash_handler {

// The crash report the crash server delivers: gathers the crashed service's log folder and
// posts its card; its failure is the report task's error.
boost::asio::awaitable<crossed_shared_zoviviroz::crossed_error_system::CrateVoid> send_crash_report();

}  // namespace nimbo_shared_gibbon::nimbo_gibbon_native::crash_handler
