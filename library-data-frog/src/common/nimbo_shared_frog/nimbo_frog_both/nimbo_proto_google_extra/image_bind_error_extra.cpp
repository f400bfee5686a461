/*
 * Maps an image error to the schema's enum value by position rather than by name. The declared
 * enum values are read from the protobuf descriptor and set beside the error type's own list; the
 * place of the error in that list then selects the enum value. Equal list lengths and equal
 * numbers at that place are both required, so a schema that drifts from the error type gives an
 * error result instead of a wrong value.
 */
#include "nimbo_shared_frog/nimbo_frog_both/nimbo_proto_google_extra/image_bind_error_extra.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <google/protobuf/descriptor.h>

#include "crossed_shared_zoviviroz/crossed_system_trait/trait_option_result.hpp"

namespace nimbo_shared_frog::nimbo_frog_both::nimbo_proto_google_extra {
namespace {

using crossed_shared_elephant::crossed_system_vision::BufferedImageError;
using crossed_shared_zoviviroz::crossed_error_system::CrateResult;
using crossed_shared_zoviviroz::crossed_error_system::located_error;
using crossed_shared_zoviviroz::crossed_system_trait::value_unwrap_position;
using command::to_face_native::to_face_native_16_change_bundle_item::
    ToFaceNative16ChangeBundleItemResponse_ToFaceNative16ChangeBundleItemResponseFailed_ImageBindError_descriptor;

// Builds the list text for the length error. Names A and B give "[A, B]" and no values give "[]";
// a text longer than its opening bracket shows that a separator is due.
template <typename T, typename Name>
std::string name_list(const std::vector<T>& values, Name&& name) {
  std::string text = "[";
  for (const auto& value : values) {
    if (text.size() > 1) text += ", ";
    text += name(value);
  }
  return text + "]";
}

}  // namespace

CrateResult<ImageBindError::Value> ImageBindError::from_image_error(BufferedImageError error) {
  const auto* bind_type =
      ToFaceNative16ChangeBundleItemResponse_ToFaceNative16ChangeBundleItemResponseFailed_ImageBindError_descriptor();
  std::vector<const google::protobuf::EnumValueDescriptor*> bind_values;
  // A descriptor lists values in declaration order, not by number, so reordering the schema's enum
  // changes which value a position selects.
  for (int index = 0; index < bind_type->value_count(); ++index) bind_values.push_back(bind_type->value(index));
  const auto image_values = BufferedImageError::default_enum_vec();
  if (bind_values.size() != image_values.size()) {
    return located_error(fmt::format(
        "enum vec size error: {}, {}", name_list(bind_values, [](const auto* value) { return value->name(); }),
        name_list(image_values, [](BufferedImageError value) { return std::string(value.name()); })));
  }
  const auto found = std::find(image_values.begin(), image_values.end(), error);
  // Stays empty when the error is not in the list, which the unwrap below turns into an error
  // result carrying its name.
  std::optional<std::size_t> position;
  if (found != image_values.end()) position = static_cast<std::size_t>(found - image_values.begin());
  auto index = value_unwrap_position(position, [&] {
    return fmt::format("{}: image error not found: {}", crate_zoviviroz::private_export::location_text(), error.name());
  });
  if (!index) return std::unexpected(std::move(index.error()));
  std::optional<const google::protobuf::EnumValueDescriptor*> bind;
  if (*index < bind_values.size()) bind = bind_values[*index];
  auto value = value_unwrap_position(bind, [&] {
    return fmt::format("{}: proto error not found index: {}", crate_zoviviroz::private_export::location_text(), *index);
  });
  if (!value) return std::unexpected(std::move(value.error()));
  // Sharing a position is not enough: a schema number 3 against an error code 4 fails with "i32
  // value different: 3, 4".
  if ((*value)->number() != error.code()) {
    return located_error(fmt::format("i32 value different: {}, {}", (*value)->number(), error.code()));
  }
  // The number comes from this enum's own descriptor, so the cast yields a declared value.
  return static_cast<Value>((*value)->number());
}

}  // namespace nimbo_shared_frog::nimbo_frog_both::nimbo_proto_google_extra
