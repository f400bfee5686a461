/*
 * Turns change-node protobuf messages into the texts and records an engine call needs, and builds
 * default records for the node kinds. The flow narrows step by step: a switch on a message's oneof
 * picks a config, path_tag joins the path from its path record with the key from its child, and
 * chosen_value_text reads that key by reflection. An unset oneof ends the flow as an error value
 * that names the type and the place. No state is kept between calls, and the inputs are read
 * through const references, so results are independent copies.
 */
#include "nimbo_shared_frog/nimbo_frog_both/change_node_path/change_node_path.hpp"

#include <optional>
#include <source_location>
#include <string_view>

#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>

#include "crossed_shared_zoviviroz/crossed_system_trait/trait_option_result.hpp"

namespace nimbo_shared_frog::nimbo_frog_both::change_node_path {
namespace {

using crossed_shared_zoviviroz::crossed_error_system::CrateError;
using google::protobuf::FieldDescriptor;
using google::protobuf::Message;

// The failure of an empty oneof of the named type: the failing function's location and, for
// some, a text.
std::unexpected<CrateError> empty_oneof_of(const std::string& type_name, std::string_view text,
                                           std::source_location where) {
  std::string position = crate_zoviviroz::private_export::location_text(where);
  // With a text the position reads like "<location>: node_value_config_either_data empty"; without
  // one it is the location alone, with no trailing colon.
  if (!text.empty()) position.append(": ").append(text);
  return std::unexpected(crossed_shared_zoviviroz::crossed_system_trait::option_empty_error(type_name, position));
}

// T appears in no parameter, so callers must name it. The default argument is evaluated at the
// call site, so the error points at the function that found the oneof empty; calling current() in
// the body would report this helper instead.
template <typename T>
std::unexpected<CrateError> empty_oneof(std::string_view text,
                                        std::source_location where = std::source_location::current()) {
  // The type is named as std::optional<T>, the same form the header passes for child messages, so
  // both kinds of failure name their type alike.
  return empty_oneof_of(crossed_shared_zoviviroz::crossed_system_trait::full_type_name<std::optional<T>>(), text, where);
}

// Record must be one of the add/remove records, whose path overload returns a plain string;
// NodeAddRemoveMessage would not compile here because its overload returns a CrateResult. Child
// must satisfy NodeValueChild.
template <typename Record, typename Child>
CrateResult<NodePathTag> path_tag(const Record& record, const Child& child) {
  // The path is not checked: a config without a path record yields that record's default path,
  // since protobuf getters return a default instance for an unset message. The child's empty oneof
  // is what makes this fail.
  std::string path = into_node_path_string(record);
  auto tag = into_node_tag_string(child);
  // Passed on unchanged, so the location stays the one recorded in chosen_value_text.
  if (!tag) return std::unexpected(std::move(tag.error()));
  return NodePathTag::from_path_tag(std::move(path), std::move(*tag));
}

// Sets every field of the record to its declared default, so that it is present when encoded.
void set_declared_defaults(Message& record) {
  const auto& reflection = *record.GetReflection();
  const auto& descriptor = *record.GetDescriptor();
  // Goes by declaration index, not field number. The setters below are for singular fields;
  // protobuf treats calling them on a repeated field as a fatal usage error.
  for (int index = 0; index < descriptor.field_count(); ++index) {
    const FieldDescriptor* field = descriptor.field(index);
    // CPPTYPE_STRING covers both string and bytes fields. Fields that are neither these nor bool
    // pass both tests untouched, so a record that gains another type needs a branch here.
    if (field->cpp_type() == FieldDescriptor::CPPTYPE_STRING) reflection.SetString(&record, field, field->default_value_string());
    if (field->cpp_type() == FieldDescriptor::CPPTYPE_BOOL) reflection.SetBool(&record, field, field->default_value_bool());
  }
}

// Takes the generated mutable accessor as a member pointer, which lets one body serve the
// different node kinds; Record is deduced from its return type.
template <typename Record>
std::vector<NodeAddRemoveMessage> default_message_vec(Record* (NodeAddRemoveMessage::*member)()) {
  NodeAddRemoveMessage message;
  // Calling the accessor already selects that member of the oneof, so the message counts as set
  // even if the record had no fields to fill.
  set_declared_defaults(*(message.*member)());
  return {std::move(message)};
}

}  // namespace

namespace change_node_detail {

// Every value record holds a key and then a display name, declared in that order.
CrateResult<std::string> chosen_value_text(const Message& child, ValueText wanted, const std::string& child_type,
                                           std::string_view empty_text) {
  const auto& reflection = *child.GetReflection();
  // Relies on the value oneof being the first one declared in the child message. The result is
  // null when no member is set, and that must be tested before GetMessage, which needs a field.
  const FieldDescriptor* chosen = reflection.GetOneofFieldDescriptor(child, child.GetDescriptor()->oneof_decl(0));
  if (chosen == nullptr) return empty_oneof_of(child_type, empty_text, std::source_location::current());
  const Message& record = reflection.GetMessage(child, chosen);
  // The index follows the order in the proto declaration: key reads field 0, display_name reads
  // field 1. Reordering these fields would swap the texts without any error, and both must be
  // strings for GetString.
  const int field_index = wanted == ValueText::key ? 0 : 1;
  return record.GetReflection()->GetString(record, record.GetDescriptor()->field(field_index));
}

}  // namespace change_node_detail

std::string into_node_path_string(const BackGroundAddRemove& record) { return record.model_path(); }

// The flag alone decides; an empty chosen path is returned as it is, without falling back to the
// other one.
std::string into_node_path_string(const BeautyFaceAddRemove& record) {
  return record.path_chosen_0() ? record.beauty_face_model_path_rand_0() : record.beauty_face_model_path_rand_1();
}

std::string into_node_path_string(const BeautyShapeAddRemove& record) { return record.beauty_shape_model_path(); }

std::string into_node_path_string(const BeautyPaletteColorAddRemove& record) {
  return record.beauty_palette_color_model_path();
}

std::string into_node_path_string(const BeautyPaletteLightAddRemove& record) {
  return record.beauty_palette_light_model_path();
}

std::string into_node_path_string(const BeautyPaletteContrastAddRemove& record) {
  return record.beauty_palette_contrast_model_path();
}

// Wraps the plain string of the matching overload as a success, so an empty path is still a valid
// result.
CrateResult<std::string> into_node_path_string(const NodeAddRemoveMessage& message) {
  switch (message.node_add_remove_either_data_case()) {
    case NodeAddRemoveMessage::kBackGroundDataAddRemove:
      return into_node_path_string(message.back_ground_data_add_remove());
    case NodeAddRemoveMessage::kBeautyFaceDataAddRemove:
      return into_node_path_string(message.beauty_face_data_add_remove());
    case NodeAddRemoveMessage::kBeautyShapeDataAddRemove:
      return into_node_path_string(message.beauty_shape_data_add_remove());
    case NodeAddRemoveMessage::kBeautyPaletteColorDataAddRemove:
      return into_node_path_string(message.beauty_palette_color_data_add_remove());
    case NodeAddRemoveMessage::kBeautyPaletteLightDataAddRemove:
      return into_node_path_string(message.beauty_palette_light_data_add_remove());
    case NodeAddRemoveMessage::kBeautyPaletteContrastDataAddRemove:
      return into_node_path_string(message.beauty_palette_contrast_data_add_remove());
    // Listed by name instead of a default label, so compilers that warn about unhandled
    // enumerators can point out a new node kind; without a case of its own it would end in the
    // failure below.
    case NodeAddRemoveMessage::NODE_ADD_REMOVE_EITHER_DATA_NOT_SET:
      break;
  }
  return empty_oneof<NodeAddRemoveMessage>("node_add_remove_either_data empty");
}

CrateResult<NodePathTag> into_node_path_tag_string(const BeautyFaceConfig& config) {
  return path_tag(config.node_beauty_face_path_data(), config.face_field_child_data());
}
CrateResult<NodePathTag> into_node_path_tag_string(const BeautyLiteShapeConfig& config) {
  return path_tag(config.node_beauty_shape_path_data(), config.shape_field_child_data());
}
CrateResult<NodePathTag> into_node_path_tag_string(const BeautyPaletteColorConfig& config) {
  return path_tag(config.node_beauty_palette_color_path_data(), config.palette_color_field_child_data());
}
CrateResult<NodePathTag> into_node_path_tag_string(const BeautyPaletteLightConfig& config) {
  return path_tag(config.node_beauty_palette_light_path_data(), config.palette_light_field_child_data());
}
CrateResult<NodePathTag> into_node_path_tag_string(const BeautyPaletteContrastConfig& config) {
  return path_tag(config.node_beauty_palette_contrast_path_data(), config.palette_contrast_field_child_data());
}

// Can fail at two levels: here when no config is set, or inside path_tag when the config's child
// has no value record. The text and location in the error tell them apart.
CrateResult<NodePathTag> into_node_path_tag_string(const NodeValueConfigChildMessage& message) {
  switch (message.node_value_config_either_data_case()) {
    case NodeValueConfigChildMessage::kBeautyFaceDataFieldConfig:
      return into_node_path_tag_string(message.beauty_face_data_field_config());
    case NodeValueConfigChildMessage::kBeautyShapeLiteDataFieldConfig:
      return into_node_path_tag_string(message.beauty_shape_lite_data_field_config());
    case NodeValueConfigChildMessage::kBeautyPaletteColorDataFieldConfig:
      return into_node_path_tag_string(message.beauty_palette_color_data_field_config());
    case NodeValueConfigChildMessage::kBeautyPaletteLightDataFieldConfig:
      return into_node_path_tag_string(message.beauty_palette_light_data_field_config());
    case NodeValueConfigChildMessage::kBeautyPaletteContrastDataFieldConfig:
      return into_node_path_tag_string(message.beauty_palette_contrast_data_field_config());
    case NodeValueConfigChildMessage::NODE_VALUE_CONFIG_EITHER_DATA_NOT_SET:
      break;
  }
  return empty_oneof<NodeValueConfigChildMessage>("node_value_config_either_data empty");
}

// Copies just the path record, under the matching member of the add/remove oneof. The value child
// is not looked at, so a config with an empty child succeeds here although
// into_node_path_tag_string fails for it. For a config that passes both, into_node_path_string of
// the result equals the tag's m_path, as both read the same record.
CrateResult<NodeAddRemoveMessage> into_node_add_remove_message(const NodeValueConfigChildMessage& message) {
  NodeAddRemoveMessage result;
  switch (message.node_value_config_either_data_case()) {
    case NodeValueConfigChildMessage::kBeautyFaceDataFieldConfig:
      *result.mutable_beauty_face_data_add_remove() = message.beauty_face_data_field_config().node_beauty_face_path_data();
      return result;
    case NodeValueConfigChildMessage::kBeautyShapeLiteDataFieldConfig:
      *result.mutable_beauty_shape_data_add_remove() =
          message.beauty_shape_lite_data_field_config().node_beauty_shape_path_data();
      return result;
    case NodeValueConfigChildMessage::kBeautyPaletteColorDataFieldConfig:
      *result.mutable_beauty_palette_color_data_add_remove() =
          message.beauty_palette_color_data_field_config().node_beauty_palette_color_path_data();
      return result;
    case NodeValueConfigChildMessage::kBeautyPaletteLightDataFieldConfig:
      *result.mutable_beauty_palette_light_data_add_remove() =
          message.beauty_palette_light_data_field_config().node_beauty_palette_light_path_data();
      return result;
    case NodeValueConfigChildMessage::kBeautyPaletteContrastDataFieldConfig:
      *result.mutable_beauty_palette_contrast_data_add_remove() =
          message.beauty_palette_contrast_data_field_config().node_beauty_palette_contrast_path_data();
      return result;
    case NodeValueConfigChildMessage::NODE_VALUE_CONFIG_EITHER_DATA_NOT_SET:
      break;
  }
  // Same text as in into_node_path_tag_string; the recorded location shows which of the two
  // failed.
  return empty_oneof<NodeValueConfigChildMessage>("node_value_config_either_data empty");
}

// The result holds one message with the background member set; value configs have no counterpart
// for this kind.
std::vector<NodeAddRemoveMessage> default_message_vec_virtual_ground() {
  return default_message_vec(&NodeAddRemoveMessage::mutable_back_ground_data_add_remove);
}
// Both candidate paths and the choosing flag get their declared defaults, so the flag's default
// decides which path into_node_path_string returns.
std::vector<NodeAddRemoveMessage> default_message_vec_beauty_face() {
  return default_message_vec(&NodeAddRemoveMessage::mutable_beauty_face_data_add_remove);
}
std::vector<NodeAddRemoveMessage> default_message_vec_beauty_shape() {
  return default_message_vec(&NodeAddRemoveMessage::mutable_beauty_shape_data_add_remove);
}
std::vector<NodeAddRemoveMessage> default_message_vec_beauty_palette_color() {
  return default_message_vec(&NodeAddRemoveMessage::mutable_beauty_palette_color_data_add_remove);
}
std::vector<NodeAddRemoveMessage> default_message_vec_beauty_palette_light() {
  return default_message_vec(&NodeAddRemoveMessage::mutable_beauty_palette_light_data_add_remove);
}
std::vector<NodeAddRemoveMessage> default_message_vec_beauty_palette_contrast() {
  return default_message_vec(&NodeAddRemoveMessage::mutable_beauty_palette_contrast_data_add_remove);
}

}  // namespace nimbo_shared_frog::nimbo_frog_both::change_node_path
