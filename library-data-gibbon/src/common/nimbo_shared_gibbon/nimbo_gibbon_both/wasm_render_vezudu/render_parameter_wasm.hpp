/*
 * Declares one state object that serves the Zizud, Tencent and two face interfaces at once, so
 * code written against one of them works on the same cells as the others. Setters are const
 * because they change what the shared pointers lead to and not the pointers, which makes a change
 * visible through each copy. An insert loads the host's alloc function and reads the service
 * response, so both have to be in place before the first reader is inserted.
 */
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

#include "nimbo_shared_gibbon/nimbo_gibbon_both/nimbo_autonomy_render/trait_render_generic_parameter_face.hpp"
#include "nimbo_shared_gibbon/nimbo_gibbon_both/nimbo_autonomy_render/trait_render_generic_parameter_tencent.hpp"
#include "nimbo_shared_gibbon/nimbo_gibbon_both/nimbo_autonomy_render/trait_render_generic_parameter_zizud.hpp"
#include "nimbo_shared_gibbon/nimbo_gibbon_both/nimbo_autonomy_room/autonomy_manager_wasm/autonomy_wasm_closure.hpp"
#include "nimbo_shared_gibbon/nimbo_gibbon_both/wasm_render_vezudu/render_vezudu_node.hpp"

namespace nimbo_shared_gibbon::nimbo_gibbon_both::wasm_render_vezudu::render_parameter_wasm {

namespace asio = boost::asio;
namespace generic = nimbo_autonomy_render::trait_render_generic_parameter;
namespace zizud = nimbo_autonomy_render::trait_render_generic_parameter_zizud;
namespace tencent = nimbo_autonomy_render::trait_render_generic_parameter_tencent;
namespace face = nimbo_autonomy_render::trait_render_generic_parameter_face;
using crossed_shared_zoviviroz::crossed_system_run_time::AsyncRwLock;
using generic::BusinessClientBetweenThem;
using generic::CrateResult;
using generic::CrateVoid;
using generic::ProtoSharedMemoryIdent;
using generic::RenderReaderNecessaryInfo;
using generic::ServiceParameterResponse;
using nimbo_autonomy_room::autonomy_manager_wasm::AutonomyWasmClosureMapBeautyFaceShape;
using nimbo_autonomy_room::autonomy_manager_wasm::AutonomyWasmClosureVezuduNodeAlloc;
using nimbo_autonomy_room::autonomy_manager_wasm::AutonomyWasmClosureVezuduNodeRemove;
using render_vezudu_node::RenderVezuduNode;

// The render page's state: ten shared pointers (and the page's rotation tasks); copies share
// every value, lock, element, cell and cache.
class RenderParameterWasm : public zizud::TraitRenderGenericParameterZizud,
                            public tencent::TraitRenderGenericParameterTencent,
                            public face::TraitRenderGenericParameterFaceU,
                            public face::TraitRenderGenericParameterFaceB {
 public:
  using EngineCell = AsyncRwLock<std::optional<std::uint64_t>>;
  // Can be moved but not copied, because the node is move-only.
  struct ReaderEntry {
    ProtoSharedMemoryIdent ident;
    // Owns the page element: erasing or destroying the entry removes it from the page, so an entry
    // must not be dropped while its element should stay visible.
    RenderVezuduNode node;
  };
  using ReaderMap = AsyncRwLock<std::unordered_map<std::string, ReaderEntry>>;
  using ResponseCell = AsyncRwLock<std::optional<ServiceParameterResponse>>;

  // Engine pointers and the service response have to be set afterwards; their getters fail until
  // then.
  RenderParameterWasm();
  // Public because copy() builds the new handle through make_shared, which needs to reach it.
  RenderParameterWasm(const RenderParameterWasm&) = default;
  // With assignment deleted, a handle stays bound to the cells it was built with and can't be
  // switched to another page's state.
  RenderParameterWasm& operator=(const RenderParameterWasm&) = delete;
  ~RenderParameterWasm() override = default;
  // Returns by value, so a derived object comes back as a plain RenderParameterWasm; copy() is the
  // form that can keep the derived type.
  [[nodiscard]] RenderParameterWasm clone() const { return *this; }

  asio::awaitable<CrateResult<BusinessClientBetweenThem>> get_web_socket_business_client() const override;

  [[nodiscard]] std::shared_ptr<generic::TraitRenderGenericParameter> clone_arc_basic() const override;
  asio::awaitable<CrateResult<ServiceParameterResponse>> get_service_response() const override;
  asio::awaitable<CrateVoid> set_service_response(ServiceParameterResponse response) const override;
  // Inserting an ident that is already stored replaces its element.
  asio::awaitable<CrateVoid> insert_video_memory_reader_name(RenderReaderNecessaryInfo info) const override;
  // Takes the ident by reference, so the caller must keep it alive until the returned awaitable
  // has been awaited.
  asio::awaitable<CrateVoid> remove_video_memory_reader_name(const ProtoSharedMemoryIdent& ident) const override;
  asio::awaitable<CrateResult<bool>> has_video_memory_reader(const ProtoSharedMemoryIdent& ident) const override;
  asio::awaitable<CrateResult<bool>> element_id_taken(const ProtoSharedMemoryIdent& ident) const override;

  [[nodiscard]] std::shared_ptr<zizud::TraitRenderGenericParameterZizud> clone_arc_zizud() const override;
  asio::awaitable<CrateResult<std::uint64_t>> get_zizud_engine_pointer() const override;
  asio::awaitable<CrateVoid> set_zizud_engine_pointer(std::uint64_t engine) const override;
  [[nodiscard]] std::shared_ptr<zizud::ZizudUserIdCell> cell_zizud_device_user_id() const override;
  [[nodiscard]] std::shared_ptr<zizud::CameraRotationTasks> camera_rotation_tasks() const override;

  [[nodiscard]] std::shared_ptr<tencent::TraitRenderGenericParameterTencent> clone_arc_tencent() const override;
  asio::awaitable<CrateResult<std::uint64_t>> get_tencent_engine_pointer() const override;
  asio::awaitable<CrateVoid> set_tencent_engine_pointer(std::uint64_t engine) const override;

  asio::awaitable<CrateResult<std::uint64_t>> get_face_u_engine_pointer() const override;
  asio::awaitable<CrateVoid> set_face_u_engine_pointer(std::uint64_t engine) const override;
  asio::awaitable<CrateResult<std::uint64_t>> get_face_b_engine_pointer() const override;
  asio::awaitable<CrateVoid> set_face_b_engine_pointer(std::uint64_t engine) const override;
  asio::awaitable<CrateResult<face::BeautyValueMap>> get_face_b_beauty_value_map() const override;

  // The cells the page host fills through their closure_pointer.
  [[nodiscard]] const std::shared_ptr<AutonomyWasmClosureVezuduNodeAlloc>& closure_vezudu_node_alloc() const {
    return m_closure_vezudu_node_alloc;
  }
  [[nodiscard]] const std::shared_ptr<AutonomyWasmClosureVezuduNodeRemove>& closure_vezudu_node_remove() const {
    return m_closure_vezudu_node_remove;
  }
  [[nodiscard]] const std::shared_ptr<AutonomyWasmClosureMapBeautyFaceShape>& closure_map_beauty_face_shape() const {
    return m_closure_map_beauty_face_shape;
  }
  // The element ids of the stored nodes, for the host's and tests' checks.
  asio::awaitable<CrateResult<std::vector<std::string>>> element_ids() const;

 protected:
  // A new handle to a copy; a derived state (a test's) keeps its own type.
  [[nodiscard]] virtual std::shared_ptr<RenderParameterWasm> copy() const;

 private:
  // The engine values are plain numbers to this class: it stores and returns them but never
  // dereferences or frees them.
  std::shared_ptr<EngineCell> m_zizud_engine_pointer;
  std::shared_ptr<EngineCell> m_tencent_engine_pointer;
  std::shared_ptr<EngineCell> m_face_u_engine_pointer;
  std::shared_ptr<EngineCell> m_face_b_engine_pointer;
  // Keyed by ident, not by element id. Host alloc and remove functions run while an insert or
  // removal holds the write lock, so they must not wait for this lock. When the last copy of the
  // state goes, the map goes too and its nodes remove their elements.
  std::shared_ptr<ReaderMap> m_video_memory_reader_map;
  // Read both for the business client's port and for the directory settings passed to a new
  // element.
  std::shared_ptr<ResponseCell> m_service_response;
  std::shared_ptr<AutonomyWasmClosureVezuduNodeAlloc> m_closure_vezudu_node_alloc;
  // Each node keeps its own share of this cell, so an element can still be removed when this
  // member is destroyed before the map.
  std::shared_ptr<AutonomyWasmClosureVezuduNodeRemove> m_closure_vezudu_node_remove;
  std::shared_ptr<AutonomyWasmClosureMapBeautyFaceShape> m_closure_map_beauty_face_shape;
  std::shared_ptr<zizud::ZizudUserIdCell> m_zizud_device_user_id_cell;
  // Created once per original state and shared by copies, so tasks started through one handle can
  // be found through another.
  std::shared_ptr<zizud::CameraRotationTasks> m_camera_rotation_tasks;
};

}  // namespace nimbo_shared_gibbon::nimbo_gibbon_both::wasm_render_vezudu::render_parameter_wasm
