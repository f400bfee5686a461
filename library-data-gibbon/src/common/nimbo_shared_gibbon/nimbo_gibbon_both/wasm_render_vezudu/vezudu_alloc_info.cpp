#include "nimbo_shared_gibbon/nimbo_gibbon_both/wasm_render_vezudu/vezudu_alloc_info.hpp"

#include <fmt/format.h>

namespace nimbo_shared_gibbon::nimbo_gibbon_both::wasm_render_vezudu::vezudu_alloc_info {

std::string VezuduAllocInfo::debug_string() const {
  return fmt::format(
      "VezuduAllocInfo {{ m_div_id: \"{}\", m_vezudu_arg: \"{}\", m_reader_necessary_info: \"{}\", m_micro_sec: {} }}",
      m_div_id, m_vezudu_arg, m_reader_necessary_info, m_micro_sec);
}

}  // namespace nimbo_shared_gibbon::nimbo_gibbon_both::wasm_render_vezudu::vezudu_alloc_info
