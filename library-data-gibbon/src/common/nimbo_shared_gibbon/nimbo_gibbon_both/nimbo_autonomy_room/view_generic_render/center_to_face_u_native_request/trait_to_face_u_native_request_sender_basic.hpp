/*
 * Sets up typed sending of U-face native commands. The table of commands and the family struct are
 * fed to the shared sender macros, which generate a trait specialisation per command and a
 * send_request that wraps, sends and unwraps through RequestSenderLauncher.
 */
#pragma once

#include "nimbo_shared_gibbon/nimbo_gibbon_both/nimbo_autonomy_room/shared_trait/trait_web_socket_request_sender.hpp"
#include "proto_google_nimbo/command/command_data_to_target.pb.h"

namespace nimbo_shared_gibbon::nimbo_gibbon_both::nimbo_autonomy_room::view_generic_render::center_to_face_u_native_request {

// The U-face native family: its envelopes, the client type its requests go to and how its request
// envelope is completed before it is sent.
struct FaceUNativeSenderFamily {
  using RequestEnvelope = command::to_face_native::command_to_face_native::CommandToFaceNativeRequest;
  using ResponseEnvelope = command::to_face_native::command_to_face_native::CommandToFaceNativeResponse;
  // The B-face family names the same client type, so the two are told apart by their envelope
  // types and not by the target.
  static constexpr auto target = web_socket::proto_client_info::ProtoClientInfo::ZizudTencentLiveFaceCollector;
  // RequestSenderLauncher calls this after the request is wrapped and before sending; this family
  // has nothing to add.
  static void prepare(RequestEnvelope& /*envelope*/) {}
};

// The commands with a sender: number, schema module, request and response names.
#define NIMBO_FACE_U_NATIVE_SENDERS(X, ...) \
  X(__VA_ARGS__, 10, to_face_native::to_face_native_10_get_version, ToFaceNative10GetVersion, ToFaceNative10GetVersion) \
  X(__VA_ARGS__, 13, to_face_native::to_face_native_13_enable_item_bundle, ToFaceNative13EnableItemBundle, ToFaceNative13EnableItemBundle) \
  X(__VA_ARGS__, 14, to_face_native::to_face_native_14_face_native_manager_alloc, ToFaceNative14FaceNativeManagerAlloc, ToFaceNative14FaceNativeManagerAlloc) \
  X(__VA_ARGS__, 15, to_face_native::to_face_native_15_state_of_bundle_item, ToFaceNative15StateOfBundleItem, ToFaceNative15StateOfBundleItem) \
  X(__VA_ARGS__, 16, to_face_native::to_face_native_16_change_bundle_item, ToFaceNative16ChangeBundleItem, ToFaceNative16ChangeBundleItem) \
  X(__VA_ARGS__, 17, to_face_native::to_face_native_17_enable_face_ability, ToFaceNative17EnableFaceAbility, ToFaceNative17EnableFaceAbility) \
  X(__VA_ARGS__, 18, to_face_native::to_face_native_18_change_bundle_category, ToFaceNative18ChangeBundleCategory, ToFaceNative18ChangeBundleCategory)

// Order matters: trait, family, wrap name, unwrap name. The command files pass the same list to
// NIMBO_REQUEST_SENDER_DEFINE.
#define NIMBO_FACE_U_NATIVE_SENDER_CONTEXT \
  TraitToFaceUNativeRequestSenderBasic, FaceUNativeSenderFamily, basic_face_u_native_get_fn_to_enum_request, basic_face_u_native_get_from_command_response
// A row only declares the two operations; a command also needs its NIMBO_REQUEST_SENDER_DEFINE, or
// using send_request with it fails to link. The row's number is not used in the generated trait,
// since request_member_number finds the member from the protobuf descriptors.
NIMBO_REQUEST_SENDER_FAMILY(NIMBO_FACE_U_NATIVE_SENDER_CONTEXT, NIMBO_FACE_U_NATIVE_SENDERS)

}  // namespace nimbo_shared_gibbon::nimbo_gibbon_both::nimbo_autonomy_room::view_generic_render::center_to_face_u_native_request
