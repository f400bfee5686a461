#pragma once

#include <memory>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "nimbo_shared_gibbon/nimbo_gibbon_both/nimbo_autonomy_render/trait_render_generic_parameter.hpp"

namespace nimbo_shared_gibbon::nimbo_gibbon_both::nimbo_autonomy_render::autonomy_render_logic {

namespace asio = boost::asio;
using crossed_shared_zoviviroz::crossed_error_system::CrateVoid;
using trait_render_generic_parameter::TraitWebSocketBusinessClient;

// The render page's logic handle: one shared pointer to the page state; copies share it.
class AutonomyRenderLogic {
 public:
  explicit AutonomyRenderLogic(std::shared_ptr<TraitWebSocketBusinessClient> state) : m_state(std::move(state)) {}

  [[nodiscard]] AutonomyRenderLogic clone() const { return *this; }
  [[nodiscard]] const std::shared_ptr<TraitWebSocketBusinessClient>& state() const { return m_state; }

  // Registers the page's receivers of the Zizud and Tencent engine events, and the delivery of
  // the answers to the page's own requests, on the page's hub client (autonomy_render_logic_response).
  [[nodiscard]] asio::awaitable<CrateVoid> register_native_render_received_closure() const;

 private:
  std::shared_ptr<TraitWebSocketBusinessClient> m_state;
};

}  // namespace nimbo_shared_gibbon::nimbo_gibbon_both::nimbo_autonomy_render::autonomy_render_logic
