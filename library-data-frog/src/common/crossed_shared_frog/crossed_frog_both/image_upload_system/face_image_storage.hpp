#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "crossed_shared_frog/crossed_frog_both/image_upload_system/image_uploader.hpp"
#include "proto_google_nimbo/command/to_face_native/to_face_native_16_change_bundle_item.pb.h"

namespace crossed_shared_frog::crossed_frog_both::image_upload_system {

using ImageRequestData =
    command::to_face_native::to_face_native_16_change_bundle_item::ToFaceNative16ChangeBundleItemRequest::CreateBindPointInfo::ImageRequestData;

struct FaceImageStorage {
  // The picture a request gives (raw pixels, a URL, a URL with retries or a local file), scaled
  // down so that its longer side is at most the request's bound. Downloaded and read pictures
  // wider or taller than the request's largest side are refused.
  static boost::asio::awaitable<CrateResult<BufferedImage>> buffered_from_image_request(ImageRequestData request,
                                                                                       DownloadLimits limits = {});

  // The whole of a regular file of at most max_bytes bytes (no device, pipe or directory).
  static CrateResult<std::vector<std::uint8_t>> read_regular_file_limited(const std::string& path,
                                                                          std::uint64_t max_bytes);
};

}  // namespace crossed_shared_frog::crossed_frog_both::image_upload_system
