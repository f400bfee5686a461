#pragma once

#include <cstdint>
#include <string>

#include "crossed_shared_zoviviroz/crossed_error_system/crate_error.hpp"
#include "proto_google_nimbo/business/shared_memory_proto/shared_memory_ident.pb.h"

namespace nimbo_shared_gibbon::nimbo_gibbon_both::wasm_render_vezudu::vezudu_alloc_info {

using business::shared_memory_proto::shared_memory_ident::ProtoSharedMemoryIdent;
using crossed_shared_zoviviroz::crossed_error_system::CrateResult;

// The paint interval every element gets, in microseconds.
inline constexpr std::uint64_t kElementMicroSec = 66666;

// What one Vezudu element needs: its id and the painter's instance arguments "vezudu_arg",
// "reader_info" (both upper-case hexadecimal protobuf) and "micro_sec".
struct VezuduAllocInfo {
  std::string m_div_id;
  std::string m_vezudu_arg;
  std::string m_reader_necessary_info;
  std::uint64_t m_micro_sec = kElementMicroSec;

  [[nodiscard]] std::string debug_string() const;
};

// The element id of a stream: the file-name-safe compact JSON of the ident's kind; an ident
// without a kind is the empty-value error.
CrateResult<std::string> element_id_of(const ProtoSharedMemoryIdent& ident);

// The id given to the later of two idents whose ids would be equal: "-" and a short hash of the
// ident's exact JSON appended.
CrateResult<std::string> distinct_element_id_of(const ProtoSharedMemoryIdent& ident);

// "-" and the short hash of the ident's exact JSON that tells colliding idents apart.
CrateResult<std::string> distinct_suffix_of(const ProtoSharedMemoryIdent& ident);

}  // namespace nimbo_shared_gibbon::nimbo_gibbon_both::wasm_render_vezudu::vezudu_alloc_info
