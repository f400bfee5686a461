/*
 * Turns page actions on cameras, screen, sound effects and remote users into typed requests to
 * Zizud, each carrying the stored engine pointer. A stream is brought up in a fixed order:
 * capture, shared memory, page element, channel join; the take-back of a camera start runs the
 * other way. Camera starts hold a switch from the page's rotation tasks, which stop and leave
 * trip, so a start learns at its next check that it has been ended. Join and leave find each other
 * through the channel name and the user id kept per stream in the page's cell. Errors travel back
 * as results, save for a few sends that are just logged.
 */
#include "nimbo_shared_gibbon/nimbo_gibbon_both/nimbo_autonomy_render/trait_render_generic_parameter_zizud.hpp"

#include <chrono>
#include <cmath>

#include <fmt/format.h>

#include "crossed_shared_crab/crossed_system_const/compiled_info.hpp"
#include "crossed_shared_zoviviroz/crossed_system_const/const_value_directory.hpp"
#include "crossed_shared_zoviviroz/crossed_system_log/base_log.hpp"
#include "crossed_shared_zoviviroz/crossed_system_log/base_log_builder.hpp"
#include "crossed_shared_zoviviroz/crossed_system_math/crate_random.hpp"
#include "crossed_shared_zoviviroz/crossed_system_math/saturating_cast.hpp"
#include "crossed_shared_zoviviroz/crossed_system_smooth/crossed_async_sleep.hpp"
#include "crossed_shared_zoviviroz/crossed_system_trait/trait_option_result.hpp"
#include "crossed_shared_zoviviroz/crossed_system_trait/trait_serde_json_extend.hpp"
#include "nimbo_shared_frog/nimbo_frog_both/nimbo_proto_google_extra/proto_debug_text.hpp"
#include "nimbo_shared_frog/nimbo_frog_both/nimbo_proto_google_extra/shared_memory_ident_extra.hpp"
#include "nimbo_shared_gibbon/nimbo_gibbon_both/nimbo_autonomy_render/camera_rotation_task.hpp"
#include "nimbo_shared_gibbon/nimbo_gibbon_both/nimbo_autonomy_room/shared_trait/trait_proto_schema_json.hpp"
#include "nimbo_shared_gibbon/nimbo_gibbon_both/nimbo_autonomy_room/view_generic_render/center_to_zizud_request/trait_to_zizud_request_sender_basic.hpp"

