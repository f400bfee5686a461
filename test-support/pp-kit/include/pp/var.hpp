#pragma once

#include <cstdint>

#include "pp/pp_c.hpp"

namespace pp {

// A value posted to the page; 32-bit integers only.
class Var {
 public:
  Var() = default;
  explicit Var(std::int32_t value) : m_var{PP_VARTYPE_INT32, value} {}
  [[nodiscard]] bool is_int() const { return m_var.type == PP_VARTYPE_INT32; }
  [[nodiscard]] std::int32_t AsInt() const { return m_var.value; }
  [[nodiscard]] const PP_Var& pp_var() const { return m_var; }

 private:
  PP_Var m_var{PP_VARTYPE_UNDEFINED, 0};
};

}  // namespace pp
