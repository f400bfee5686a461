/*
 * Ties each protobuf envelope type to its place in the routed command, so templates can pack and
 * unpack envelopes by type alone. The primary template is declared without a body; a row below
 * supplies the specialization. An envelope without a row therefore fails to compile where
 * TargetMember is used, instead of being misrouted at run time. Senders go through wrap, as
 * BusinessClientBetweenThem does for typed requests, while the receiving side can compare
 * member_case with the case of a command and then read it through get.
 */
#pragma once

#include <utility>

#include "proto_google_nimbo/command/command_data_to_target.pb.h"

namespace nimbo_shared_frog::nimbo_frog_native::native_web_socket::web_socket_collector {

using command::command_data_to_target::CommandDataToTarget;

// Where an envelope travels inside the routed command: its member case, how to read it and how
// to put it in. Defined for the envelopes the collector serves, sends and awaits.
template <typename Envelope>
struct TargetMember;

// get does not look at the case: when another member is set, protobuf hands back the default
// instance of Envelope, which looks like an empty message, so the case has to be compared first.
// The reference it returns points into the command and ends with it. wrap starts from an empty
// command, and its mutable_ call selects the member even when the envelope has no fields set, so
// an empty request still travels under its own case.
#define NIMBO_TARGET_MEMBER(Envelope, member, member_case_value)                              \
  template <>                                                                                \
  struct TargetMember<Envelope> {                                                            \
    static constexpr CommandDataToTarget::ToTargetDataCase member_case = member_case_value;  \
    static const Envelope& get(const CommandDataToTarget& command) { return command.member(); } \
    static CommandDataToTarget wrap(Envelope envelope) {                                     \
      CommandDataToTarget command;                                                           \
      *command.mutable_##member() = std::move(envelope);                                     \
      return command;                                                                        \
    }                                                                                        \
  };

// The member name and the case constant of a row must belong to the same field. The compiler
// checks the member against the envelope type through get, but a wrong constant would still
// compile and make the case comparison miss. For example, wrapping a CommandToRenderRequest fills
// to_render_request_data, and the command then reports kToRenderRequestData. A second row for the
// same envelope is a redefinition, so an envelope type has one place in the command.
NIMBO_TARGET_MEMBER(command::to_zizud::command_to_zizud::CommandToZizudRequest, to_zizud_request_data,
                    CommandDataToTarget::kToZizudRequestData)
NIMBO_TARGET_MEMBER(command::to_zizud::command_to_zizud::CommandToZizudResponse, to_zizud_response_data,
                    CommandDataToTarget::kToZizudResponseData)
NIMBO_TARGET_MEMBER(command::to_tencent_live::command_to_tencent_live::CommandToTencentLiveRequest,
                    to_tencent_live_request_data, CommandDataToTarget::kToTencentLiveRequestData)
NIMBO_TARGET_MEMBER(command::to_tencent_live::command_to_tencent_live::CommandToTencentLiveResponse,
                    to_tencent_live_response_data, CommandDataToTarget::kToTencentLiveResponseData)
NIMBO_TARGET_MEMBER(command::to_face_native::command_to_face_native::CommandToFaceNativeRequest,
                    to_face_native_request_data, CommandDataToTarget::kToFaceNativeRequestData)
NIMBO_TARGET_MEMBER(command::to_face_native::command_to_face_native::CommandToFaceNativeResponse,
                    to_face_native_response_data, CommandDataToTarget::kToFaceNativeResponseData)
NIMBO_TARGET_MEMBER(command::to_face_byte_native::command_to_face_byte_native::CommandToFaceByteNativeRequest,
                    to_face_byte_native_request_data, CommandDataToTarget::kToFaceByteNativeRequestData)
NIMBO_TARGET_MEMBER(command::to_face_byte_native::command_to_face_byte_native::CommandToFaceByteNativeResponse,
                    to_face_byte_native_response_data, CommandDataToTarget::kToFaceByteNativeResponseData)
NIMBO_TARGET_MEMBER(command::to_render::command_to_render::CommandToRenderRequest, to_render_request_data,
                    CommandDataToTarget::kToRenderRequestData)
NIMBO_TARGET_MEMBER(command::to_render::command_to_render::CommandToRenderResponse, to_render_response_data,
                    CommandDataToTarget::kToRenderResponseData)
NIMBO_TARGET_MEMBER(command::to_tencent_render::command_to_tencent_render::CommandToTencentRenderRequest,
                    to_tencent_render_request_data, CommandDataToTarget::kToTencentRenderRequestData)
NIMBO_TARGET_MEMBER(command::to_tencent_render::command_to_tencent_render::CommandToTencentRenderResponse,
                    to_tencent_render_response_data, CommandDataToTarget::kToTencentRenderResponseData)
NIMBO_TARGET_MEMBER(command::to_face_render::command_to_face_render::CommandToFaceRenderRequest,
                    to_face_render_request_data, CommandDataToTarget::kToFaceRenderRequestData)
NIMBO_TARGET_MEMBER(command::to_face_render::command_to_face_render::CommandToFaceRenderResponse,
                    to_face_render_response_data, CommandDataToTarget::kToFaceRenderResponseData)
NIMBO_TARGET_MEMBER(command::to_electron_browser::command_to_electron_browser::CommandToElectronBrowserRequest,
                    to_electron_browser_request_data, CommandDataToTarget::kToElectronBrowserRequestData)
NIMBO_TARGET_MEMBER(command::to_electron_browser::command_to_electron_browser::CommandToElectronBrowserResponse,
                    to_electron_browser_response_data, CommandDataToTarget::kToElectronBrowserResponseData)
NIMBO_TARGET_MEMBER(command::to_server::command_to_server::CommandToServerRequest, to_server_request_data,
                    CommandDataToTarget::kToServerRequestData)
NIMBO_TARGET_MEMBER(command::to_server::command_to_server::CommandToServerResponse, to_server_response_data,
                    CommandDataToTarget::kToServerResponseData)

#undef NIMBO_TARGET_MEMBER

}  // namespace nimbo_shared_frog::nimbo_frog_native::native_web_socket::web_socket_collector
