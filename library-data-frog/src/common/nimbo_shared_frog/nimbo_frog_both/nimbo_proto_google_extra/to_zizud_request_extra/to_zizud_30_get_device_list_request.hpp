#pragma once

#include <cstdint>

#include "proto_google_nimbo/command/to_zizud/to_zizud_30_get_device_list.pb.h"

namespace nimbo_shared_frog::nimbo_frog_both::nimbo_proto_google_extra::to_zizud_request_extra::
    to_zizud_30_get_device_list_request {

using command::to_zizud::to_zizud_30_get_device_list::ToZizud30GetDeviceListRequest;

// The video devices of the engine.
ToZizud30GetDeviceListRequest generate_request(std::uint64_t engine_ptr);

}  // namespace nimbo_shared_frog::nimbo_frog_both::nimbo_proto_google_extra::to_zizud_request_extra::to_zizud_30_get_device_list_request
