#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "nimbo_shared_gibbon/nimbo_gibbon_both/nimbo_autonomy_render/trait_render_generic_parameter.hpp"

namespace nimbo_shared_gibbon::nimbo_gibbon_both::nimbo_autonomy_render::trait_render_generic_parameter_tencent {

namespace asio = boost::asio;
using trait_render_generic_parameter::CrateResult;
using trait_render_generic_parameter::CrateVoid;
using trait_render_generic_parameter::ProtoSharedMemoryIdent;
using trait_render_generic_parameter::ReaderAllocResult;
using trait_render_generic_parameter::TraitRenderGenericParameter;

// The application id used when NIMBO_TENCENT_APP_ID is not set.
inline constexpr std::uint32_t kDefaultTencentApplicationId = 1400000000;

// The Tencent side of the page state and its workflows.
class TraitRenderGenericParameterTencent : public virtual TraitRenderGenericParameter {
 public:
  [[nodiscard]] virtual std::shared_ptr<TraitRenderGenericParameterTencent> clone_arc_tencent() const = 0;
  virtual asio::awaitable<CrateResult<std::uint64_t>> get_tencent_engine_pointer() const = 0;
  virtual asio::awaitable<CrateVoid> set_tencent_engine_pointer(std::uint64_t engine) const = 0;

  // The setting NIMBO_TENCENT_APP_ID (a decimal number), else the default; read once.
  [[nodiscard]] static std::uint32_t tencent_get_application_id();
  // "t-nimbo-room-" and a time stamp with a random suffix, one per process.
  [[nodiscard]] static std::string tencent_get_current_room_id();
  asio::awaitable<CrateVoid> tencent_join_room(std::uint32_t instance_index, std::string user_id) const;
  asio::awaitable<CrateVoid> start_tencent_subscribe_user_stream(std::string user_id, std::uint32_t instance_index) const;
  asio::awaitable<CrateVoid> stop_tencent_subscribe_user_stream(std::string user_id, std::uint32_t instance_index) const;
  asio::awaitable<CrateResult<ReaderAllocResult>> create_tencent_writer_and_reader(ProtoSharedMemoryIdent ident) const;
  asio::awaitable<CrateVoid> remove_tencent_reader_and_writer_request(ProtoSharedMemoryIdent ident) const;
};

}  // namespace nimbo_shared_gibbon::nimbo_gibbon_both::nimbo_autonomy_render::trait_render_generic_parameter_tencent
