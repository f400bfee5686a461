#pragma once

#include "nimbo_shared_gibbon/nimbo_gibbon_both/nimbo_autonomy_room/shared_trait/trait_web_socket_request_sender.hpp"
#include "proto_google_nimbo/command/command_data_to_target.pb.h"

namespace nimbo_shared_gibbon::nimbo_gibbon_both::nimbo_autonomy_room::view_generic_render::center_to_face_b_native_request {

// The B-face native family: its envelopes, the client type its requests go to and how its request
// envelope is completed before it is sent.
struct FaceBNativeSenderFamily {
  using RequestEnvelope = command::to_face_byte_native::command_to_face_byte_native::CommandToFaceByteNativeRequest;
  using ResponseEnvelope = command::to_face_byte_native::command_to_face_byte_native::CommandToFaceByteNativeResponse;
  static constexpr auto target = web_socket::proto_client_info::ProtoClientInfo::ZizudTencentLiveFaceCollector;
  static void prepare(RequestEnvelope& /*envelope*/) {}
};

// The commands with a sender: number, schema module, request and response names.
#define NIMBO_FACE_B_NATIVE_SENDERS(X, ...) \
  X(__VA_ARGS__, 11, to_face_byte_native::to_face_byte_native_11_create_pointer, ToFaceByteNative11CreatePointer, ToFaceByteNative11CreatePointer) \
  X(__VA_ARGS__, 12, to_face_byte_native::to_face_byte_native_12_initialization, ToFaceByteNative12Initialization, ToFaceByteNative12Initialization) \
  X(__VA_ARGS__, 13, to_face_byte_native::to_face_byte_native_13_change_node, ToFaceByteNative13ChangeNode, ToFaceByteNative13ChangeNode) \
  X(__VA_ARGS__, 14, to_face_byte_native::to_face_byte_native_14_enable_face_fx, ToFaceByteNative14EnableFaceFx, ToFaceByteNative14EnableFaceFx) \
  X(__VA_ARGS__, 15, to_face_byte_native::to_face_byte_native_15_change_color_filter, ToFaceByteNative15ChangeColorFilter, ToFaceByteNative15ChangeColorFilter)

#define NIMBO_FACE_B_NATIVE_SENDER_CONTEXT \
  TraitToFaceBNativeRequestSenderBasic, FaceBNativeSenderFamily, basic_face_b_native_get_fn_to_enum_request, basic_face_b_native_get_from_command_response
NIMBO_REQUEST_SENDER_FAMILY(NIMBO_FACE_B_NATIVE_SENDER_CONTEXT, NIMBO_FACE_B_NATIVE_SENDERS)

}  // namespace nimbo_shared_gibbon::nimbo_gibbon_both::nimbo_autonomy_room::view_generic_render::center_to_face_b_native_request
