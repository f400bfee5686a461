#pragma once

#include <cstdint>
#include <string>

namespace nimbo_shared_gibbon::nimbo_gibbon_both::wasm_render_vezudu::vezudu_alloc_info {

// What one Vezudu element needs: its id and the painter's instance arguments "vezudu_arg",
// "reader_info" (both upper-case hexadecimal protobuf) and "micro_sec".
struct VezuduAllocInfo {
  std::string m_div_id;
  std::string m_vezudu_arg;
  std::string m_reader_necessary_info;
  std::uint64_t m_micro_sec = 66666;

  [[nodiscard]] std::string debug_string() const;
};

}  // namespace nimbo_shared_gibbon::nimbo_gibbon_both::wasm_render_vezudu::vezudu_alloc_info
