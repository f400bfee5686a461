#include "crossed_shared_zoviviroz/crossed_system_run_time/blocking_bridge.hpp"

#include "crossed_shared_zoviviroz/crossed_system_run_time/join_handle.hpp"

namespace crossed_shared_zoviviroz::crossed_system_run_time {
namespace {

thread_local std::size_t t_bridge_depth = 0;

}  // namespace

std::size_t bridge_depth_of_this_thread() { return t_bridge_depth; }

namespace bridge_detail {

BridgeScope::BridgeScope(RunTime& runtime) : m_previous(RunTime::set_current(&runtime)) {
  // A worker about to wait hands its share of the runtime's work to a stand-in; a nested call
  // does not, the outer one did already.
  if (t_bridge_depth == 0 && RunTime::of_this_thread() != nullptr) m_stand_in = RunTime::of_this_thread()->stand_in();
  ++t_bridge_depth;
}

BridgeScope::~BridgeScope() {
  --t_bridge_depth;
  RunTime::set_current(m_previous);
}

CrateError escaped_error(const std::exception_ptr& escaped) {
  return CrateError::located("block_on error: the future ended abnormally: " + join_detail::exception_text(escaped));
}

CrateError stalled_error() { return CrateError::located("block_on error: the future stopped without completing"); }

}  // namespace bridge_detail

}  // namespace crossed_shared_zoviviroz::crossed_system_run_time
