#pragma once

#include <cstdint>
#include <memory>

#include <boost/asio/awaitable.hpp>

#include "nimbo_shared_frog/nimbo_frog_native/native_web_socket/web_socket_collector/business_client_between_them.hpp"

namespace nimbo_shared_gibbon::nimbo_gibbon_both::nimbo_autonomy_render::trait_render_generic_parameter {

namespace asio = boost::asio;
using crossed_shared_zoviviroz::crossed_error_system::CrateResult;
using nimbo_shared_frog::nimbo_frog_native::native_web_socket::web_socket_collector::BusinessClientBetweenThem;

// What the page's messaging reads of the page state: the page's business client, made from the
// stored service report.
class TraitWebSocketBusinessClient {
 public:
  virtual ~TraitWebSocketBusinessClient() = default;
  virtual asio::awaitable<CrateResult<BusinessClientBetweenThem>> get_web_socket_business_client() const = 0;
};

// The Zizud side of the page state as the camera rotation task reads it.
class TraitRenderGenericParameterZizud : public virtual TraitWebSocketBusinessClient {
 public:
  // The engine pointer the page stored, or the empty-value error.
  virtual asio::awaitable<CrateResult<std::uint64_t>> get_zizud_engine_pointer() const = 0;
  virtual std::shared_ptr<TraitRenderGenericParameterZizud> clone_arc_zizud() const = 0;
};

}  // namespace nimbo_shared_gibbon::nimbo_gibbon_both::nimbo_autonomy_render::trait_render_generic_parameter
