/*
 * Hands process-wide values to a host layer through C functions: one pointer is written straight
 * out, and three byte strings go through hand_over. Each of those three gets its bytes first, then
 * hand_over calls the setter with the target, a pointer and a length before it returns. A setter
 * should copy what it wants to keep, as the bytes can be gone once the call is over.
 */
#include "nimbo_shared_gibbon/nimbo_gibbon_native/service_export/context_pass_export.hpp"

#include <string>
#include <string_view>

#include "crossed_shared_zoviviroz/crossed_system_const/const_value_directory.hpp"
#include "crossed_shared_zoviviroz/crossed_system_const/global_ref_union.hpp"
#include "nimbo_shared_frog/nimbo_frog_both/service_launcher_parameter/service_launcher_parameter_extra.hpp"
#include "nimbo_shared_frog/nimbo_frog_native/export_closure/native_log.hpp"

namespace {

using nimbo_shared_frog::nimbo_frog_both::service_launcher_parameter::AutoProtoBuildInfoExtra;
using nimbo_shared_frog::nimbo_frog_both::service_launcher_parameter::ServiceParameterRequestExtra;

// The setter's code goes back unchanged, so only the log line tells a missing setter from a setter
// that itself gave -1.
std::int32_t hand_over(std::string_view bytes, void* target, PluginFnSetter setter, std::string_view export_name) {
  if (setter == nullptr) {
    NATIVE_LOG_ERROR("{}", crossed_shared_zoviviroz::crossed_error_system::CrateError::located(
                               std::string(export_name) + " error: no setter").to_string());
    return -1;
  }
  return setter(target, reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
}

}  // namespace

void context_pass_10_get_ref_env(void** out) {
  if (out != nullptr) *out = crossed_shared_zoviviroz::crossed_system_const::GlobalRefUnion::load_pointer();
}

std::int32_t context_pass_11_0_get_launch_parameter(void* target, PluginFnSetter setter) {
  const std::string bytes = ServiceParameterRequestExtra::once_cell_zizud_input_parameter_default()->SerializePartialAsString();
  return hand_over(bytes, target, setter, "context_pass_11_0_get_launch_parameter");
}

std::int32_t context_pass_11_1_get_log_directory(void* target, PluginFnSetter setter) {
  return hand_over(crossed_shared_zoviviroz::crossed_system_const::get_log_directory_path(), target, setter,
                   "context_pass_11_1_get_log_directory");
}

std::int32_t context_pass_11_2_get_build_info(void* target, PluginFnSetter setter) {
  // The temporary string lives until the end of the full expression, so the view into it stays
  // valid while the setter runs.
  return hand_over(AutoProtoBuildInfoExtra::with_every_stamp().SerializePartialAsString(), target, setter,
                   "context_pass_11_2_get_build_info");
}
