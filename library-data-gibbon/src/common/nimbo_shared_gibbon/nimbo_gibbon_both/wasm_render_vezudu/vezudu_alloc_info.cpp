/*
 * Derives page element ids from a shared memory ident. The kind part of the ident's JSON, made
 * valid as a file name, is the ordinary id; a hash of that same JSON is appended to form a second
 * id for when the first is taken. Both start from the same text, so an ident gives the same ids
 * each time.
 */
#include "nimbo_shared_gibbon/nimbo_gibbon_both/wasm_render_vezudu/vezudu_alloc_info.hpp"

#include <optional>

#include <fmt/format.h>

#include "crossed_shared_zoviviroz/crossed_system_trait/trait_base_string.hpp"
#include "crossed_shared_zoviviroz/crossed_system_trait/trait_option_result.hpp"
#include "crossed_shared_zoviviroz/crossed_system_trait/trait_serde_json_extend.hpp"
#include "crossed_shared_zoviviroz/crossed_error_system/crate_error.hpp"
#include "nimbo_shared_gibbon/nimbo_gibbon_both/nimbo_autonomy_room/shared_trait/trait_proto_schema_json.hpp"

namespace nimbo_shared_gibbon::nimbo_gibbon_both::wasm_render_vezudu::vezudu_alloc_info {

using crossed_shared_zoviviroz::crossed_system_trait::TraitBaseString;
using crossed_shared_zoviviroz::crossed_system_trait::TraitSerdeJsonExtend;
using crossed_shared_zoviviroz::crossed_system_trait::value_unwrap_position;
using nimbo_autonomy_room::shared_trait::trait_proto_schema_json::proto_schema_json;

// Doubled braces in the format print as single ones.
std::string VezuduAllocInfo::debug_string() const {
  return fmt::format(
      "VezuduAllocInfo {{ m_div_id: \"{}\", m_vezudu_arg: \"{}\", m_reader_necessary_info: \"{}\", m_micro_sec: {} }}",
      m_div_id, m_vezudu_arg, m_reader_necessary_info, m_micro_sec);
}

namespace {

CrateResult<std::string> kind_json(const ProtoSharedMemoryIdent& ident) {
  std::optional<nlohmann::ordered_json> kind;
  // Kept in a named local because member below is a reference into it.
  const auto whole = proto_schema_json(ident);
  // A null kind leaves the optional unset, which the unwrap turns into an error, so no id is ever
  // made from an ident without a kind.
  if (const auto& member = whole["shared_memory_type"]; !member.is_null()) kind = member;
  auto value = value_unwrap_position(std::move(kind), [] { return crate_zoviviroz::private_export::location_text(); });
  if (!value) return std::unexpected(std::move(value.error()));
  return TraitSerdeJsonExtend::json_string(*value);
}

}  // namespace

CrateResult<std::string> element_id_of(const ProtoSharedMemoryIdent& ident) {
  auto json = kind_json(ident);
  if (!json) return std::unexpected(std::move(json.error()));
  return TraitBaseString::s_2_valid_file_name(*json);
}

CrateResult<std::string> distinct_suffix_of(const ProtoSharedMemoryIdent& ident) {
  auto json = kind_json(ident);
  if (!json) return std::unexpected(std::move(json.error()));
  // FNV-1a over the exact text: stable across processes and builds.
  std::uint32_t hash = 2166136261u;
  // Unsigned arithmetic wraps at 32 bits, as FNV-1a requires, and unsigned char keeps bytes above
  // 127 from being sign-extended. The one-letter text a would give e40c292c.
  for (const unsigned char byte : *json) hash = (hash ^ byte) * 16777619u;
  // Padded to eight digits, so the suffix has a fixed length of nine characters.
  return fmt::format("-{:08x}", hash);
}

CrateResult<std::string> distinct_element_id_of(const ProtoSharedMemoryIdent& ident) {
  auto id = element_id_of(ident);
  if (!id) return id;
  auto suffix = distinct_suffix_of(ident);
  if (!suffix) return suffix;
  // The hash covers the JSON before its conversion to a file name, so idents whose converted names
  // coincide can still get different ids here.
  return *id + *suffix;
}

}  // namespace nimbo_shared_gibbon::nimbo_gibbon_both::wasm_render_vezudu::vezudu_alloc_info
