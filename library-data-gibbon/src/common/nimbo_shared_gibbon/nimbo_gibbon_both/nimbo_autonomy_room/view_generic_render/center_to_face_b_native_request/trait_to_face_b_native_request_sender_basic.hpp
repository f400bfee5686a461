#pragma once

#include <boost/asio/awaitable.hpp>

#include "nimbo_shared_gibbon/nimbo_gibbon_both/nimbo_autonomy_room/shared_trait/trait_web_socket_request_sender.hpp"
#include "proto_google_nimbo/business/parameter_launching/service_parameter.pb.h"
#include "proto_google_nimbo/command/command_data_to_target.pb.h"

namespace nimbo_shared_gibbon::nimbo_gibbon_both::nimbo_autonomy_room::view_generic_render::center_to_face_b_native_request {

namespace asio = boost::asio;
using crossed_shared_zoviviroz::crossed_error_system::CrateResult;
using nimbo_shared_frog::nimbo_frog_native::native_web_socket::web_socket_collector::BusinessClientBetweenThem;

// The B-face native family: its envelopes, the client type its requests go to and how its request
// envelope is completed before it is sent.
struct FaceBNativeSenderFamily {
  using RequestEnvelope = command::to_face_byte_native::command_to_face_byte_native::CommandToFaceByteNativeRequest;
  using ResponseEnvelope = command::to_face_byte_native::command_to_face_byte_native::CommandToFaceByteNativeResponse;
  static constexpr auto target = web_socket::proto_client_info::ProtoClientInfo::ZizudTencentLiveFaceCollector;
  static void prepare(RequestEnvelope& /*envelope*/) {}
};

// Implemented once per request type with a sender; see NIMBO_REQUEST_SENDER_DECLARE.
template <typename Request>
struct TraitToFaceBNativeRequestSenderBasic;

// The commands with a sender: number, schema module, request and response names.
#define NIMBO_FACE_B_NATIVE_SENDERS(X) \
  X(11, to_face_byte_native::to_face_byte_native_11_create_pointer, ToFaceByteNative11CreatePointer, ToFaceByteNative11CreatePointer) \
  X(12, to_face_byte_native::to_face_byte_native_12_initialization, ToFaceByteNative12Initialization, ToFaceByteNative12Initialization) \
  X(13, to_face_byte_native::to_face_byte_native_13_change_node, ToFaceByteNative13ChangeNode, ToFaceByteNative13ChangeNode) \
  X(14, to_face_byte_native::to_face_byte_native_14_enable_face_fx, ToFaceByteNative14EnableFaceFx, ToFaceByteNative14EnableFaceFx) \
  X(15, to_face_byte_native::to_face_byte_native_15_change_color_filter, ToFaceByteNative15ChangeColorFilter, ToFaceByteNative15ChangeColorFilter)

#define NIMBO_DECLARE_FACE_B_NATIVE_SENDER(number, space, request_name, response_name)                    \
  NIMBO_REQUEST_SENDER_DECLARE(TraitToFaceBNativeRequestSenderBasic, FaceBNativeSenderFamily, basic_face_b_native_get_fn_to_enum_request,                 \
                               basic_face_b_native_get_from_command_response, ::command::space, request_name, response_name)
NIMBO_FACE_B_NATIVE_SENDERS(NIMBO_DECLARE_FACE_B_NATIVE_SENDER)
#undef NIMBO_DECLARE_FACE_B_NATIVE_SENDER

// Sends one typed request over the hub and gives its command's Success, or the error of the
// failed step.
template <typename Request>
asio::awaitable<CrateResult<typename TraitToFaceBNativeRequestSenderBasic<Request>::Success>> send_request(Request request,
                                                                              BusinessClientBetweenThem client) {
  co_return co_await shared_trait::trait_web_socket_request_sender::send_typed_request<FaceBNativeSenderFamily, TraitToFaceBNativeRequestSenderBasic<Request>>(
      std::move(request), std::move(client));
}

}  // namespace nimbo_shared_gibbon::nimbo_gibbon_both::nimbo_autonomy_room::view_generic_render::center_to_face_b_native_request

#define NIMBO_DEFINE_FACE_B_NATIVE_SENDER(request_type)                                                           \
  NIMBO_REQUEST_SENDER_DEFINE(TraitToFaceBNativeRequestSenderBasic, FaceBNativeSenderFamily, basic_face_b_native_get_fn_to_enum_request,                    \
                              basic_face_b_native_get_from_command_response, request_type)
#define NIMBO_DEFINE_FACE_B_NATIVE_SENDER_WITH_PREFIX(request_type, failed_prefix)                                \
  NIMBO_REQUEST_SENDER_DEFINE_WITH_PREFIX(TraitToFaceBNativeRequestSenderBasic, FaceBNativeSenderFamily, basic_face_b_native_get_fn_to_enum_request,        \
                                          basic_face_b_native_get_from_command_response, request_type, failed_prefix)
