#pragma once

#include <concepts>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <google/protobuf/message.h>

#include "crossed_shared_zoviviroz/crossed_error_system/crate_error.hpp"
#include "crossed_shared_zoviviroz/crossed_system_trait/type_name.hpp"
#include "proto_google_nimbo/command/to_face_byte_native/to_face_byte_native_13_change_node.pb.h"

// The texts a face-effect engine is called with for the parts of a change-node request: the
// node path (relative to the engine's resource folder), the key of one value of a node, and the
// node that a value change belongs to. Pure functions; every text is one the request carries.
namespace nimbo_shared_frog::nimbo_frog_both::change_node_path {

using crossed_shared_zoviviroz::crossed_error_system::CrateResult;

using ChangeNodeRequest = command::to_face_byte_native::to_face_byte_native_13_change_node::ToFaceByteNative13ChangeNodeRequest;
using NodeAddRemoveMessage = ChangeNodeRequest::NodeAddRemoveMessage;
using BackGroundAddRemove = NodeAddRemoveMessage::BackGroundAddRemove;
using BeautyFaceAddRemove = NodeAddRemoveMessage::BeautyFaceAddRemove;
using BeautyShapeAddRemove = NodeAddRemoveMessage::BeautyShapeAddRemove;
using BeautyPaletteColorAddRemove = NodeAddRemoveMessage::BeautyPaletteColorAddRemove;
using BeautyPaletteLightAddRemove = NodeAddRemoveMessage::BeautyPaletteLightAddRemove;
using BeautyPaletteContrastAddRemove = NodeAddRemoveMessage::BeautyPaletteContrastAddRemove;
using NodeValueConfigMessage = ChangeNodeRequest::NodeValueConfigMessage;
using NodeValueConfigChildMessage = NodeValueConfigMessage::NodeValueConfigChildMessage;
using BeautyFaceConfig = NodeValueConfigMessage::BeautyFaceConfig;
using BeautyLiteShapeConfig = NodeValueConfigMessage::BeautyLiteShapeConfig;
using BeautyPaletteColorConfig = NodeValueConfigMessage::BeautyPaletteColorConfig;
using BeautyPaletteLightConfig = NodeValueConfigMessage::BeautyPaletteLightConfig;
using BeautyPaletteContrastConfig = NodeValueConfigMessage::BeautyPaletteContrastConfig;
using BeautyFaceChildMessage = BeautyFaceConfig::BeautyFaceChildMessage;
using BeautyShapeChildMessage = BeautyLiteShapeConfig::BeautyShapeChildMessage;
using BeautyPaletteColorChildMessage = BeautyPaletteColorConfig::BeautyPaletteColorChildMessage;
using BeautyPaletteLightChildMessage = BeautyPaletteLightConfig::BeautyPaletteLightChildMessage;
using BeautyPaletteContrastChildMessage = BeautyPaletteContrastConfig::BeautyPaletteContrastChildMessage;

// One value of one node: the node's path and the value's key.
struct NodePathTag {
  std::string m_path;
  std::string m_tag;

  static NodePathTag from_path_tag(std::string path, std::string tag) { return NodePathTag{std::move(path), std::move(tag)}; }
  friend bool operator==(const NodePathTag&, const NodePathTag&) = default;
};

// Node paths. A beauty-face node has two paths; path_chosen_0 picks the first.
std::string into_node_path_string(const BackGroundAddRemove& record);
std::string into_node_path_string(const BeautyFaceAddRemove& record);
std::string into_node_path_string(const BeautyShapeAddRemove& record);
std::string into_node_path_string(const BeautyPaletteColorAddRemove& record);
std::string into_node_path_string(const BeautyPaletteLightAddRemove& record);
std::string into_node_path_string(const BeautyPaletteContrastAddRemove& record);
// The path of the member that is set; no member set is a failure.
CrateResult<std::string> into_node_path_string(const NodeAddRemoveMessage& message);

// The child messages of the value configs: each chooses one value record, a key and a display name.
template <typename Child>
concept NodeValueChild =
    std::same_as<Child, BeautyFaceChildMessage> || std::same_as<Child, BeautyShapeChildMessage> ||
    std::same_as<Child, BeautyPaletteColorChildMessage> || std::same_as<Child, BeautyPaletteLightChildMessage> ||
    std::same_as<Child, BeautyPaletteContrastChildMessage>;

namespace change_node_detail {
enum class ValueText { key, display_name };
// The text of the record chosen in the child's oneof; an empty oneof fails naming the child's
// type and, for the beauty-face child, its oneof.
CrateResult<std::string> chosen_value_text(const google::protobuf::Message& child, ValueText wanted,
                                           const std::string& child_type, std::string_view empty_text);
}  // namespace change_node_detail

// The key (tag) and the display name of the value record set in a child message.
template <NodeValueChild Child>
CrateResult<std::string> into_node_tag_string(const Child& child) {
  return change_node_detail::chosen_value_text(
      child, change_node_detail::ValueText::key,
      crossed_shared_zoviviroz::crossed_system_trait::full_type_name<std::optional<Child>>(),
      std::same_as<Child, BeautyFaceChildMessage> ? "beauty_face_config_either_data empty" : "");
}
template <NodeValueChild Child>
CrateResult<std::string> into_node_chinese_string(const Child& child) {
  return change_node_detail::chosen_value_text(
      child, change_node_detail::ValueText::display_name,
      crossed_shared_zoviviroz::crossed_system_trait::full_type_name<std::optional<Child>>(),
      std::same_as<Child, BeautyFaceChildMessage> ? "beauty_face_config_either_data empty" : "");
}

// The node path and key of a value change.
CrateResult<NodePathTag> into_node_path_tag_string(const BeautyFaceConfig& config);
CrateResult<NodePathTag> into_node_path_tag_string(const BeautyLiteShapeConfig& config);
CrateResult<NodePathTag> into_node_path_tag_string(const BeautyPaletteColorConfig& config);
CrateResult<NodePathTag> into_node_path_tag_string(const BeautyPaletteLightConfig& config);
CrateResult<NodePathTag> into_node_path_tag_string(const BeautyPaletteContrastConfig& config);
CrateResult<NodePathTag> into_node_path_tag_string(const NodeValueConfigChildMessage& message);

// The add/remove record of the node a value belongs to.
CrateResult<NodeAddRemoveMessage> into_node_add_remove_message(const NodeValueConfigChildMessage& message);

// One record of each node kind, every field at its declared default.
std::vector<NodeAddRemoveMessage> default_message_vec_virtual_ground();
std::vector<NodeAddRemoveMessage> default_message_vec_beauty_face();
std::vector<NodeAddRemoveMessage> default_message_vec_beauty_shape();
std::vector<NodeAddRemoveMessage> default_message_vec_beauty_palette_color();
std::vector<NodeAddRemoveMessage> default_message_vec_beauty_palette_light();
std::vector<NodeAddRemoveMessage> default_message_vec_beauty_palette_contrast();

}  // namespace nimbo_shared_frog::nimbo_frog_both::change_node_path
