/*
 * Carries out the page's Tencent live actions, such as entering a room, switching remote views and
 * allocating or removing shared memory, by sending requests through the page's business client. An
 * action first takes a shared pointer to the page state, so that the state outlives its awaits.
 * Each request then reads the engine pointer anew and goes out with a fresh client. The first
 * request that fails ends the action, and what was sent before it stays in effect. The application
 * id and the room id are shared by the whole process and settled at first use.
 */
#include "nimbo_shared_gibbon/nimbo_gibbon_both/nimbo_autonomy_render/trait_render_generic_parameter_tencent.hpp"

#include <atomic>
#include <charconv>
#include <cstdlib>
#include <vector>

#include <fmt/format.h>

#include "crossed_shared_zoviviroz/crossed_system_log/base_log.hpp"
#include "crossed_shared_zoviviroz/crossed_system_smooth/crossed_time_string.hpp"
#include "crossed_shared_zoviviroz/crossed_system_trait/trait_option_result.hpp"
#include "nimbo_shared_gibbon/nimbo_gibbon_both/nimbo_autonomy_room/shared_trait/trait_proto_schema_json.hpp"
#include "nimbo_shared_gibbon/nimbo_gibbon_both/nimbo_autonomy_room/view_generic_render/center_to_tencent_live_request/trait_to_tencent_live_request_sender_basic.hpp"

namespace nimbo_shared_gibbon::nimbo_gibbon_both::nimbo_autonomy_render::trait_render_generic_parameter_tencent {

namespace sender = nimbo_autonomy_room::view_generic_render::center_to_tencent_live_request;
namespace schema = nimbo_autonomy_room::shared_trait::trait_proto_schema_json;
using command::to_tencent_live::to_tencent_live_11_alloc_tencent_live_engine::ToTencentLive11AllocTencentLiveEngineResponse;
using command::to_tencent_live::to_tencent_live_12_change_video_view_state::ToTencentLive12ChangeVideoViewStateRequest;
using command::to_tencent_live::to_tencent_live_14_mutable_video_stream::ToTencentLive14MutableVideoStreamRequest;
using command::to_tencent_live::to_tencent_live_15_alloc_shared_memory_tencent::ToTencentLive15AllocSharedMemoryTencentRequest;
using command::to_tencent_live::to_tencent_live_16_remove_shared_memory_tencent::ToTencentLive16RemoveSharedMemoryTencentRequest;
using command::to_tencent_live::to_tencent_live_18_room_enter_leave_tencent::ToTencentLive18RoomEnterLeaveTencentRequest;
using command::to_tencent_render::to_tencent_render_15_on_first_frame_state::ToTencentRender15OnFirstFrameStateRequest;
using crossed_shared_zoviviroz::crossed_error_system::located_error;
using crossed_shared_zoviviroz::crossed_system_smooth::CrossedTimeString;
using crossed_shared_zoviviroz::crossed_system_trait::value_unwrap_position;
using StreamType = ToTencentRender15OnFirstFrameStateRequest::TencentVideoStreamType;

namespace {

// The generic lambda lets the matching send_request be picked for each request type. The page is
// held by reference until the awaitable ends, so the caller must keep its shared pointer until
// then.
template <typename Request>
auto send(const TraitRenderGenericParameterTencent& page, Request request) {
  return trait_render_generic_parameter::send_filled(page, std::move(request), [](auto sent, auto client) {
    return sender::send_request(std::move(sent), std::move(client));
  });
}

// Every stream type in declaration order, the unknown one first.
std::vector<StreamType> stream_types() {
  std::vector<StreamType> types;
  const auto* descriptor = ToTencentRender15OnFirstFrameStateRequest::TencentVideoStreamType_descriptor();
  // Walks the descriptor by index and takes each entry's number, because enum numbers need not be
  // consecutive. A type added to the schema is picked up with no change here.
  for (int i = 0; i < descriptor->value_count(); ++i) types.push_back(static_cast<StreamType>(descriptor->value(i)->number()));
  return types;
}

// Called again for each request and not once per action, so a pointer replaced between two
// requests is seen by the next one. A failed read of the pointer is returned before any request is
// built.
asio::awaitable<CrateResult<ToTencentLive11AllocTencentLiveEngineResponse::RequestEnginePointer>> engine_info(
    const TraitRenderGenericParameterTencent& parameter, std::uint32_t instance_index) {
  auto engine = co_await parameter.get_tencent_engine_pointer();
  if (!engine) co_return std::unexpected(std::move(engine.error()));
  ToTencentLive11AllocTencentLiveEngineResponse::RequestEnginePointer info;
  info.set_engine_pointer(*engine);
  info.set_instance_index(instance_index);
  co_return info;
}

// Start or stop the remote view of one user for every stream type.
asio::awaitable<CrateVoid> change_remote_views(std::shared_ptr<TraitRenderGenericParameterTencent> self, std::string user_id,
                                               std::uint32_t instance_index, bool start) {
  // One request per type, each awaited before the next is sent. If the third fails, the first two
  // have already taken effect and the rest are not sent.
  for (const StreamType type : stream_types()) {
    auto info = co_await engine_info(*self, instance_index);
    if (!info) co_return std::unexpected(std::move(info.error()));
    ToTencentLive12ChangeVideoViewStateRequest request;
    *request.mutable_engine_pointer_info() = std::move(*info);
    // The user id is copied into the request, not moved, because later rounds need it again.
    if (start) {
      request.mutable_start_data_remote_view()->set_user_id(user_id);
      request.mutable_start_data_remote_view()->set_remote_stream_type(type);
    } else {
      request.mutable_stop_data_remote_view()->set_stop_user_id(user_id);
      request.mutable_stop_data_remote_view()->set_stop_remote_stream_type(type);
    }
    auto changed = co_await send(*self, std::move(request));
    if (!changed) co_return std::unexpected(std::move(changed.error()));
  }
  co_return CrateVoid{};
}

std::uint32_t application_id_setting() {
  const char* text = std::getenv("NIMBO_TENCENT_APP_ID");
  // An unset variable is the normal case and gives the default without a log line, unlike a
  // malformed one.
  if (text == nullptr) return kDefaultTencentApplicationId;
  const std::string_view value(text);
  std::uint32_t parsed = 0;
  const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), parsed);
  // The whole text must be one unsigned 32-bit decimal number. "12x" stops at the x, "-1" and "
  // 12" fail at the first character, and "5000000000" is out of range; each of them is logged and
  // gives the default.
  if (error != std::errc() || end != value.data() + value.size() || value.empty()) {
    NIMBO_LOG_ERROR("NIMBO_TENCENT_APP_ID is not a number: {}; using {}", value, kDefaultTencentApplicationId);
    return kDefaultTencentApplicationId;
  }
  return parsed;
}

