#pragma once

#include "proto_google_nimbo/business/parameter_launching/service_parameter.pb.h"

using business::parameter_launching::service_parameter::ServiceParameterRequest;

// The host layer's launch parameter: every declared default until the start-up fills it with the
// effective launch parameter; read-only afterwards. One object for the life of the process (never
// destroyed: plugin threads may read it while the process exits).
ServiceParameterRequest& launch_parameter();
