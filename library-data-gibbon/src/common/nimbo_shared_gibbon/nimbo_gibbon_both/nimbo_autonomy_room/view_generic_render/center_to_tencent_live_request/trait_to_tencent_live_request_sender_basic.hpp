/*
 * Describes how requests reach the Tencent live client: a family struct with the envelopes, the
 * target and a hook for the request envelope, a list of commands, and an expansion that joins them
 * into senders. A source file per command then defines its sender with NIMBO_REQUEST_SENDER_DEFINE
 * and the same context macro. The launcher alias pairs this family with the sender of one request
 * type.
 */
#pragma once

#include "nimbo_shared_gibbon/nimbo_gibbon_both/nimbo_autonomy_room/shared_trait/trait_web_socket_request_sender.hpp"
#include "proto_google_nimbo/command/command_data_to_target.pb.h"

namespace nimbo_shared_gibbon::nimbo_gibbon_both::nimbo_autonomy_room::view_generic_render::center_to_tencent_live_request {

// The Tencent live family: its envelopes, the client type its requests go to and how its request
// envelope is completed before it is sent.
struct TencentLiveSenderFamily {
  using RequestEnvelope = command::to_tencent_live::command_to_tencent_live::CommandToTencentLiveRequest;
  using ResponseEnvelope = command::to_tencent_live::command_to_tencent_live::CommandToTencentLiveResponse;
  // A single compile-time constant for the whole family, so the senders listed below share one
  // kind of client and cannot choose their own through this struct.
  static constexpr auto target = web_socket::proto_client_info::ProtoClientInfo::ZizudTencentLiveFaceCollector;
  // Does nothing, so a Tencent live request gets no extra envelope fields from its family. The
  // reference is non-const: a field set here would change the envelope itself, and would do so for
  // the whole family, not for one command.
  static void prepare(RequestEnvelope& /*envelope*/) {}
};

// The commands with a sender: number, schema module, request and response names.
#define NIMBO_TENCENT_LIVE_SENDERS(X, ...) \
  X(__VA_ARGS__, 10, to_tencent_live::to_tencent_live_10_get_version, ToTencentLive10GetVersion, ToTencentLive10GetVersion) \
  X(__VA_ARGS__, 11, to_tencent_live::to_tencent_live_11_alloc_tencent_live_engine, ToTencentLive11AllocTencentLiveEngine, ToTencentLive11AllocTencentLiveEngine) \
  X(__VA_ARGS__, 12, to_tencent_live::to_tencent_live_12_change_video_view_state, ToTencentLive12ChangeVideoViewState, ToTencentLive12ChangeVideoViewState) \
  X(__VA_ARGS__, 13, to_tencent_live::to_tencent_live_13_change_audio_state, ToTencentLive13ChangeAudioState, ToTencentLive13ChangeAudioState) \
  X(__VA_ARGS__, 14, to_tencent_live::to_tencent_live_14_mutable_video_stream, ToTencentLive14MutableVideoStream, ToTencentLive14MutableVideoStream) \
  X(__VA_ARGS__, 15, to_tencent_live::to_tencent_live_15_alloc_shared_memory_tencent, ToTencentLive15AllocSharedMemoryTencent, ToTencentLive15AllocSharedMemoryTencent) \
  X(__VA_ARGS__, 16, to_tencent_live::to_tencent_live_16_remove_shared_memory_tencent, ToTencentLive16RemoveSharedMemoryTencent, ToTencentLive16RemoveSharedMemoryTencent) \
  X(__VA_ARGS__, 17, to_tencent_live::to_tencent_live_17_capture_frame_to_png_buffer_tencent, ToTencentLive17CaptureFrameToPngBufferTencent, ToTencentLive17CaptureFrameToPngBufferTencent) \
  X(__VA_ARGS__, 18, to_tencent_live::to_tencent_live_18_room_enter_leave_tencent, ToTencentLive18RoomEnterLeaveTencent, ToTencentLive18RoomEnterLeaveTencent) \
  X(__VA_ARGS__, 19, to_tencent_live::to_tencent_live_19_screen_capture_tencent, ToTencentLive19ScreenCaptureTencent, ToTencentLive19ScreenCaptureTencent) \
  X(__VA_ARGS__, 20, to_tencent_live::to_tencent_live_20_screen_source_capture_tencent, ToTencentLive20ScreenSourceCaptureTencent, ToTencentLive20ScreenSourceCaptureTencent) \
  X(__VA_ARGS__, 21, to_tencent_live::to_tencent_live_21_get_device_list_tencent, ToTencentLive21GetDeviceListTencent, ToTencentLive21GetDeviceListTencent) \
  X(__VA_ARGS__, 22, to_tencent_live::to_tencent_live_22_current_device_info_tencent, ToTencentLive22CurrentDeviceInfoTencent, ToTencentLive22CurrentDeviceInfoTencent) \
  X(__VA_ARGS__, 25, to_tencent_live::to_tencent_live_25_instance_expand, ToTencentLive25InstanceExpand, ToTencentLive25InstanceExpand) \
  X(__VA_ARGS__, 26, to_tencent_live::to_tencent_live_26_alloc_tencent_live_engine, ToTencentLive26AllocTencentLiveEngine, ToTencentLive26AllocTencentLiveEngine)

// Four arguments, read by position: the sender template, the family and the names of two methods.
// The source files of the single commands pass this macro too, so a method renamed here changes in
// both places at once.
#define NIMBO_TENCENT_LIVE_SENDER_CONTEXT \
  TraitToTencentLiveRequestSenderBasic, TencentLiveSenderFamily, basic_tencent_live_get_fn_to_enum_request, basic_tencent_live_get_from_command_response
// The list has 15 rows and its numbers are not contiguous: 10 to 22, then 25 and 26, so this
// expansion gets no row for 23 or 24. Rows 11 and 26 both end in AllocTencentLiveEngine but use
// different schema modules and types, so tell them apart by number.
NIMBO_REQUEST_SENDER_FAMILY(NIMBO_TENCENT_LIVE_SENDER_CONTEXT, NIMBO_TENCENT_LIVE_SENDERS)

}  // namespace nimbo_shared_gibbon::nimbo_gibbon_both::nimbo_autonomy_room::view_generic_render::center_to_tencent_live_request
