#pragma once

#include "proto_google_nimbo/business/parameter_launching/service_parameter.pb.h"

namespace nimbo_shared_gibbon::nimbo_gibbon_both::nimbo_autonomy_render::page_process_setup {

// The render page's process, outside the service: its data tree and log folder are those of the
// service's report (never the user's home), and its logger is set up once. Called before the page
// logs or starts tasks; a process that has a data tree already keeps it.
void set_up_page_process(const business::parameter_launching::service_parameter::ServiceParameterResponse& response);

}  // namespace nimbo_shared_gibbon::nimbo_gibbon_both::nimbo_autonomy_render::page_process_setup