namespace nimbo_shared_gibbon::nimbo_gibbon_both::nimbo_autonomy_render::trait_render_generic_parameter_zizud {

namespace sender = nimbo_autonomy_room::view_generic_render::center_to_zizud_request;
namespace schema = nimbo_autonomy_room::shared_trait::trait_proto_schema_json;
namespace extra = nimbo_shared_frog::nimbo_frog_both::nimbo_proto_google_extra;
using command::to_zizud::to_zizud_14_set_client_role::ToZizud14SetClientRoleRequest;
using command::to_zizud::to_zizud_17_join_channel::ToZizud17JoinChannelRequest;
using command::to_zizud::to_zizud_18_get_screen_capture_source::ToZizud18GetScreenCaptureSourceRequest;
using command::to_zizud::to_zizud_18_get_screen_capture_source::ToZizud18GetScreenCaptureSourceResponse;
using command::to_zizud::to_zizud_19_start_screen_capture::ToZizud19StartScreenCaptureRequest;
using command::to_zizud::to_zizud_20_start_video_camera::ToZizud20StartVideoCameraRequest;
using command::to_zizud::to_zizud_22_leave_channel::ToZizud22LeaveChannelRequest;
using command::to_zizud::to_zizud_24_stop_camera_capture::ToZizud24StopCameraCaptureRequest;
using command::to_zizud::to_zizud_25_remove_shared_memory::ToZizud25RemoveSharedMemoryRequest;
using command::to_zizud::to_zizud_27_alloc_shared_memory::ToZizud27AllocSharedMemoryRequest;
using command::to_zizud::to_zizud_29_mute_remote_stream::ToZizud29MuteRemoteStreamRequest;
using command::to_zizud::to_zizud_31_set_current_device::ToZizud31SetCurrentDeviceRequest;
using command::to_zizud::to_zizud_41_effect_control::ToZizud41EffectControlRequest;
using crossed_shared_zoviviroz::crossed_error_system::located_error;
using crossed_shared_zoviviroz::crossed_system_math::CrateRandom;
using crossed_shared_zoviviroz::crossed_system_math::saturating_unsigned;
using crossed_shared_zoviviroz::crossed_system_smooth::CrossedAsyncSleep;
using crossed_shared_zoviviroz::crossed_system_trait::TraitSerdeJsonExtend;
using crossed_shared_zoviviroz::crossed_system_trait::value_unwrap_position;
using VideoSourceTypeEnum = camera_rotation_task::VideoSourceTypeEnum;

namespace {

// The default argument is evaluated where here() is called, so the text names that call and not
// this helper. Giving `where` explicitly, or moving the call into a shared function, would change
// the place reported.
std::string here(std::source_location where = std::source_location::current()) {
  return crate_zoviviroz::private_export::location_text(where);
}

// Takes a fresh business client and sends; every required field not set goes at its default.
template <typename Request>
auto send(const TraitRenderGenericParameterZizud& page, Request request) {
  // Hands back the awaitable without awaiting it, and page goes in by reference, so the caller
  // must keep the page alive until the await ends. The workflows below do so by holding `self` in
  // their own frame.
  return trait_render_generic_parameter::send_filled(page, std::move(request), [](auto sent, auto client) {
    return sender::send_request(std::move(sent), std::move(client));
  });
}

// The three join variants.
enum class JoinVariant { camera_one, camera_two, screen_one };

// The three names one camera goes by: the kind for its stream ident, the source type for its
// rotation task and the variant for its join request. They must all speak of the same camera.
struct CameraChoice {
  ZizudDeviceKind kind;
  VideoSourceTypeEnum source_type;
  JoinVariant variant;
};

// camera_source_type decides which numbers are supported; an empty answer is the refusal. Whatever
// it accepts besides 1 is taken as camera two, so a further number accepted there would need a
// branch of its own here.
CrateResult<CameraChoice> camera_choice(std::int32_t camera_number) {
  const auto source_type = camera_rotation_task::camera_source_type(camera_number);
  if (!source_type) return located_error(fmt::format("camera number not supported: {}", camera_number));
  if (camera_number == 1) return CameraChoice{ProtoSharedMemoryIdent::ZizudCameraOne, *source_type, JoinVariant::camera_one};
  return CameraChoice{ProtoSharedMemoryIdent::ZizudCameraTwo, *source_type, JoinVariant::camera_two};
}

// Whether a stop or leave has nothing to send: a start under way, no engine stored yet.
asio::awaitable<bool> only_a_start_to_end(std::shared_ptr<TraitRenderGenericParameterZizud> self, bool start_under_way) {
  // With no start under way the engine is not even looked up, and a missing one is then reported
  // by the normal stop or leave. With a start under way, any error in reading the engine counts as
  // nothing to send.
  if (!start_under_way) co_return false;
  co_return !(co_await self->get_zizud_engine_pointer()).has_value();
}

// Builds the request without sending it, so that join_channel can log exactly what goes out.
ToZizud17JoinChannelRequest join_request(JoinVariant variant, std::uint64_t engine, const std::string& channel,
                                         std::uint32_t user_id) {
  ToZizud17JoinChannelRequest request;
  request.set_engine_ptr(engine);
  request.set_token("");
  // Camera one puts its channel and user in join_info, the other two variants in join_info_ex.
  // Just one of the two is touched, since a mutable_ call alone already marks a message field as
  // present.
  auto* info = variant == JoinVariant::camera_one ? request.mutable_join_info() : request.mutable_join_info_ex();
  info->set_channel_name(channel);
  info->set_user_id(user_id);
  auto* option = request.mutable_join_option_field();
  // One publish flag is set per variant and the others stay unset, so each join publishes its own
  // track and no other.
  switch (variant) {
    case JoinVariant::camera_one: option->set_o_10_publish_camera_track(true); break;
    case JoinVariant::camera_two: option->set_o_11_publish_secondary_camera_track(true); break;
    case JoinVariant::screen_one: option->set_o_13_publish_screen_track(true); break;
  }
  option->set_o_26_auto_subscribe_video(true);
  option->set_o_30_client_role_type(ToZizud14SetClientRoleRequest::BroadCaster);
  option->set_o_33_channel_profile(ToZizud17JoinChannelRequest::CHANNEL_PROFILE_LIVE_BROADCASTING);
  return request;
}

std::string_view join_log_text(JoinVariant variant) {
  switch (variant) {
    case JoinVariant::camera_one: return "camera 1 join channel request: ";
    case JoinVariant::camera_two: return "camera 2 join channel request: ";
    case JoinVariant::screen_one: return "screen 1 join channel request: ";
  }
  // Reached just by a value outside the enumerators; the switch has no default, which lets the
  // compiler warn when a new variant is not handled.
  return "";
}

// For the cameras this must agree with camera_choice: the join takes its user id under this kind
// and the leave under the kind in the choice. If they differed, the leave would name another user
// than the one that joined.
ZizudDeviceKind variant_kind(JoinVariant variant) {
  switch (variant) {
    case JoinVariant::camera_one: return ProtoSharedMemoryIdent::ZizudCameraOne;
    case JoinVariant::camera_two: return ProtoSharedMemoryIdent::ZizudCameraTwo;
    case JoinVariant::screen_one: return ProtoSharedMemoryIdent::ZizudScreenOne;
  }
  return ProtoSharedMemoryIdent::ZizudCameraOne;
}

// Joins the channel under the stream's user id; a failed send is only logged.
asio::awaitable<CrateVoid> join_channel(std::shared_ptr<TraitRenderGenericParameterZizud> self, JoinVariant variant) {
  auto engine = co_await self->get_zizud_engine_pointer();
  if (!engine) co_return std::unexpected(std::move(engine.error()));
  const std::string channel = TraitRenderGenericParameterZizud::get_zizud_channel_name_using_compiled_time();
  // The first call for the stream draws the id and keeps it, and leave_channel later gets the same
  // one back.
  auto user_id = co_await self->device_zizud_user_id(extra::into_proto_memory_ident(variant_kind(variant)));
  if (!user_id) co_return std::unexpected(std::move(user_id.error()));
  auto request = join_request(variant, *engine, channel, *user_id);
  // The text is made before the request is moved into the send, because the error log below needs
  // it too.
  auto json = TraitSerdeJsonExtend::pretty_string(schema::proto_schema_json(request));
  if (!json) co_return std::unexpected(std::move(json.error()));
  NIMBO_LOG_INFO("{}{}", join_log_text(variant), *json);
  auto client = co_await self->get_web_socket_business_client();
  if (!client) co_return std::unexpected(std::move(client.error()));
  // Goes straight to the sender, without the filling in of defaults that send() does, so what the
  // join needs has to be set in join_request.
  auto joined = co_await sender::send_request(std::move(request), std::move(*client));
  if (!joined) NIMBO_LOG_ERROR("ToZizud17JoinChannelRequest error: {}, {}", joined.error().to_string(), *json);
  // Success here means that the join was attempted. A caller sees an error just when the engine,
  // user id, log text or client could not be had.
  co_return CrateVoid{};
}

// Allocation and element of a stream.
asio::awaitable<CrateVoid> allocate_stream(std::shared_ptr<TraitRenderGenericParameterZizud> self,
                                           ProtoSharedMemoryIdent ident) {
  auto allocated = co_await self->create_zizud_writer_and_reader(std::move(ident));
  if (!allocated) co_return std::unexpected(std::move(allocated.error()));
  // The allocation's answer is what the element request is built from, so the two cannot be
  // swapped or run side by side.
  co_return co_await self->create_writer_and_reader_request(std::move(*allocated));
}

// Request 20: the camera's capture at 640 × 400 and 15 frames a second.
asio::awaitable<CrateVoid> start_capture(std::shared_ptr<TraitRenderGenericParameterZizud> self, std::int32_t camera_index,
                                         const ZizudVideoDevice& device) {
  // Checked before the cast further down, so that a number the enum does not define never gets
  // into the request, and before the engine lookup, so that a bad number is reported as such.
  if (!ToZizud20StartVideoCameraRequest::CameraIndex_IsValid(camera_index)) {
    co_return located_error(fmt::format("camera number not supported: {}", camera_index));
  }
  auto engine = co_await self->get_zizud_engine_pointer();
  if (!engine) co_return std::unexpected(std::move(engine.error()));
  ToZizud20StartVideoCameraRequest request;
  request.set_engine_ptr(*engine);
  request.set_width(640);
  request.set_height(400);
  request.set_frame_rate(15);
  request.set_index(static_cast<ToZizud20StartVideoCameraRequest::CameraIndex>(camera_index));
  request.set_device_id(device.device_id);
  auto started = co_await send(*self, std::move(request));
  if (!started) co_return std::unexpected(std::move(started.error()));
  co_return CrateVoid{};
}

// Request 24.
asio::awaitable<CrateVoid> stop_capture(std::shared_ptr<TraitRenderGenericParameterZizud> self, std::int32_t camera_index) {
  auto engine = co_await self->get_zizud_engine_pointer();
  if (!engine) co_return std::unexpected(std::move(engine.error()));
  ToZizud24StopCameraCaptureRequest request;
  request.set_engine_ptr(*engine);
  // Cast without a check of its own: both callers have put the number through camera_choice first.
  // A new caller must do the same.
  request.set_camera_index_field(static_cast<ToZizud20StartVideoCameraRequest::CameraIndex>(camera_index));
  auto stopped = co_await send(*self, std::move(request));
  if (!stopped) co_return std::unexpected(std::move(stopped.error()));
  co_return CrateVoid{};
}

// Request 22 under the stream's user id; a failed send is only logged.
asio::awaitable<CrateVoid> leave_channel(std::shared_ptr<TraitRenderGenericParameterZizud> self, ZizudDeviceKind kind) {
  auto engine = co_await self->get_zizud_engine_pointer();
  if (!engine) co_return std::unexpected(std::move(engine.error()));
  const std::string channel = TraitRenderGenericParameterZizud::get_zizud_channel_name_using_compiled_time();
  // Gives the id the join used, as long as the kind is the same. If the stream never asked for
  // one, an id is drawn and kept here, and the leave goes out under that.
  auto user_id = co_await self->device_zizud_user_id(extra::into_proto_memory_ident(kind));
  if (!user_id) co_return std::unexpected(std::move(user_id.error()));
  auto client = co_await self->get_web_socket_business_client();
  if (!client) co_return std::unexpected(std::move(client.error()));
  ToZizud22LeaveChannelRequest request;
  request.set_engine_ptr(*engine);
  request.mutable_channel_user_info()->set_channel_name(channel);
  request.mutable_channel_user_info()->set_user_id(*user_id);
  auto left = co_await sender::send_request(std::move(request), std::move(*client));
  if (!left) NIMBO_LOG_ERROR("ToZizud22LeaveChannelRequest error: {}", left.error().to_string());
  co_return CrateVoid{};
}

// What a camera start has made so far.
struct CameraStartMade {
  // Raised once request 20 has succeeded; tells the take-back to send request 24.
  bool capture = false;
  // Raised as soon as the shared memory is allocated, before the page element is asked for, so a
  // stop between the two still has the memory removed.
  bool stream = false;
  // Raised when join_channel returns without error, which includes a join whose send failed and
  // was logged; the take-back then still sends a leave.
  bool joined = false;
};

// Takes the finished result of a take-back step and returns nothing, so a failure cannot cut the
// remaining steps short.
void log_undo_failure(std::string_view what, const CrateVoid& undone) {
  if (!undone) NIMBO_LOG_ERROR("camera start {} not taken back: {}", what, undone.error().to_string());
}

// The end of a start whose camera was stopped or left meanwhile: what it made is taken back,
// latest first (a step that fails is logged and the others still go), and the start fails.
asio::awaitable<CrateVoid> end_stopped_start(std::shared_ptr<TraitRenderGenericParameterZizud> self, std::int32_t camera_number,
                                             CameraChoice choice, CameraStartMade made) {
  // Each flag is looked at on its own. A start stopped just after its allocation has capture and
  // stream set but not joined: no leave is sent, the stream is removed, then the capture is
  // stopped. With no flag set, just the error is returned.
  if (made.joined) log_undo_failure("join", co_await leave_channel(self, choice.kind));
  if (made.stream) {
    log_undo_failure("stream", co_await self->remove_zizud_reader_and_writer_request(extra::into_proto_memory_ident(choice.kind)));
  }
  if (made.capture) log_undo_failure("capture", co_await stop_capture(self, camera_number));
  co_return located_error(fmt::format("camera {} start ended: stopped or left meanwhile", camera_number));
}

}  // namespace

std::string TraitRenderGenericParameterZizud::get_zizud_channel_name_using_compiled_time() {
  // Join and leave each work the name out afresh instead of storing it, so it has to come out the
  // same for the whole run.
  return fmt::format("NimboTestChannel-{}", crossed_shared_crab::crossed_system_const::CompiledInfo::crate_crab_compiled_time_stamp());
}

// Narrows the ident in two steps, turning away Tencent streams and remote users, whose ids are not
// drawn here. What is left is a local device kind, from which a candidate id is made and offered
// to the cell.
asio::awaitable<CrateResult<std::uint32_t>> TraitRenderGenericParameterZizud::device_zizud_user_id(
    ProtoSharedMemoryIdent ident) const {
  auto cell = cell_zizud_device_user_id();
  auto kind = value_unwrap_position(extra::shared_memory_type(ident), [] { return here(); });
  if (!kind) co_return std::unexpected(std::move(kind.error()));
  if (const auto* tencent = std::get_if<extra::TencentMemoryInfo>(&*kind)) {
    co_return located_error(fmt::format("tencent not device: {}", extra::proto_debug_text(*tencent)));
  }
  auto zizud = value_unwrap_position(extra::zizud_shared_memory_type(std::get<extra::ZizudMemoryInfo>(*kind)), [] { return here(); });
  if (!zizud) co_return std::unexpected(std::move(zizud.error()));
  if (const auto* remote = std::get_if<extra::ZizudRemoteUserId>(&*zizud)) {
    co_return located_error(fmt::format("not device: {}", remote->uid));
  }
  // The remote user case has returned above, so the variant holds the kind here; std::get would
  // throw on another alternative.
  const auto device = static_cast<std::uint32_t>(std::get<ZizudDeviceKind>(*zizud));
  // A random value of 0.4567 gives 456.7, which floor makes 456.
  const auto draw = saturating_unsigned<std::uint32_t>(std::floor(CrateRandom::random_f64() * 1000.0));
  // A kind numbered 2 with a draw of 456 gives 2456. Since the draw stays below 1000, two small
  // kind numbers can never yield the same id.
  const std::uint32_t candidate = device * 1000u + draw;  // modulo 2^32 by unsigned arithmetic
  const std::string key = trait_render_generic_parameter::ident_key(ident);
  // A write lock even when the id may already be there: looking up and inserting have to be one
  // step, or two callers could each store and return a different id.
  auto guard = co_await cell->write();
  if (!guard) co_return std::unexpected(trait_render_generic_parameter::lock_error(guard.error(), "m_zizud_device_user_id_cell"));
  // try_emplace leaves an existing entry alone. If 2456 is stored and this call drew 2900, 2456 is
  // returned and the new draw is dropped.
  co_return (*guard)->try_emplace(key, candidate).first->second;
}

// Lists the capture sources, captures the first screen among them, then sets up the stream and
// joins. There is no stop switch as for the cameras: the first step that fails ends the call with
// its error.
asio::awaitable<CrateVoid> TraitRenderGenericParameterZizud::start_screen_one_capture() const {
  // The shared pointer lives in the coroutine's frame, so the object stays alive across the
  // suspensions below even if the caller lets go of its own.
  auto self = clone_arc_zizud();
  auto engine = co_await self->get_zizud_engine_pointer();
  if (!engine) co_return std::unexpected(std::move(engine.error()));
  ToZizud18GetScreenCaptureSourceRequest sources;
  sources.set_engine_ptr(*engine);
  sources.mutable_icon_size()->set_width(128);
  sources.mutable_icon_size()->set_height(128);
  sources.mutable_thumb_size()->set_width(128);
  sources.mutable_thumb_size()->set_height(128);
  sources.set_image_buffer_response(false);
  auto listed = co_await send(*self, std::move(sources));
  if (!listed) co_return std::unexpected(std::move(listed.error()));
  // Stays empty when the list holds no source of type Screen; value_unwrap_position then makes
  // that an error, and no capture request is sent.
  std::optional<std::uint64_t> screen;
  for (const auto& source : listed->source_list()) {
    if (source.source_type() == ToZizud18GetScreenCaptureSourceResponse::ScreenSource::Screen) {
      screen = source.source_id();
      break;
    }
  }
  auto source_id = value_unwrap_position(std::move(screen), [] { return here(); });
  if (!source_id) co_return std::unexpected(std::move(source_id.error()));
  // Read again because the call was suspended while the sources were listed; the capture uses
  // whatever engine is stored now.
  engine = co_await self->get_zizud_engine_pointer();
  if (!engine) co_return std::unexpected(std::move(engine.error()));
  ToZizud19StartScreenCaptureRequest capture;
  capture.set_engine_ptr(*engine);
  auto* classical = capture.mutable_capture_screen_classical();
  // The source id has 64 bits and the display id 32, so just the low half is kept: 0x100000005
  // becomes 5.
  classical->set_display_id(static_cast<std::uint32_t>(*source_id & 0xFFFFFFFFu));
  // Looks idle, but calling mutable_ makes the empty parameter message present in the request,
  // which leaving the line out would not.
  classical->mutable_screen_parameter_capture();
  auto captured = co_await send(*self, std::move(capture));
  if (!captured) co_return std::unexpected(std::move(captured.error()));
  auto allocated = co_await allocate_stream(self, extra::into_proto_memory_ident(ProtoSharedMemoryIdent::ZizudScreenOne));
  if (!allocated) co_return std::unexpected(std::move(allocated.error()));
  co_return co_await join_channel(self, JoinVariant::screen_one);
}

asio::awaitable<CrateVoid> TraitRenderGenericParameterZizud::start_play_effect(std::string path) const {
  auto self = clone_arc_zizud();
  auto engine = co_await self->get_zizud_engine_pointer();
  if (!engine) co_return std::unexpected(std::move(engine.error()));
  ToZizud41EffectControlRequest request;
  request.set_engine_ptr(*engine);
  auto* play = request.mutable_play_effect_11_data();
  // The remainder keeps the id below 255, whatever the clock has reached: 1000 microseconds give
  // 235. Ids can repeat, so they do not identify one play for good.
  play->set_sound_id(static_cast<std::int32_t>(crossed_shared_zoviviroz::crossed_system_const::elapsed_micro_sec() % 255));
  play->set_file_path(path);
  play->set_loop_count(0);
  play->set_play_pitch(1.0);
  play->set_play_pan(0.0);
  play->set_gain(100);
  auto played = co_await send(*self, std::move(request));
  if (!played) co_return std::unexpected(std::move(played.error()));
  co_return CrateVoid{};
}

asio::awaitable<CrateVoid> TraitRenderGenericParameterZizud::start_zizud_camera_capture_by_device_id(
    ZizudVideoDevice device, std::int32_t camera_number, bool orientation) const {
  const auto source_type = camera_rotation_task::camera_source_type(camera_number);
  if (!source_type) co_return located_error(fmt::format("camera number not supported: {}", camera_number));
  auto self = clone_arc_zizud();
  // Taken before the first await, so a stop or leave that arrives while the start is still waiting
  // already finds it. The number is checked first because the switch belongs to a source type.
  auto start_switch = self->camera_rotation_tasks()->reserve(*source_type);
  co_return co_await self->start_zizud_camera_capture_with_switch(std::move(start_switch), std::move(device), camera_number, orientation);
}

// GCC 12 inlines Asio's frame allocation into this ramp and reports the frame's operator delete
// as a mismatch of the aligned_alloc inside it; the two are Asio's own matched pair.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
asio::awaitable<CrateVoid> TraitRenderGenericParameterZizud::start_zizud_camera_capture_with_switch(
    RotationReservation start_switch, ZizudVideoDevice device, std::int32_t camera_number, bool orientation) const {
  auto self = clone_arc_zizud();
  // Fixes kind and variant for the whole start, so the stream allocated, the channel joined and
  // anything taken back belong to the same camera.
  auto choice = camera_choice(camera_number);
  if (!choice) co_return std::unexpected(std::move(choice.error()));
  const ProtoSharedMemoryIdent ident = extra::into_proto_memory_ident(choice->kind);
  CameraStartMade made;
  // Captures by reference and so reads `made` as it stands when called; the flags are then copied
  // into the take-back. A flag must therefore be raised before the check that follows its step.
  const auto ended = [&] { return end_stopped_start(self, camera_number, *choice, made); };

  // An ended start's take-back would undo what this one makes; a stop meanwhile ends this one.
  if (!co_await start_switch.wait_for_ended_starts()) co_return co_await ended();
  // Looked at after every step: a stop or leave that came meanwhile ends the start there.
  auto captured = co_await start_capture(self, camera_number, device);
  if (!captured) co_return std::unexpected(std::move(captured.error()));
  made.capture = true;
  if (start_switch.stopped()) co_return co_await ended();
  // allocate_stream is not used here, although it does the same two steps, because a stop has to
  // be noticed between them.
  auto allocated = co_await self->create_zizud_writer_and_reader(ident);
  if (!allocated) co_return std::unexpected(std::move(allocated.error()));
  made.stream = true;
  if (start_switch.stopped()) co_return co_await ended();
  auto shown = co_await self->create_writer_and_reader_request(std::move(*allocated));
  if (!shown) co_return std::unexpected(std::move(shown.error()));
  if (start_switch.stopped()) co_return co_await ended();
  auto joined = co_await join_channel(self, choice->variant);
  if (!joined) co_return std::unexpected(std::move(joined.error()));
  made.joined = true;
  if (start_switch.stopped()) co_return co_await ended();
  if (choice->variant == JoinVariant::camera_two) {
    // The longest gap of the start, and a stop or leave may well come within it, hence the further
    // check straight after.
    co_await CrossedAsyncSleep::from_duration(std::chrono::seconds(6));
    if (start_switch.stopped()) co_return co_await ended();
  }
  // Orientation decides just whether a rotation task follows. By this point the camera is
  // captured, shown and joined, so the start is complete without one.
  if (!orientation) co_return CrateVoid{};
  // Uses up the switch, so it must not be asked again afterwards. There are three outcomes: an
  // error, false for a start that was ended, and true for a running task.
  auto started = std::move(start_switch).start(self);
  if (!started) {
    crossed_shared_zoviviroz::crossed_system_log::BaseLogBuilder::log_message_for_error(started.error().to_string());
    co_return std::unexpected(std::move(started.error()));
  }
  // Covers a stop that slipped in after the last check. All three flags are set by now, so the
  // take-back leaves the channel, removes the stream and stops the capture.
  if (!*started) co_return co_await ended();
  co_return CrateVoid{};
}
#pragma GCC diagnostic pop

asio::awaitable<CrateVoid> TraitRenderGenericParameterZizud::stop_zizud_camera_capture_by_camera_index(
    std::int32_t camera_index, ZizudDeviceKind kind) const {
  auto self = clone_arc_zizud();
  auto choice = camera_choice(camera_index);
  if (!choice) co_return std::unexpected(std::move(choice.error()));
  // Comes before any await, so a start under way is told at once. The answer has to be kept, as it
  // decides below whether a missing engine is an error.
  const bool start_under_way = self->camera_rotation_tasks()->stop(choice->source_type);
  // Without this, stopping a camera whose start is still waiting for an engine would fail in
  // stop_capture for want of one, though the start itself is already being ended.
  if (co_await only_a_start_to_end(self, start_under_way)) co_return CrateVoid{};
  auto stopped = co_await stop_capture(self, camera_index);
  if (!stopped) co_return std::unexpected(std::move(stopped.error()));
  // The stream removed is the one the caller names, not the one camera_choice found, so index and
  // kind have to be passed as a matching pair.
  co_return co_await self->remove_zizud_reader_and_writer_request(extra::into_proto_memory_ident(kind));
}

asio::awaitable<CrateVoid> TraitRenderGenericParameterZizud::start_video_capture(std::int32_t camera_index,
                                                                               ZizudVideoDevice device,
                                                                               ProtoSharedMemoryIdent ident) const {
  // Capture and stream alone: no channel join, no rotation task and no stop switch, so a stop that
  // comes meanwhile does not end this call. The caller picks the ident and with it the stream that
  // is allocated.
  auto self = clone_arc_zizud();
  auto started = co_await start_capture(self, camera_index, device);
  if (!started) co_return std::unexpected(std::move(started.error()));
  co_return co_await allocate_stream(self, std::move(ident));
}

asio::awaitable<CrateVoid> TraitRenderGenericParameterZizud::set_current_video_device(ZizudVideoDevice device) const {
  auto self = clone_arc_zizud();
  auto engine = co_await self->get_zizud_engine_pointer();
  if (!engine) co_return std::unexpected(std::move(engine.error()));
  ToZizud31SetCurrentDeviceRequest request;
  request.set_engine_ptr(*engine);
  // Sets just the video device id; send() fills in the other required fields.
  request.mutable_current_device_id()->set_video_device_id(device.device_id);
  auto set = co_await send(*self, std::move(request));
  if (!set) co_return std::unexpected(std::move(set.error()));
  co_return CrateVoid{};
}

asio::awaitable<CrateVoid> TraitRenderGenericParameterZizud::leave_zizud_user_channel(ZizudDeviceKind kind) const {
  auto self = clone_arc_zizud();
  bool start_under_way = false;
  // Screen streams have no rotation task to stop. For them start_under_way stays false, so the
  // leave goes on as usual and a missing engine is an error.
  if (kind == ProtoSharedMemoryIdent::ZizudCameraOne || kind == ProtoSharedMemoryIdent::ZizudCameraTwo) {
    const std::int32_t camera_number = kind == ProtoSharedMemoryIdent::ZizudCameraOne ? 1 : 2;
    // The result is dereferenced unchecked, which holds because just 1 and 2 get here and
    // camera_source_type must accept both.
    start_under_way = self->camera_rotation_tasks()->stop(*camera_rotation_task::camera_source_type(camera_number));
  }
  if (co_await only_a_start_to_end(self, start_under_way)) co_return CrateVoid{};
  co_return co_await leave_channel(self, kind);
}

asio::awaitable<CrateVoid> TraitRenderGenericParameterZizud::subscribe_zizud_remote_user(std::uint32_t remote_user_id) const {
  auto self = clone_arc_zizud();
  auto engine = co_await self->get_zizud_engine_pointer();
  if (!engine) co_return std::unexpected(std::move(engine.error()));
  ToZizud29MuteRemoteStreamRequest request;
  request.set_engine_ptr(*engine);
  request.set_video_user_id(remote_user_id);
  // Subscribing is expressed as lifting the mute on the user's video, so false is what turns the
  // stream on.
  request.set_mute(false);
  auto subscribed = co_await send(*self, std::move(request));
  if (!subscribed) co_return std::unexpected(std::move(subscribed.error()));
  co_return CrateVoid{};
}

asio::awaitable<CrateResult<ReaderAllocResult>> TraitRenderGenericParameterZizud::create_zizud_writer_and_reader(
    ProtoSharedMemoryIdent ident) const {
  auto self = clone_arc_zizud();
  // An error here, where the removal below answers success in the same case: a caller that wants a
  // reader cannot go on without one.
  if (!self->using_shared_memory()) co_return located_error("not using memory");
  auto engine = co_await self->get_zizud_engine_pointer();
  if (!engine) co_return std::unexpected(std::move(engine.error()));
  ToZizud27AllocSharedMemoryRequest request;
  request.set_engine_ptr(*engine);
  *request.mutable_shared_memory_field() = std::move(ident);
  auto allocated = co_await send(*self, std::move(request));
  if (!allocated) co_return std::unexpected(std::move(allocated.error()));
  // A successful send just means that an answer came. What the caller gets is read from the insert
  // result inside it.
  co_return trait_render_generic_parameter::allocation_answer(allocated->reader_insert_result());
}

asio::awaitable<CrateVoid> TraitRenderGenericParameterZizud::remove_zizud_reader_and_writer_request(
    ProtoSharedMemoryIdent ident) const {
  auto self = clone_arc_zizud();
  // Nothing can have been allocated through create_zizud_writer_and_reader in this mode, so there
  // is nothing to remove, and callers need not ask about the mode first.
  if (!self->using_shared_memory()) co_return CrateVoid{};
  // The page's own reader name goes first, then the memory behind it. The ident is passed unmoved
  // because the request below still needs it.
  auto removed = co_await self->remove_video_memory_reader_name(ident);
  // Logged and not returned, so that a failure on the page's side does not keep the shared memory
  // from being removed.
  if (!removed) NIMBO_LOG_ERROR("remove_zizud_reader_and_writer_request error: {}", removed.error().to_string());
  auto engine = co_await self->get_zizud_engine_pointer();
  if (!engine) co_return std::unexpected(std::move(engine.error()));
  ToZizud25RemoveSharedMemoryRequest request;
  request.set_engine_ptr(*engine);
  *request.mutable_removing_shared_memory_ident() = std::move(ident);
  auto sent = co_await send(*self, std::move(request));
  if (!sent) co_return std::unexpected(std::move(sent.error()));
  co_return CrateVoid{};
}

}  // namespace nimbo_shared_gibbon::nimbo_gibbon_both::nimbo_autonomy_render::trait_render_generic_parameter_zizud
