#pragma once

#include "crossed_shared_elephant/crossed_system_vision/buffered_image_error.hpp"
#include "proto_google_nimbo/command/to_face_native/to_face_native_16_change_bundle_item.pb.h"

namespace nimbo_shared_frog::nimbo_frog_both::nimbo_proto_google_extra {

// The schema's image error enumeration and its mapping from the image library's codes.
struct ImageBindError {
  using Value = command::to_face_native::to_face_native_16_change_bundle_item::
      ToFaceNative16ChangeBundleItemResponse_ToFaceNative16ChangeBundleItemResponseFailed_ImageBindError;

  // The value at the same declaration position, which must carry the same number.
  static crossed_shared_zoviviroz::crossed_error_system::CrateResult<Value> from_image_error(
      crossed_shared_elephant::crossed_system_vision::BufferedImageError error);
};

}  // namespace nimbo_shared_frog::nimbo_frog_both::nimbo_proto_google_extra
