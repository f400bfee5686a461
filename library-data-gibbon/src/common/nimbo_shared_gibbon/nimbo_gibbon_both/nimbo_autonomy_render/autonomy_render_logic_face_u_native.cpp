/*
 * Allocates the U-face manager for a page and later enables it on one live stream. Both entry
 * points reach the page state through a cast to its U-face side and send their requests with
 * send_face_u. The init step stores the manager pointer in the page state and the render step
 * reads it back, so init belongs before render. The render step also looks up the engine behind
 * the stream and sends both pointers in a single enable request. The first step that fails ends
 * the run and its error goes to the caller.
 */
#include "nimbo_shared_gibbon/nimbo_gibbon_both/nimbo_autonomy_render/autonomy_render_logic_face_u_native.hpp"

#include <optional>

#include "crossed_shared_zoviviroz/crossed_system_log/base_log.hpp"
#include "crossed_shared_zoviviroz/crossed_system_trait/trait_option_result.hpp"
#include "nimbo_shared_gibbon/nimbo_gibbon_both/nimbo_autonomy_render/autonomy_render_logic.hpp"
#include "nimbo_shared_gibbon/nimbo_gibbon_both/nimbo_autonomy_render/trait_render_generic_parameter_tencent.hpp"
#include "nimbo_shared_gibbon/nimbo_gibbon_both/nimbo_autonomy_render/trait_render_generic_parameter_zizud.hpp"

namespace nimbo_shared_gibbon::nimbo_gibbon_both::nimbo_autonomy_render {

namespace autonomy_render_logic_face_u_native {

using crossed_shared_zoviviroz::crossed_error_system::located_error;

// The cast shares ownership with the given state. A state without this side, or a null one, gives
// an error, so callers that pass the check hold a non-null pointer.
CrateResult<std::shared_ptr<TraitRenderGenericParameterFaceU>> face_u_side(const std::shared_ptr<TraitWebSocketBusinessClient>& state) {
  auto page = std::dynamic_pointer_cast<TraitRenderGenericParameterFaceU>(state);
  if (!page) return located_error("the page state has no U-face side");
  return page;
}

}  // namespace autonomy_render_logic_face_u_native

namespace autonomy_render_logic {

using autonomy_render_logic_face_u_native::face_u_side;
using autonomy_render_logic_face_u_native::send_face_u;
using command::to_face_native::to_face_native_10_get_version::ToFaceNative10GetVersionRequest;
using command::to_face_native::to_face_native_14_face_native_manager_alloc::ToFaceNative14FaceNativeManagerAllocRequest;
using command::to_face_native::to_face_native_17_enable_face_ability::ToFaceNative17EnableFaceAbilityRequest;
using crossed_shared_zoviviroz::crossed_error_system::located_error;

namespace {

// The live engine that carries the stream: the Zizud engine for a Zizud stream, the Tencent
// engine for a Tencent one.
asio::awaitable<CrateResult<ToFaceNative17EnableFaceAbilityRequest::ProcessEnabledInfo>> engine_of(
    const std::shared_ptr<TraitWebSocketBusinessClient>& state, const ProtoSharedMemoryIdent& stream) {
  std::optional<ProtoSharedMemoryIdent::SharedMemoryTypeCase> kind;
  // Protobuf reports an unset oneof as a case of its own. It is left as an empty optional here, so
  // that the unwrap below turns it into an error instead of letting it pass as a stream kind.
  if (stream.shared_memory_type_case() != ProtoSharedMemoryIdent::SHARED_MEMORY_TYPE_NOT_SET) kind = stream.shared_memory_type_case();
  auto checked = crossed_shared_zoviviroz::crossed_system_trait::value_unwrap_position(
      std::move(kind), [] { return crate_zoviviroz::private_export::location_text(); });
  if (!checked) co_return std::unexpected(std::move(checked.error()));
  ToFaceNative17EnableFaceAbilityRequest::ProcessEnabledInfo info;
  *info.mutable_enabled_ident() = stream;
  // Only the Zizud case is tested, and any other case that is set goes on to the Tencent branch. A
  // further stream kind would need its own test before that point.
  if (*checked == ProtoSharedMemoryIdent::kZizudDataMemoryInfo) {
    auto zizud = std::dynamic_pointer_cast<trait_render_generic_parameter_zizud::TraitRenderGenericParameterZizud>(state);
    if (!zizud) co_return located_error("the page state has no Zizud side");
    auto engine = co_await zizud->get_zizud_engine_pointer();
    if (!engine) co_return std::unexpected(std::move(engine.error()));
    info.set_engine_pointer_zizud(*engine);
    co_return info;
  }
  auto tencent = std::dynamic_pointer_cast<trait_render_generic_parameter_tencent::TraitRenderGenericParameterTencent>(state);
  if (!tencent) co_return located_error("the page state has no Tencent side");
  auto engine = co_await tencent->get_tencent_engine_pointer();
  if (!engine) co_return std::unexpected(std::move(engine.error()));
  info.set_engine_pointer_tencent(*engine);
  co_return info;
}

}  // namespace

asio::awaitable<CrateVoid> AutonomyRenderLogic::shared_u_face_only_init_render_logic() const {
  auto page = face_u_side(m_state);
  if (!page) co_return std::unexpected(std::move(page.error()));
  ToFaceNative14FaceNativeManagerAllocRequest alloc;
  // Calling the mutable accessors is enough to mark these sub-messages as present, although no
  // field in them is written.
  alloc.mutable_open_field_version()->mutable_face_u_field_data();
  auto allocated = co_await send_face_u(*m_state, std::move(alloc));
  if (!allocated) co_return std::unexpected(std::move(allocated.error()));
  // Stored before the version is asked for, so a failed version request returns an error but
  // leaves the manager pointer in the page state for the render step.
  auto stored = co_await (*page)->set_face_u_engine_pointer(allocated->face_manager_pointer());
  if (!stored) co_return std::unexpected(std::move(stored.error()));
  ToFaceNative10GetVersionRequest version;
  version.set_face_manager_pointer(allocated->face_manager_pointer());
  auto answered = co_await send_face_u(*m_state, std::move(version));
  if (!answered) co_return std::unexpected(std::move(answered.error()));
  NIMBO_LOG_INFO("u face version: {}", answered->version_string());
  co_return CrateVoid{};
}

asio::awaitable<CrateVoid> AutonomyRenderLogic::shared_u_face_render_logic(ProtoSharedMemoryIdent stream, std::uint8_t white_pixel_bound) const {
  auto page = face_u_side(m_state);
  if (!page) co_return std::unexpected(std::move(page.error()));
  auto manager = co_await (*page)->get_face_u_engine_pointer();
  if (!manager) co_return std::unexpected(std::move(manager.error()));
  auto info = co_await engine_of(m_state, stream);
  if (!info) co_return std::unexpected(std::move(info.error()));
  // The byte is used as a flag, not as a bound: 0 gives false, and 1 or 200 both give true.
  info->set_white_pixel_bound(white_pixel_bound != 0);
  ToFaceNative17EnableFaceAbilityRequest enable;
  // The manager pointer comes from the page state and the engine pointer from the stream's own
  // side; the request carries both.
  enable.set_face_manager_pointer(*manager);
  *enable.mutable_enabled_engine_pointer_info() = std::move(*info);
  auto enabled = co_await send_face_u(*m_state, std::move(enable));
  if (!enabled) co_return std::unexpected(std::move(enabled.error()));
  co_return CrateVoid{};
}

}  // namespace autonomy_render_logic

}  // namespace nimbo_shared_gibbon::nimbo_gibbon_both::nimbo_autonomy_render
