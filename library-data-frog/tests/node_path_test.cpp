/*
 * Checks the conversion of node messages into paths, tags, display names and add/remove records.
 * The path tests feed default and altered records straight to the converters. The value tests take
 * their messages mainly from the table in value_rows: one sends them through tag_and_name, which
 * picks the converter for the child message, and another compares the path reached directly with
 * the path reached through the add/remove record. The failure tests turn a result into text and
 * match it against the pattern from empty_oneof, which includes the source file named in the
 * error.
 */
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "nimbo_shared_frog/nimbo_frog_both/change_node_path/change_node_path.hpp"

namespace {

using namespace nimbo_shared_frog::nimbo_frog_both::change_node_path;
using crossed_shared_zoviviroz::crossed_error_system::CrateError;

// This is a regular expression, not plain text: the dot is escaped and the line number is left
// open, so edits inside that source file do not break the tests, while moving or renaming it does.
const std::string node_path_location = R"(frog/src/common/nimbo_shared_frog/nimbo_frog_both/change_node_path/change_node_path\.cpp:\d+)";

template <typename T>
std::string error_text(const CrateResult<T>& result) {
  // A success yields a text that the pattern of empty_oneof cannot match, so an unexpected success
  // fails the check instead of reading an error that is not there.
  return result ? std::string("no error") : result.error().to_string();
}

// The error of an empty oneof of `type`: the location, then the text when there is one.
std::regex empty_oneof(const std::string& type, const std::string& text) {
  // Both arguments go into the pattern unescaped and must therefore hold no special regular
  // expression characters. With an empty text the pattern ends right after the line number, so an
  // error that carries more text is refused: an ending of "change_node_path.cpp:42" matches,
  // "change_node_path.cpp:42: more" does not.
  return std::regex(".*" + type + "> is empty at position: " + node_path_location + (text.empty() ? "" : ": " + text) + "$");
}

TEST(NodePath, DefaultRecordOfEveryKindGivesItsDeclaredPath) {
  struct Row {
    std::function<std::vector<NodeAddRemoveMessage>()> make;
    // Checked apart from the path, because a right path alone would not show that the record sits
    // in the right oneof member.
    NodeAddRemoveMessage::NodeAddRemoveEitherDataCase member;
    std::string path;
  };
  const std::vector<Row> rows = {
      {default_message_vec_virtual_ground, NodeAddRemoveMessage::kBackGroundDataAddRemove,
       "StickerResource.bundle/stickers/matting_bg"},
      {default_message_vec_beauty_face, NodeAddRemoveMessage::kBeautyFaceDataAddRemove,
       "ComposeMakeup.bundle/ComposeMakeup/beauty_Android_lite"},
      {default_message_vec_beauty_shape, NodeAddRemoveMessage::kBeautyShapeDataAddRemove,
       "ComposeMakeup.bundle/ComposeMakeup/reshape_lite"},
      {default_message_vec_beauty_palette_color, NodeAddRemoveMessage::kBeautyPaletteColorDataAddRemove,
       "ComposeMakeup.bundle/ComposeMakeup/palette/color"},
      {default_message_vec_beauty_palette_light, NodeAddRemoveMessage::kBeautyPaletteLightDataAddRemove,
       "ComposeMakeup.bundle/ComposeMakeup/palette/light"},
      {default_message_vec_beauty_palette_contrast, NodeAddRemoveMessage::kBeautyPaletteContrastDataAddRemove,
       "ComposeMakeup.bundle/ComposeMakeup/palette/contrast"},
  };
  for (const Row& row : rows) {
    const auto messages = row.make();
    // Calling front() on an empty vector is undefined, so a wrong size has to end the test here.
    ASSERT_EQ(messages.size(), 1u) << row.path;
    const NodeAddRemoveMessage& message = messages.front();
    EXPECT_EQ(message.node_add_remove_either_data_case(), row.member);
    // Every field is present, so the record is complete when encoded.
    EXPECT_TRUE(message.IsInitialized()) << message.InitializationErrorString();
    EXPECT_EQ(into_node_path_string(message).value(), row.path);
  }
  // The vector is a temporary; the copy made by const auto outlives it, where a reference would
  // dangle.
  const auto face = default_message_vec_beauty_face().front().beauty_face_data_add_remove();
  // The record carries both paths, and path_chosen_0 being true is why the table above expects the
  // Android one.
  EXPECT_EQ(face.beauty_face_model_path_rand_1(), "ComposeMakeup.bundle/ComposeMakeup/beauty_IOS_lite");
  EXPECT_TRUE(face.path_chosen_0());
}

TEST(NodePath, BeautyFacePathFollowsTheChoiceAndTextsPassUnchanged) {
  BeautyFaceAddRemove face;
  // No field is set here, so the choice and the path both come from defaults, which lead to the
  // Android path.
  EXPECT_EQ(into_node_path_string(face), "ComposeMakeup.bundle/ComposeMakeup/beauty_Android_lite");
  face.set_path_chosen_0(false);
  EXPECT_EQ(into_node_path_string(face), "ComposeMakeup.bundle/ComposeMakeup/beauty_IOS_lite");
  // Setting an empty text counts as set: the result is empty and does not fall back to the default
  // path.
  face.set_beauty_face_model_path_rand_1("");
  EXPECT_EQ(into_node_path_string(face), "");

  NodeAddRemoveMessage message;
  // Non-ASCII text and quotes would reveal escaping or re-encoding on the way.
  message.mutable_beauty_palette_light_data_add_remove()->set_beauty_palette_light_model_path("资源/light \"x\"");
  EXPECT_EQ(into_node_path_string(message).value(), "资源/light \"x\"");
  // Selecting another oneof member drops the light path, so the empty result comes from the
  // background record alone.
  message.mutable_back_ground_data_add_remove()->set_model_path("");
  EXPECT_EQ(into_node_path_string(message).value(), "");
}

TEST(NodePath, MessageWithoutMemberFails) {
  const auto path = into_node_path_string(NodeAddRemoveMessage{});
  // An unset member is an error, unlike a member whose path is empty, which gives an empty path.
  EXPECT_TRUE(std::regex_match(error_text(path), empty_oneof("NodeAddRemoveMessage", "node_add_remove_either_data empty")))
      << error_text(path);
}

// One row per value record: how to choose it, and what tag and display name it gives.
struct ValueRow {
  // A function rather than a finished message, so each test builds a fresh one.
  std::function<NodeValueConfigChildMessage()> make;
  std::string tag;
  std::string display_name;
};

// Calling the mutable_ accessors is enough to select a config and, inside it, a value record. No
// key or name is assigned, so the expected texts are the records' defaults. The first row, for
// example, selects the face config, then its child data, then the smooth record, and expects
// "smooth" and "平滑". A new value record needs a row here to be covered by the tests that loop over
// the table, and a new config also needs a case in tag_and_name.
std::vector<ValueRow> value_rows() {
  using Child = NodeValueConfigChildMessage;
  return {
      {[] { Child c; c.mutable_beauty_face_data_field_config()->mutable_face_field_child_data()->mutable_config_beauty_smooth_10_data(); return c; }, "smooth", "平滑"},
      {[] { Child c; c.mutable_beauty_face_data_field_config()->mutable_face_field_child_data()->mutable_config_beauty_whiten_11_data(); return c; }, "whiten", "白皙"},
      {[] { Child c; c.mutable_beauty_face_data_field_config()->mutable_face_field_child_data()->mutable_config_beauty_sharp_12_data(); return c; }, "sharp", "锐利"},
      {[] { Child c; c.mutable_beauty_face_data_field_config()->mutable_face_field_child_data()->mutable_config_beauty_clearing_13_data(); return c; }, "clear", "清晰"},
      {[] { Child c; c.mutable_beauty_shape_lite_data_field_config()->mutable_shape_field_child_data()->mutable_config_shape_lite_10_data(); return c; }, "Internal_Deform_Overall", "瘦脸"},
      {[] { Child c; c.mutable_beauty_shape_lite_data_field_config()->mutable_shape_field_child_data()->mutable_config_shape_lite_20_data(); return c; }, "Internal_Deform_Eye", "大眼"},
      {[] { Child c; c.mutable_beauty_palette_color_data_field_config()->mutable_palette_color_field_child_data()->mutable_config_palette_color_10_data(); return c; }, "Intensity_Temperature", "色温"},
      {[] { Child c; c.mutable_beauty_palette_color_data_field_config()->mutable_palette_color_field_child_data()->mutable_config_palette_color_11_data(); return c; }, "Intensity_Saturation", "饱和"},
      {[] { Child c; c.mutable_beauty_palette_light_data_field_config()->mutable_palette_light_field_child_data()->mutable_config_palette_light_10_data(); return c; }, "Intensity_Hue", "色相"},
      {[] { Child c; c.mutable_beauty_palette_light_data_field_config()->mutable_palette_light_field_child_data()->mutable_config_palette_light_11_data(); return c; }, "Intensity_Light", "亮度"},
      {[] { Child c; c.mutable_beauty_palette_contrast_data_field_config()->mutable_palette_contrast_field_child_data()->mutable_config_palette_contrast_10_data(); return c; }, "Intensity_Contrast", "对比"},
  };
}

using TextPair = std::pair<CrateResult<std::string>, CrateResult<std::string>>;

// Overload resolution on Child picks the converters, so a child message needs both overloads to be
// used here. The tag comes first in the pair, and each half can fail by itself.
template <typename Child>
TextPair texts_of(const Child& child) {
  return {into_node_tag_string(child), into_node_chinese_string(child)};
}

// The tag and display name through the child message of whichever config is set.
TextPair tag_and_name(const NodeValueConfigChildMessage& message) {
  // The near-identical cases cannot be merged: each child has its own type, and texts_of needs
  // that type at compile time.
  switch (message.node_value_config_either_data_case()) {
    case NodeValueConfigChildMessage::kBeautyFaceDataFieldConfig:
      return texts_of(message.beauty_face_data_field_config().face_field_child_data());
    case NodeValueConfigChildMessage::kBeautyShapeLiteDataFieldConfig:
      return texts_of(message.beauty_shape_lite_data_field_config().shape_field_child_data());
    case NodeValueConfigChildMessage::kBeautyPaletteColorDataFieldConfig:
      return texts_of(message.beauty_palette_color_data_field_config().palette_color_field_child_data());
    case NodeValueConfigChildMessage::kBeautyPaletteLightDataFieldConfig:
      return texts_of(message.beauty_palette_light_data_field_config().palette_light_field_child_data());
    case NodeValueConfigChildMessage::kBeautyPaletteContrastDataFieldConfig:
      return texts_of(message.beauty_palette_contrast_data_field_config().palette_contrast_field_child_data());
    // Reached when no config is set or when a config has no case here. Both halves carry an error,
    // which the test below turns into "failed".
    default:
      return {std::unexpected(CrateError::from_str("no config")), std::unexpected(CrateError::from_str("no config"))};
  }
}

TEST(NodeValue, EveryValueRecordGivesItsKeyAndDisplayName) {
  for (const ValueRow& row : value_rows()) {
    // The message is a temporary, but the pair owns its strings and errors, so both names stay
    // valid.
    const auto [tag, name] = tag_and_name(row.make());
    // value_or turns a failure into a text that differs from the expected ones, so the loop goes
    // on and reports the remaining rows as well.
    EXPECT_EQ(tag.value_or("failed"), row.tag);
    EXPECT_EQ(name.value_or("failed"), row.display_name) << row.tag;
  }
}

TEST(NodeValue, PathTagAndAddRemoveRecordNameTheSameNode) {
  for (const ValueRow& row : value_rows()) {
    const NodeValueConfigChildMessage message = row.make();
    const auto path_tag = into_node_path_tag_string(message);
    // The result is dereferenced next, which is undefined for a failed one, so a failure has to
    // end the test here.
    ASSERT_TRUE(path_tag.has_value()) << error_text(path_tag);
    EXPECT_EQ(path_tag->m_tag, row.tag);
    const auto add_remove = into_node_add_remove_message(message);
    ASSERT_TRUE(add_remove.has_value()) << error_text(add_remove);
    // Two routes to the path have to agree: directly from the value message, and through the
    // add/remove record made from it.
    EXPECT_EQ(into_node_path_string(*add_remove).value(), path_tag->m_path) << row.tag;
    // Without this check, two empty paths would pass as equal.
    EXPECT_NE(path_tag->m_path, "") << row.tag;
  }
}

TEST(NodeValue, RequestTextsAreTakenAsTheyAre) {
  NodeValueConfigChildMessage message;
  // The pointer refers into message, so the setters below change what is converted afterwards.
  auto* light = message.mutable_beauty_palette_light_data_field_config();
  light->mutable_node_beauty_palette_light_path_data()->set_beauty_palette_light_model_path("my/light");
  // Set to empty, the key has to stay empty and not become "Intensity_Light", the tag this record
  // gives when its key is left unset.
  light->mutable_palette_light_field_child_data()->mutable_config_palette_light_11_data()->set_palette_light_11_key("");
  EXPECT_EQ(into_node_path_tag_string(message).value(), NodePathTag::from_path_tag("my/light", ""));
  const auto add_remove = into_node_add_remove_message(message).value();
  ASSERT_TRUE(add_remove.has_beauty_palette_light_data_add_remove());
  EXPECT_EQ(add_remove.beauty_palette_light_data_add_remove().beauty_palette_light_model_path(), "my/light");

  BeautyFaceConfig face;
  // The config is converted here without an enclosing message. Its path record is unset, so the
  // path is the default Android one.
  face.mutable_face_field_child_data()->mutable_config_beauty_whiten_11_data();
  EXPECT_EQ(into_node_path_tag_string(face).value(),
            NodePathTag::from_path_tag("ComposeMakeup.bundle/ComposeMakeup/beauty_Android_lite", "whiten"));
  // Only the choice is set in the path record; the path it leads to is still the default text.
  face.mutable_node_beauty_face_path_data()->set_path_chosen_0(false);
  EXPECT_EQ(into_node_path_tag_string(face)->m_path, "ComposeMakeup.bundle/ComposeMakeup/beauty_IOS_lite");
}

TEST(NodeValue, EmptyOneofsFailWithTheirTexts) {
  const NodeValueConfigChildMessage empty;
  EXPECT_TRUE(std::regex_match(error_text(into_node_path_tag_string(empty)),
                               empty_oneof("NodeValueConfigChildMessage", "node_value_config_either_data empty")))
      << error_text(into_node_path_tag_string(empty));
  // Both conversions depend on the same outer oneof, so they are expected to fail with the same
  // text.
  EXPECT_TRUE(std::regex_match(error_text(into_node_add_remove_message(empty)),
                               empty_oneof("NodeValueConfigChildMessage", "node_value_config_either_data empty")));

  // Only the beauty-face child names its oneof; the other children give the location alone.
  EXPECT_TRUE(std::regex_match(error_text(into_node_tag_string(BeautyFaceChildMessage{})),
                               empty_oneof("BeautyFaceChildMessage", "beauty_face_config_either_data empty")));
  EXPECT_TRUE(std::regex_match(error_text(into_node_chinese_string(BeautyFaceChildMessage{})),
                               empty_oneof("BeautyFaceChildMessage", "beauty_face_config_either_data empty")));
  // Turning the errors into text here lets one loop check results that come from four message
  // types. The first string of a pair is the type the error has to name.
  const std::vector<std::pair<std::string, std::string>> location_only = {
      {"BeautyShapeChildMessage", error_text(into_node_tag_string(BeautyShapeChildMessage{}))},
      {"BeautyShapeChildMessage", error_text(into_node_chinese_string(BeautyShapeChildMessage{}))},
      {"BeautyPaletteColorChildMessage", error_text(into_node_tag_string(BeautyPaletteColorChildMessage{}))},
      {"BeautyPaletteColorChildMessage", error_text(into_node_chinese_string(BeautyPaletteColorChildMessage{}))},
      {"BeautyPaletteLightChildMessage", error_text(into_node_tag_string(BeautyPaletteLightChildMessage{}))},
      {"BeautyPaletteLightChildMessage", error_text(into_node_chinese_string(BeautyPaletteLightChildMessage{}))},
      {"BeautyPaletteContrastChildMessage", error_text(into_node_tag_string(BeautyPaletteContrastChildMessage{}))},
      {"BeautyPaletteContrastChildMessage", error_text(into_node_chinese_string(BeautyPaletteContrastChildMessage{}))},
  };
  for (const auto& [type, text] : location_only) EXPECT_TRUE(std::regex_match(text, empty_oneof(type, ""))) << text;

  // A config whose child has no member fails with its child's failure.
  NodeValueConfigChildMessage color;
  // The accessor call alone selects the color config and leaves its child without a member.
  color.mutable_beauty_palette_color_data_field_config();
  // The error names the child type, not the outer message: the tag is what cannot be found, while
  // the path still has its default, as the check after this one shows.
  EXPECT_TRUE(std::regex_match(error_text(into_node_path_tag_string(color)), empty_oneof("BeautyPaletteColorChildMessage", "")));
  // Its add/remove record does not need the child.
  EXPECT_EQ(into_node_path_string(into_node_add_remove_message(color).value()).value(),
            "ComposeMakeup.bundle/ComposeMakeup/palette/color");
}

}  // namespace
