/*
 * Hands the directories of the service's answer to the process-wide path settings, then brings up
 * logging, which has to find those settings in place.
 */
#include "nimbo_shared_gibbon/nimbo_gibbon_both/nimbo_autonomy_render/page_process_setup.hpp"

#include "crossed_shared_zoviviroz/crossed_system_const/const_value_directory.hpp"
#include "crossed_shared_zoviviroz/crossed_system_log/base_log_builder.hpp"
#include "nimbo_shared_frog/nimbo_frog_both/service_launcher_parameter/service_launcher_parameter_extra.hpp"

namespace nimbo_shared_gibbon::nimbo_gibbon_both::nimbo_autonomy_render::page_process_setup {

void set_up_page_process(const business::parameter_launching::service_parameter::ServiceParameterResponse& response) {
  using nimbo_shared_frog::nimbo_frog_both::service_launcher_parameter::DirectoryConfigExtra;
  // The report's directory message is first turned into the input form that the path settings
  // take.
  crossed_shared_zoviviroz::crossed_system_const::set_rooting_with_input_context(
      DirectoryConfigExtra::to_context_global_input(response.directory_config()));
  // Has to stay last: the log folder belongs to the data tree chosen just above, so an earlier
  // check would run before that choice.
  crossed_shared_zoviviroz::crossed_system_log::BaseLogBuilder::check_log_init();
}

}  // namespace nimbo_shared_gibbon::nimbo_gibbon_both::nimbo_autonomy_render::page_process_setup