// Null until the first room id is published. The pointer is set once and the string behind it is
// neither changed nor freed, so readers need no lock.
std::atomic<const std::string*>& once_cell_tencent_room_id() {
  static std::atomic<const std::string*> cell{nullptr};
  return cell;
}

}  // namespace

std::uint32_t TraitRenderGenericParameterTencent::tencent_get_application_id() {
  // Initialised once, even with several threads calling, so the environment is read a single time
  // and a bad value is logged a single time. Later changes of the variable have no effect in this
  // process.
  static const std::uint32_t id = application_id_setting();
  return id;
}

std::string TraitRenderGenericParameterTencent::tencent_get_current_room_id() {
  auto& cell = once_cell_tencent_room_id();
  // The acquire load pairs with the releasing exchange below, so a thread that sees the pointer
  // also sees the finished string.
  if (const auto* published = cell.load(std::memory_order_acquire)) return *published;
  // Several threads can get this far at once and each builds its own candidate, but just one of
  // them is published.
  auto candidate = std::make_unique<const std::string>("t-nimbo-room-" + CrossedTimeString::time_stamp_with_random_string());
  const std::string* expected = nullptr;
  // If threads A and B both found null and A exchanges first, B's exchange fails and writes A's
  // pointer into expected. B then returns A's id and its own candidate is freed, so both end up in
  // the same room.
  if (cell.compare_exchange_strong(expected, candidate.get(), std::memory_order_acq_rel)) {
    // Ownership is given up only after the exchange succeeded; otherwise the published string
    // would be freed on return.
    return *candidate.release();  // kept for the life of the process
  }
  return *expected;
}

