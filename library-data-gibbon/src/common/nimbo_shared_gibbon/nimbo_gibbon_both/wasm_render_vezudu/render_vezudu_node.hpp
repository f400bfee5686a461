#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "nimbo_shared_gibbon/nimbo_gibbon_both/nimbo_autonomy_render/trait_render_generic_parameter.hpp"
#include "nimbo_shared_gibbon/nimbo_gibbon_both/nimbo_autonomy_room/autonomy_manager_wasm/autonomy_wasm_closure.hpp"

namespace nimbo_shared_gibbon::nimbo_gibbon_both::wasm_render_vezudu::render_vezudu_node {

namespace asio = boost::asio;
using nimbo_autonomy_render::trait_render_generic_parameter::CrateResult;
using nimbo_autonomy_render::trait_render_generic_parameter::RenderReaderNecessaryInfo;
using nimbo_autonomy_render::trait_render_generic_parameter::TraitRenderGenericParameter;
using nimbo_autonomy_room::autonomy_manager_wasm::AutonomyWasmClosureVezuduNodeAlloc;
using nimbo_autonomy_room::autonomy_manager_wasm::AutonomyWasmClosureVezuduNodeRemove;
using nimbo_autonomy_room::autonomy_manager_wasm::VezuduAllocInfo;

class RenderVezuduNode;

// An element ready to be made: its arguments built and the host's alloc function loaded, so that
// only the host's own answer can still fail.
class PreparedVezuduNode {
 public:
  // Asks the host to create the element under `div_id`; the one host call of the making.
  CrateResult<RenderVezuduNode> allocate(std::string div_id) &&;

 private:
  friend class RenderVezuduNode;
  using AllocFunction = std::function<CrateResult<std::int32_t>(VezuduAllocInfo)>;
  PreparedVezuduNode(VezuduAllocInfo info, const AllocFunction* alloc, std::shared_ptr<AutonomyWasmClosureVezuduNodeRemove> remove)
      : m_info(std::move(info)), m_alloc(alloc), m_remove(std::move(remove)) {}

  VezuduAllocInfo m_info;
  const AllocFunction* m_alloc;
  std::shared_ptr<AutonomyWasmClosureVezuduNodeRemove> m_remove;
};

// One Vezudu element of the page: made through the host's alloc function, removed through its
// remove function when the node goes. Move-only; a moved-from node removes nothing.
class RenderVezuduNode {
 public:
  RenderVezuduNode(const RenderVezuduNode&) = delete;
  RenderVezuduNode& operator=(const RenderVezuduNode&) = delete;
  RenderVezuduNode(RenderVezuduNode&& other) noexcept;
  RenderVezuduNode& operator=(RenderVezuduNode&& other) noexcept;
  ~RenderVezuduNode();

  // Everything that can fail before the host is asked: the service report, the two encoded
  // arguments and the host's alloc function. No host call.
  static asio::awaitable<CrateResult<PreparedVezuduNode>> prepare(
      std::shared_ptr<TraitRenderGenericParameter> parameter, RenderReaderNecessaryInfo info,
      std::shared_ptr<AutonomyWasmClosureVezuduNodeAlloc> alloc, std::shared_ptr<AutonomyWasmClosureVezuduNodeRemove> remove);

  // prepare, then the host creates the element under `div_id`.
  static asio::awaitable<CrateResult<RenderVezuduNode>> from_reader_necessary_info(
      std::shared_ptr<TraitRenderGenericParameter> parameter, RenderReaderNecessaryInfo info,
      std::shared_ptr<AutonomyWasmClosureVezuduNodeAlloc> alloc, std::shared_ptr<AutonomyWasmClosureVezuduNodeRemove> remove,
      std::string div_id);

  [[nodiscard]] const std::string& div_id() const { return m_div_id; }

 private:
  friend class PreparedVezuduNode;
  RenderVezuduNode(std::string div_id, std::shared_ptr<AutonomyWasmClosureVezuduNodeRemove> remove)
      : m_div_id(std::move(div_id)), m_remove(std::move(remove)) {}
  void remove_element() noexcept;

  std::string m_div_id;
  std::shared_ptr<AutonomyWasmClosureVezuduNodeRemove> m_remove;
};

}  // namespace nimbo_shared_gibbon::nimbo_gibbon_both::wasm_render_vezudu::render_vezudu_node
