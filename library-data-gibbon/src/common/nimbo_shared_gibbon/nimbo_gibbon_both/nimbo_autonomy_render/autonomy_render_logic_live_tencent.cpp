/*
 * Allocates the Tencent live engine for a page, optionally joins a room, and shows camera or
 * screen streams through shared memory. The full entry point runs these steps in order, while the
 * two smaller ones only show a single stream and leave engine and room alone. All three go through
 * show_tencent_stream, which creates the writer and reader and then requests them. The engine
 * pointer is kept in the page state. The shared-memory check here also serves the Zizud start.
 */
#include <fmt/format.h>

#include "nimbo_shared_frog/nimbo_frog_both/nimbo_proto_google_extra/shared_memory_ident_extra.hpp"
#include "nimbo_shared_gibbon/nimbo_gibbon_both/nimbo_autonomy_render/autonomy_render_logic.hpp"
#include "nimbo_shared_gibbon/nimbo_gibbon_both/nimbo_autonomy_render/trait_render_generic_parameter_tencent.hpp"
#include "nimbo_shared_gibbon/nimbo_gibbon_both/nimbo_autonomy_room/view_generic_render/center_to_tencent_live_request/trait_to_tencent_live_request_sender_basic.hpp"

namespace nimbo_shared_gibbon::nimbo_gibbon_both::nimbo_autonomy_render::autonomy_render_logic {

namespace sender = nimbo_autonomy_room::view_generic_render::center_to_tencent_live_request;
namespace extra = nimbo_shared_frog::nimbo_frog_both::nimbo_proto_google_extra;
using command::to_tencent_live::to_tencent_live_11_alloc_tencent_live_engine::ToTencentLive11AllocTencentLiveEngineRequest;
using crossed_shared_zoviviroz::crossed_error_system::located_error;
using trait_render_generic_parameter::ProtoSharedMemoryIdent;
using trait_render_generic_parameter_tencent::TraitRenderGenericParameterTencent;

// The state's shared-memory use checked against what the caller expects.
CrateResult<std::shared_ptr<const trait_render_generic_parameter::TraitRenderGenericParameter>> checked_shared_memory(
    const std::shared_ptr<TraitWebSocketBusinessClient>& state, std::uint8_t using_shared_memory) {
  // The cast needs only the generic side, so states of either live service can be checked with it.
  auto page = std::dynamic_pointer_cast<const trait_render_generic_parameter::TraitRenderGenericParameter>(state);
  if (!page) return located_error("the page state has no generic side");
  // The caller's byte is reduced to a bool before comparing, so 1 and 7 both agree with a state
  // that uses shared memory, while 0 against such a state is an error. The flag is only compared
  // and does not change the state.
  if (page->using_shared_memory() != (using_shared_memory != 0)) {
    return located_error(fmt::format("shared memory flag {} differs from the service's {}", using_shared_memory != 0,
                                     page->using_shared_memory()));
  }
  return page;
}

namespace {

asio::awaitable<CrateVoid> show_tencent_stream(std::shared_ptr<TraitRenderGenericParameterTencent> page,
                                               ProtoSharedMemoryIdent::TencentDeviceSharedProtoEnum kind, std::int32_t instance) {
  // Has to come before the cast to unsigned below, where -1 would turn into 4294967295 and name a
  // stream nobody asked for.
  if (instance < 0) co_return located_error(fmt::format("instance index not valid: {}", instance));
  auto allocated = co_await page->create_tencent_writer_and_reader(
      extra::into_proto_memory_ident(kind, static_cast<std::uint32_t>(instance)));
  if (!allocated) co_return std::unexpected(std::move(allocated.error()));
  // The result of the first call is moved into the second, so the request is made only for a
  // writer and reader that were created.
  co_return co_await page->create_writer_and_reader_request(std::move(*allocated));
}

CrateResult<std::shared_ptr<TraitRenderGenericParameterTencent>> tencent_side(const std::shared_ptr<TraitWebSocketBusinessClient>& state) {
  auto page = std::dynamic_pointer_cast<TraitRenderGenericParameterTencent>(state);
  if (!page) return located_error("the page state has no Tencent side");
  return page;
}

}  // namespace

asio::awaitable<CrateVoid> AutonomyRenderLogic::tencent_shared_camera(std::int32_t instance_index) const {
  auto page = tencent_side(m_state);
  if (!page) co_return std::unexpected(std::move(page.error()));
  co_return co_await show_tencent_stream(*page, ProtoSharedMemoryIdent::TencentCamera, instance_index);
}

asio::awaitable<CrateVoid> AutonomyRenderLogic::tencent_shared_screen(std::int32_t instance_index) const {
  auto page = tencent_side(m_state);
  if (!page) co_return std::unexpected(std::move(page.error()));
  co_return co_await show_tencent_stream(*page, ProtoSharedMemoryIdent::TencentScreen, instance_index);
}

// The steps build on each other: flag check, engine allocation, storing the pointer, then room and
// streams. A failure returns at once, and the steps already done are not undone here; a failed
// join, for example, leaves the engine pointer stored.
asio::awaitable<CrateVoid> AutonomyRenderLogic::shared_tencent_render_logic(std::uint8_t instance_index, std::uint8_t join,
                                                                           std::uint8_t camera, std::uint8_t screen,
                                                                           std::uint8_t using_shared_memory) const {
  auto page = tencent_side(m_state);
  if (!page) co_return std::unexpected(std::move(page.error()));
  // Checked before anything is allocated, so a mismatch ends the call without a request being
  // sent.
  auto checked = checked_shared_memory(m_state, using_shared_memory);
  if (!checked) co_return std::unexpected(std::move(checked.error()));
  auto client = co_await (*page)->get_web_socket_business_client();
  if (!client) co_return std::unexpected(std::move(client.error()));
  auto engine = co_await sender::send_request(ToTencentLive11AllocTencentLiveEngineRequest(), std::move(*client));
  if (!engine) co_return std::unexpected(std::move(engine.error()));
  auto stored = co_await (*page)->set_tencent_engine_pointer(engine->engine_pointer());
  if (!stored) co_return std::unexpected(std::move(stored.error()));
  if (join != 0) {
    // Instance 3 joins as "nimbo-page-3", so pages with different indexes get different user ids.
    std::string user_id = fmt::format("nimbo-page-{}", instance_index);
    auto joined = co_await (*page)->tencent_join_room(instance_index, std::move(user_id));
    if (!joined) co_return std::unexpected(std::move(joined.error()));
  }
  if (camera != 0) {
    // The index widens from an unsigned byte, 0 to 255, so the negative check in
    // show_tencent_stream cannot fail on this path.
    auto shown = co_await show_tencent_stream(*page, ProtoSharedMemoryIdent::TencentCamera, instance_index);
    if (!shown) co_return std::unexpected(std::move(shown.error()));
  }
  // The last step, so its result is the result of the whole call; with both flags at 0 the call
  // ends after the engine and the optional join.
  if (screen != 0) co_return co_await show_tencent_stream(*page, ProtoSharedMemoryIdent::TencentScreen, instance_index);
  co_return CrateVoid{};
}

}  // namespace nimbo_shared_gibbon::nimbo_gibbon_both::nimbo_autonomy_render::autonomy_render_logic