// Enters the process's room, then unmutes the local video stream type by stream type. The order
// matters to callers: an error can come from an unmute step, when the room has already been
// entered.
asio::awaitable<CrateVoid> TraitRenderGenericParameterTencent::tencent_join_room(std::uint32_t instance_index,
                                                                                std::string user_id) const {
  auto self = clone_arc_tencent();
  // Fixed before the first await. Each join in this process gets the same id, so its instances
  // meet in one room.
  const std::string room_id = tencent_get_current_room_id();
  auto info = co_await engine_info(*self, instance_index);
  if (!info) co_return std::unexpected(std::move(info.error()));
  ToTencentLive18RoomEnterLeaveTencentRequest enter;
  *enter.mutable_engine_pointer_info() = std::move(*info);
  auto* parameter = enter.mutable_enter_room_parameter_field()->mutable_enter_room_parameter();
  parameter->set_sdk_app_id(tencent_get_application_id());
  parameter->set_user_id(user_id);
  parameter->set_user_sig("");
  parameter->set_string_room_id(room_id);
  parameter->set_role_field(ToTencentLive18RoomEnterLeaveTencentRequest::TRTCRoleAnchor);
  enter.mutable_enter_room_parameter_field()->set_enter_room_scene(ToTencentLive18RoomEnterLeaveTencentRequest::TRTCAppSceneVideoCall);
  auto entered = co_await send(*self, std::move(enter));
  // A failed entry ends the join here, before any unmute request is sent.
  if (!entered) co_return std::unexpected(std::move(entered.error()));
  for (const StreamType type : stream_types()) {
    // The first engine info was moved into the enter request, so each unmute request gets its own.
    auto again = co_await engine_info(*self, instance_index);
    if (!again) co_return std::unexpected(std::move(again.error()));
    ToTencentLive14MutableVideoStreamRequest unmute;
    *unmute.mutable_engine_pointer_info() = std::move(*again);
    unmute.mutable_mute_data_local_video()->set_video_stream_type_local(type);
    unmute.mutable_mute_data_local_video()->set_should_mute(false);
    auto unmuted = co_await send(*self, std::move(unmute));
    if (!unmuted) co_return std::unexpected(std::move(unmuted.error()));
  }
  co_return CrateVoid{};
}

asio::awaitable<CrateVoid> TraitRenderGenericParameterTencent::start_tencent_subscribe_user_stream(
    std::string user_id, std::uint32_t instance_index) const {
  // Starting and stopping share one loop and differ only in the flag. The shared pointer is passed
  // by value, so the loop itself keeps the page state alive.
  co_return co_await change_remote_views(clone_arc_tencent(), std::move(user_id), instance_index, true);
}

asio::awaitable<CrateVoid> TraitRenderGenericParameterTencent::stop_tencent_subscribe_user_stream(
    std::string user_id, std::uint32_t instance_index) const {
  co_return co_await change_remote_views(clone_arc_tencent(), std::move(user_id), instance_index, false);
}

// Asks for the allocation and hands the answer back without acting on it. An error text inside the
// answer is still a value here; it becomes an error once the answer goes to
// create_writer_and_reader_request.
asio::awaitable<CrateResult<ReaderAllocResult>> TraitRenderGenericParameterTencent::create_tencent_writer_and_reader(
    ProtoSharedMemoryIdent ident) const {
  auto self = clone_arc_tencent();
  // Without shared memory there is nothing to allocate, and the caller, who expects a reader, gets
  // an error. The removal below treats the same case as success.
  if (!self->using_shared_memory()) co_return located_error("not using memory");
  auto engine = co_await self->get_tencent_engine_pointer();
  if (!engine) co_return std::unexpected(std::move(engine.error()));
  ToTencentLive15AllocSharedMemoryTencentRequest request;
  request.set_engine_pointer(*engine);
  *request.mutable_shared_memory_field() = std::move(ident);
  auto allocated = co_await send(*self, std::move(request));
  if (!allocated) co_return std::unexpected(std::move(allocated.error()));
  co_return trait_render_generic_parameter::allocation_answer(allocated->reader_insert_result());
}

asio::awaitable<CrateVoid> TraitRenderGenericParameterTencent::remove_tencent_reader_and_writer_request(
    ProtoSharedMemoryIdent ident) const {
  auto self = clone_arc_tencent();
  // Nothing was allocated in this mode, so the removal is already complete.
  if (!self->using_shared_memory()) co_return CrateVoid{};
  // The page's element goes first, so the page lets go of the stream before the request to remove
  // its memory is sent.
  auto removed = co_await self->remove_video_memory_reader_name(ident);
  // Logged and not returned: a page element that can't be removed must not keep the shared memory
  // from being given up.
  if (!removed) NIMBO_LOG_ERROR("remove_tencent_reader_and_writer_request error: {}", removed.error().to_string());
  auto engine = co_await self->get_tencent_engine_pointer();
  if (!engine) co_return std::unexpected(std::move(engine.error()));
  ToTencentLive16RemoveSharedMemoryTencentRequest request;
  request.set_engine_pointer(*engine);
  *request.mutable_removing_shared_memory_ident() = std::move(ident);
  // From the engine pointer on, failures are returned, so an error from this method concerns the
  // memory request and not the page element.
  auto sent = co_await send(*self, std::move(request));
  if (!sent) co_return std::unexpected(std::move(sent.error()));
  co_return CrateVoid{};
}

}  // namespace nimbo_shared_gibbon::nimbo_gibbon_both::nimbo_autonomy_render::trait_render_generic_parameter_tencent
