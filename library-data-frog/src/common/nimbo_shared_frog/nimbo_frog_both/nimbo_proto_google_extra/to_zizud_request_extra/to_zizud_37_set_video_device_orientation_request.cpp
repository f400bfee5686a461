/*
 * Builds a request that turns the camera of one engine to a randomly drawn orientation. The draw
 * comes first and can fail, in which case its error is returned and no request is made; otherwise
 * the engine pointer and source type are passed through unchanged.
 */
#include "nimbo_shared_frog/nimbo_frog_both/nimbo_proto_google_extra/to_zizud_request_extra/to_zizud_37_set_video_device_orientation_request.hpp"

#include <vector>

#include "crossed_shared_zoviviroz/crossed_system_math/trait_random_cloned.hpp"

namespace nimbo_shared_frog::nimbo_frog_both::nimbo_proto_google_extra::to_zizud_request_extra::
    to_zizud_37_set_video_device_orientation_request {

crossed_shared_zoviviroz::crossed_error_system::CrateResult<ToZizud37SetVideoDeviceOrientationRequest>
random_rotation_camera_index(std::uint64_t engine_ptr, VideoSourceTypeEnum source_type) {
  using Request = ToZizud37SetVideoDeviceOrientationRequest;
  // Built on the first call and only read afterwards. Listing each orientation once is what gives
  // them equal chances; a repeated entry would be drawn more often.
  static const std::vector<Request::VideoOrientationEnum> orientations{
      Request::VIDEO_ORIENTATION_0, Request::VIDEO_ORIENTATION_90, Request::VIDEO_ORIENTATION_180,
      Request::VIDEO_ORIENTATION_270};
  auto orientation = crossed_shared_zoviviroz::crossed_system_math::TraitRandomCloned::random_cloned(orientations);
  if (!orientation) return std::unexpected(std::move(orientation.error()));
  Request request;
  request.set_engine_ptr(engine_ptr);
  request.set_video_source_type_field(source_type);
  request.set_video_orientation_field(*orientation);
  request.set_video_device_enum(Request::Camera);
  return request;
}

}  // namespace nimbo_shared_frog::nimbo_frog_both::nimbo_proto_google_extra::to_zizud_request_extra::to_zizud_37_set_video_device_orientation_request
