#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "nimbo_shared_gibbon/nimbo_gibbon_both/nimbo_autonomy_render/trait_render_generic_parameter.hpp"
#include "nimbo_shared_gibbon/nimbo_gibbon_both/nimbo_autonomy_render/trait_render_generic_parameter_face.hpp"
#include "nimbo_shared_gibbon/nimbo_gibbon_both/nimbo_autonomy_room/view_generic_render/center_to_face_u_native_request/trait_to_face_u_native_request_sender_basic.hpp"

namespace nimbo_shared_gibbon::nimbo_gibbon_both::nimbo_autonomy_render::autonomy_render_logic_face_u_native {

namespace asio = boost::asio;
using trait_render_generic_parameter::CrateResult;
using trait_render_generic_parameter::TraitWebSocketBusinessClient;
using trait_render_generic_parameter_face::TraitRenderGenericParameterFaceU;
using UFaceImageRequestData =
    command::to_face_native::to_face_native_16_change_bundle_item::ToFaceNative16ChangeBundleItemRequest::CreateBindPointInfo::ImageRequestData;

// A binding point of a U-face item bundle; the defaults name the background segmentation's.
struct UFaceBindingPoint {
  std::string bundle_name{"bg_segment.bundle"};
  std::string binding_point_name{"tex_bg_seg"};
};

// How a picture is fitted at its binding point, and the largest picture the engine takes.
struct UFacePictureFit {
  std::string align_type{"bg_align_type"};
  double align_value = 1.0;
  std::uint32_t max_width_or_height = 6144;
  std::uint32_t resize_width_or_height = 4096;
};

// Where the U-face engine reads a picture from: the address itself, or as a download with retries.
enum class UFacePictureSource : std::uint8_t { address = 0, remote = 1 };

// The page state's U-face side.
CrateResult<std::shared_ptr<TraitRenderGenericParameterFaceU>> face_u_side(const std::shared_ptr<TraitWebSocketBusinessClient>& state);

// Sends one U-face request with a fresh business client of the page, required fields completed.
template <typename Request>
auto send_face_u(const TraitWebSocketBusinessClient& page, Request request) {
  return trait_render_generic_parameter::send_filled(page, std::move(request), [](auto sent, auto client) {
    return nimbo_autonomy_room::view_generic_render::center_to_face_u_native_request::send_request(std::move(sent), std::move(client));
  });
}

}  // namespace nimbo_shared_gibbon::nimbo_gibbon_both::nimbo_autonomy_render::autonomy_render_logic_face_u_native
