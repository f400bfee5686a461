#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>

#include "nimbo_shared_gibbon/nimbo_gibbon_both/nimbo_autonomy_render/trait_render_generic_parameter.hpp"

namespace nimbo_shared_gibbon::nimbo_gibbon_both::nimbo_autonomy_render::trait_render_generic_parameter_face {

namespace asio = boost::asio;
using trait_render_generic_parameter::CrateResult;
using trait_render_generic_parameter::CrateVoid;

// Item name to intensity, as the page host gives the beauty and face-shape values.
using BeautyValueMap = std::unordered_map<std::string, double>;

class TraitRenderGenericParameterFaceU {
 public:
  virtual ~TraitRenderGenericParameterFaceU() = default;
  virtual asio::awaitable<CrateResult<std::uint64_t>> get_face_u_engine_pointer() const = 0;
  virtual asio::awaitable<CrateVoid> set_face_u_engine_pointer(std::uint64_t engine) const = 0;
};

class TraitRenderGenericParameterFaceB {
 public:
  virtual ~TraitRenderGenericParameterFaceB() = default;
  virtual asio::awaitable<CrateResult<std::uint64_t>> get_face_b_engine_pointer() const = 0;
  virtual asio::awaitable<CrateVoid> set_face_b_engine_pointer(std::uint64_t engine) const = 0;
  virtual asio::awaitable<CrateResult<BeautyValueMap>> get_face_b_beauty_value_map() const = 0;
};

// The host's beauty text read as {name: number}, else as {name: "number"}; see the state.
CrateResult<BeautyValueMap> read_beauty_value_map(const std::string& text);

}  // namespace nimbo_shared_gibbon::nimbo_gibbon_both::nimbo_autonomy_render::trait_render_generic_parameter_face
