/*
 * Starts a Zizud capture for a page: number 0 captures the screen, 1 and 2 a camera. The entry
 * point reserves a camera's stop switch and hands it to a coroutine, which checks its input, waits
 * for earlier stopped starts to end, allocates the engine, stores its pointer and starts the
 * capture. The reservation travels by move through the whole sequence, so that a stop can reach
 * the start at any of these steps.
 */
#include <optional>

#include <fmt/format.h>

#include "crossed_shared_zoviviroz/crossed_system_log/base_log.hpp"
#include "nimbo_shared_gibbon/nimbo_gibbon_both/nimbo_autonomy_render/autonomy_render_logic.hpp"
#include "nimbo_shared_gibbon/nimbo_gibbon_both/nimbo_autonomy_render/camera_rotation_task.hpp"
#include "nimbo_shared_gibbon/nimbo_gibbon_both/nimbo_autonomy_render/trait_render_generic_parameter_zizud.hpp"
#include "nimbo_shared_gibbon/nimbo_gibbon_both/nimbo_autonomy_room/shared_trait/trait_proto_schema_json.hpp"
#include "nimbo_shared_gibbon/nimbo_gibbon_both/nimbo_autonomy_room/view_generic_render/center_to_zizud_request/trait_to_zizud_request_sender_basic.hpp"

namespace nimbo_shared_gibbon::nimbo_gibbon_both::nimbo_autonomy_render::autonomy_render_logic {

namespace sender = nimbo_autonomy_room::view_generic_render::center_to_zizud_request;
using command::to_zizud::to_zizud_13_alloc_rtc_engine::ToZizud13AllocRtcEngineRequest;
using crossed_shared_zoviviroz::crossed_error_system::located_error;
using trait_render_generic_parameter_zizud::TraitRenderGenericParameterZizud;
using trait_render_generic_parameter_zizud::ZizudVideoDevice;

// Defined in the Tencent source file and declared again here, so the two signatures have to be
// kept the same.
CrateResult<std::shared_ptr<const trait_render_generic_parameter::TraitRenderGenericParameter>> checked_shared_memory(
    const std::shared_ptr<TraitWebSocketBusinessClient>& state, std::uint8_t using_shared_memory);

namespace {

using camera_rotation_task::RotationReservation;

// The sequence of the entry point; a camera's start runs under `start_switch`, taken by the
// caller, from the first step on.
asio::awaitable<CrateVoid> zizud_render_sequence(std::shared_ptr<TraitWebSocketBusinessClient> state,
                                                 std::optional<RotationReservation> start_switch, std::uint8_t camera_number,
                                                 std::uint8_t using_shared_memory, std::uint8_t orientation, std::string device) {
  // The state is held by value in the coroutine frame, which keeps it alive across the waits
  // below.
  auto page = std::dynamic_pointer_cast<TraitRenderGenericParameterZizud>(state);
  if (!page) co_return located_error("the page state has no Zizud side");
  // Number 3, for example, has no camera source type, so it arrives without a reservation. Without
  // this check it would be taken for a screen capture further down.
  if (camera_number > 2) co_return located_error(fmt::format("camera number not supported: {}", camera_number));
  auto checked = checked_shared_memory(state, using_shared_memory);
  if (!checked) co_return std::unexpected(std::move(checked.error()));
  // Stopped while it waits, the camera's start below ends at once with nothing made.
  if (!start_switch || co_await start_switch->wait_for_ended_starts()) {
    // Each request is sent with a client fetched for it, since the send consumes the client.
    auto client = co_await page->get_web_socket_business_client();
    if (!client) co_return std::unexpected(std::move(client.error()));
    ToZizud13AllocRtcEngineRequest alloc;
    alloc.set_app_id("");
    nimbo_autonomy_room::shared_trait::trait_proto_schema_json::fill_required_defaults(alloc);
    auto engine = co_await sender::send_request(std::move(alloc), std::move(*client));
    if (!engine) co_return std::unexpected(std::move(engine.error()));
    // Stored before the capture starts, so that later steps can read the engine pointer from the
    // page state.
    auto stored = co_await page->set_zizud_engine_pointer(engine->engine_ptr());
    if (!stored) co_return std::unexpected(std::move(stored.error()));
  }
  // No reservation means number 0 at this point: higher numbers were refused above, and cameras 1
  // and 2 received one at the call.
  if (!start_switch) co_return co_await page->start_screen_one_capture();
  // A named device: GCC 12 destroys a braced temporary argument of co_await twice.
  const ZizudVideoDevice video{device, device};
  // Reached also when the wait reported a stop. The reservation is handed over in either case, and
  // its switch tells the capture whether to go on.
  auto started = co_await page->start_zizud_camera_capture_with_switch(std::move(*start_switch), video, camera_number, orientation != 0);
  co_return started;
}

}  // namespace

// Not a coroutine: a camera's stop switch is taken at the call, before the engine's allocation,
// so that a stop or leave from then on ends the start.
asio::awaitable<CrateVoid> AutonomyRenderLogic::shared_zizud_render_logic(std::uint8_t camera_number,
                                                                         std::uint8_t using_shared_memory,
                                                                         std::uint8_t orientation, std::string device) const {
  // Stays empty for a screen capture, an unsupported number or a state without a Zizud side. The
  // coroutine reports the last two as errors.
  std::optional<RotationReservation> start_switch;
  const auto page = std::dynamic_pointer_cast<TraitRenderGenericParameterZizud>(m_state);
  if (const auto source_type = camera_rotation_task::camera_source_type(camera_number); page && source_type) {
    // An asio awaitable does not run its body until it is awaited, so reserving inside the
    // coroutine would miss a stop made in between. If the coroutine is dropped unawaited, the
    // reservation's destructor gives the switch up.
    start_switch.emplace(page->camera_rotation_tasks()->reserve(*source_type));
  }
  return zizud_render_sequence(m_state, std::move(start_switch), camera_number, using_shared_memory, orientation, std::move(device));
}

}  // namespace nimbo_shared_gibbon::nimbo_gibbon_both::nimbo_autonomy_render::autonomy_render_logic
