/*
 * Hands out the values of the build stamp header and the NIMBO_TARGET_TRIPLE macro unchanged, so
 * second and stamp agree only as far as that header keeps them in step.
 */
#include "crossed_shared_crab/crossed_system_const/compiled_info.hpp"

#include "crab_build_stamp.hpp"

namespace crossed_shared_crab::crossed_system_const {

std::int64_t CompiledInfo::crate_crab_compiled_time_sec() { return crab_build_stamp::second; }

std::string_view CompiledInfo::crate_crab_compiled_time_stamp() { return crab_build_stamp::stamp; }

std::string_view CompiledInfo::compiled_target() { return NIMBO_TARGET_TRIPLE; }

}  // namespace crossed_shared_crab::crossed_system_const
