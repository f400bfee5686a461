#pragma once

#include <boost/asio/awaitable.hpp>

#include "nimbo_shared_gibbon/nimbo_gibbon_both/nimbo_autonomy_room/shared_trait/trait_web_socket_request_sender.hpp"
#include "proto_google_nimbo/business/parameter_launching/service_parameter.pb.h"
#include "proto_google_nimbo/command/command_data_to_target.pb.h"

namespace nimbo_shared_gibbon::nimbo_gibbon_both::nimbo_autonomy_room::view_generic_render::center_to_face_u_native_request {

namespace asio = boost::asio;
using crossed_shared_zoviviroz::crossed_error_system::CrateResult;
using nimbo_shared_frog::nimbo_frog_native::native_web_socket::web_socket_collector::BusinessClientBetweenThem;

// The U-face native family: its envelopes, the client type its requests go to and how its request
// envelope is completed before it is sent.
struct FaceUNativeSenderFamily {
  using RequestEnvelope = command::to_face_native::command_to_face_native::CommandToFaceNativeRequest;
  using ResponseEnvelope = command::to_face_native::command_to_face_native::CommandToFaceNativeResponse;
  static constexpr auto target = web_socket::proto_client_info::ProtoClientInfo::ZizudTencentLiveFaceCollector;
  static void prepare(RequestEnvelope& /*envelope*/) {}
};

// Implemented once per request type with a sender; see NIMBO_REQUEST_SENDER_DECLARE.
template <typename Request>
struct TraitToFaceUNativeRequestSenderBasic;

// The commands with a sender: number, schema module, request and response names.
#define NIMBO_FACE_U_NATIVE_SENDERS(X) \
  X(10, to_face_native::to_face_native_10_get_version, ToFaceNative10GetVersion, ToFaceNative10GetVersion) \
  X(13, to_face_native::to_face_native_13_enable_item_bundle, ToFaceNative13EnableItemBundle, ToFaceNative13EnableItemBundle) \
  X(14, to_face_native::to_face_native_14_face_native_manager_alloc, ToFaceNative14FaceNativeManagerAlloc, ToFaceNative14FaceNativeManagerAlloc) \
  X(15, to_face_native::to_face_native_15_state_of_bundle_item, ToFaceNative15StateOfBundleItem, ToFaceNative15StateOfBundleItem) \
  X(16, to_face_native::to_face_native_16_change_bundle_item, ToFaceNative16ChangeBundleItem, ToFaceNative16ChangeBundleItem) \
  X(17, to_face_native::to_face_native_17_enable_face_ability, ToFaceNative17EnableFaceAbility, ToFaceNative17EnableFaceAbility) \
  X(18, to_face_native::to_face_native_18_change_bundle_category, ToFaceNative18ChangeBundleCategory, ToFaceNative18ChangeBundleCategory)

#define NIMBO_DECLARE_FACE_U_NATIVE_SENDER(number, space, request_name, response_name)                    \
  NIMBO_REQUEST_SENDER_DECLARE(TraitToFaceUNativeRequestSenderBasic, FaceUNativeSenderFamily, basic_face_u_native_get_fn_to_enum_request,                 \
                               basic_face_u_native_get_from_command_response, ::command::space, request_name, response_name)
NIMBO_FACE_U_NATIVE_SENDERS(NIMBO_DECLARE_FACE_U_NATIVE_SENDER)
#undef NIMBO_DECLARE_FACE_U_NATIVE_SENDER

// Sends one typed request over the hub and gives its command's Success, or the error of the
// failed step.
template <typename Request>
asio::awaitable<CrateResult<typename TraitToFaceUNativeRequestSenderBasic<Request>::Success>> send_request(Request request,
                                                                              BusinessClientBetweenThem client) {
  co_return co_await shared_trait::trait_web_socket_request_sender::send_typed_request<FaceUNativeSenderFamily, TraitToFaceUNativeRequestSenderBasic<Request>>(
      std::move(request), std::move(client));
}

}  // namespace nimbo_shared_gibbon::nimbo_gibbon_both::nimbo_autonomy_room::view_generic_render::center_to_face_u_native_request

#define NIMBO_DEFINE_FACE_U_NATIVE_SENDER(request_type)                                                           \
  NIMBO_REQUEST_SENDER_DEFINE(TraitToFaceUNativeRequestSenderBasic, FaceUNativeSenderFamily, basic_face_u_native_get_fn_to_enum_request,                    \
                              basic_face_u_native_get_from_command_response, request_type)
#define NIMBO_DEFINE_FACE_U_NATIVE_SENDER_WITH_PREFIX(request_type, failed_prefix)                                \
  NIMBO_REQUEST_SENDER_DEFINE_WITH_PREFIX(TraitToFaceUNativeRequestSenderBasic, FaceUNativeSenderFamily, basic_face_u_native_get_fn_to_enum_request,        \
                                          basic_face_u_native_get_from_command_response, request_type, failed_prefix)
