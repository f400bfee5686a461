#pragma once

#include <cstdint>

#include "crossed_shared_zoviviroz/crossed_error_system/crate_error.hpp"
#include "proto_google_nimbo/command/to_zizud/to_zizud_37_set_video_device_orientation.pb.h"

namespace nimbo_shared_frog::nimbo_frog_both::nimbo_proto_google_extra::to_zizud_request_extra::
    to_zizud_37_set_video_device_orientation_request {

using command::to_zizud::to_zizud_37_set_video_device_orientation::ToZizud37SetVideoDeviceOrientationRequest;
using VideoSourceTypeEnum = ToZizud37SetVideoDeviceOrientationRequest::VideoSourceTypeEnum;

// A camera orientation of 0, 90, 180 or 270 degrees, each drawn with probability 1/4 from the
// calling thread's generator; the source type is kept as given.
crossed_shared_zoviviroz::crossed_error_system::CrateResult<ToZizud37SetVideoDeviceOrientationRequest>
random_rotation_camera_index(std::uint64_t engine_ptr, VideoSourceTypeEnum source_type);

}  // namespace nimbo_shared_frog::nimbo_frog_both::nimbo_proto_google_extra::to_zizud_request_extra::to_zizud_37_set_video_device_orientation_request
