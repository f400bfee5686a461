#pragma once

#include "proto_google_nimbo/business/parameter_launching/service_parameter.pb.h"

namespace nimbo_shared_frog::nimbo_frog_native::native_web_socket::web_socket_collector {

using business::parameter_launching::service_parameter::ServiceParameterRequest_SingleSchedulerConfig;

// The scheduler configuration of the effective launch parameter: the scheduling mode and the
// time limit of every request.
ServiceParameterRequest_SingleSchedulerConfig collector_scheduler_config();

}  // namespace nimbo_shared_frog::nimbo_frog_native::native_web_socket::web_socket_collector
