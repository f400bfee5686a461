/*
 * Drives the page's B-face effect through requests: create and initialise an engine, remove nodes,
 * or apply beauty values and switch the effect on for a live camera. The entry points cast the
 * shared page state to its B-face side first; initialisation stores the engine pointer there, and
 * the other two read it back. Tables translate the host's names into protobuf field names, which
 * are resolved by reflection when used, so a misspelt field shows up at run time and not at
 * compile time. The first failing step ends the coroutine with its error, and requests already
 * answered stay in effect.
 */
#include <algorithm>
#include <array>
#include <span>
#include <string_view>

#include <fmt/format.h>

#include "nimbo_shared_frog/nimbo_frog_both/nimbo_proto_google_extra/shared_memory_ident_extra.hpp"
#include "nimbo_shared_gibbon/nimbo_gibbon_both/nimbo_autonomy_render/autonomy_render_logic.hpp"
#include "nimbo_shared_gibbon/nimbo_gibbon_both/nimbo_autonomy_render/trait_render_generic_parameter_face.hpp"
#include "nimbo_shared_gibbon/nimbo_gibbon_both/nimbo_autonomy_render/trait_render_generic_parameter_tencent.hpp"
#include "nimbo_shared_gibbon/nimbo_gibbon_both/nimbo_autonomy_render/trait_render_generic_parameter_zizud.hpp"
#include "nimbo_shared_gibbon/nimbo_gibbon_both/nimbo_autonomy_room/shared_trait/trait_proto_schema_json.hpp"
#include "nimbo_shared_gibbon/nimbo_gibbon_both/nimbo_autonomy_room/view_generic_render/center_to_face_b_native_request/trait_to_face_b_native_request_sender_basic.hpp"

namespace nimbo_shared_gibbon::nimbo_gibbon_both::nimbo_autonomy_render::autonomy_render_logic {

namespace sender = nimbo_autonomy_room::view_generic_render::center_to_face_b_native_request;
namespace schema = nimbo_autonomy_room::shared_trait::trait_proto_schema_json;
namespace extra = nimbo_shared_frog::nimbo_frog_both::nimbo_proto_google_extra;
using command::to_face_byte_native::to_face_byte_native_11_create_pointer::ToFaceByteNative11CreatePointerRequest;
using command::to_face_byte_native::to_face_byte_native_12_initialization::ToFaceByteNative12InitializationRequest;
using command::to_face_byte_native::to_face_byte_native_13_change_node::ToFaceByteNative13ChangeNodeRequest;
using command::to_face_byte_native::to_face_byte_native_14_enable_face_fx::ToFaceByteNative14EnableFaceFxRequest;
using crossed_shared_zoviviroz::crossed_error_system::located_error;
using google::protobuf::Message;
using trait_render_generic_parameter::ProtoSharedMemoryIdent;
using trait_render_generic_parameter_face::TraitRenderGenericParameterFaceB;

namespace {

// A path of message fields below a message, each set (made present) on the way.
struct FieldPath {
  // Compared exactly, including case, with the keys of the host's map.
  std::string_view name;
  // Outermost field first. The walk stops at an empty name, so a shorter path can leave its last
  // places blank.
  std::array<std::string_view, 3> fields;
};

// Beauty item names (as the host's map gives them) and where their value node sits below
// NodeValueConfigChildMessage.
constexpr std::array<FieldPath, 11> kBeautyItems{{
    {"smooth", {"beauty_face_data_field_config", "face_field_child_data", "config_beauty_smooth_10_data"}},
    {"whiten", {"beauty_face_data_field_config", "face_field_child_data", "config_beauty_whiten_11_data"}},
    {"sharp", {"beauty_face_data_field_config", "face_field_child_data", "config_beauty_sharp_12_data"}},
    {"clear", {"beauty_face_data_field_config", "face_field_child_data", "config_beauty_clearing_13_data"}},
    {"Internal_Deform_Overall", {"beauty_shape_lite_data_field_config", "shape_field_child_data", "config_shape_lite_10_data"}},
    {"Internal_Deform_Eye", {"beauty_shape_lite_data_field_config", "shape_field_child_data", "config_shape_lite_20_data"}},
    {"Intensity_Temperature", {"beauty_palette_color_data_field_config", "palette_color_field_child_data", "config_palette_color_10_data"}},
    {"Intensity_Saturation", {"beauty_palette_color_data_field_config", "palette_color_field_child_data", "config_palette_color_11_data"}},
    {"Intensity_Hue", {"beauty_palette_light_data_field_config", "palette_light_field_child_data", "config_palette_light_10_data"}},
    {"Intensity_Light", {"beauty_palette_light_data_field_config", "palette_light_field_child_data", "config_palette_light_11_data"}},
    {"Intensity_Contrast", {"beauty_palette_contrast_data_field_config", "palette_contrast_field_child_data", "config_palette_contrast_10_data"}},
}};

// Node names of the close entry point and their member of NodeAddRemoveMessage.
constexpr std::array<std::pair<std::string_view, std::string_view>, 6> kNodes{{
    {"background", "back_ground_data_add_remove"},
    {"beauty_face", "beauty_face_data_add_remove"},
    {"beauty_shape", "beauty_shape_data_add_remove"},
    {"palette_color", "beauty_palette_color_data_add_remove"},
    {"palette_light", "beauty_palette_light_data_add_remove"},
    {"palette_contrast", "beauty_palette_contrast_data_add_remove"},
}};

// Walks down from the message by reflection and creates the submessages on the way. For "smooth"
// that is beauty_face_data_field_config, then face_field_child_data inside it, then
// config_beauty_smooth_10_data. No scalar is written: the presence of the innermost message is
// what selects the item. If a later name fails, the messages created before it remain, so the
// caller has to drop the request.
CrateVoid set_path(Message& message, std::span<const std::string_view> fields) {
  Message* current = &message;
  for (const auto name : fields) {
    if (name.empty()) break;
    const auto* field = current->GetDescriptor()->FindFieldByName(std::string(name));
    // Unknown names and scalar fields become an error here, because MutableMessage may not be
    // called on them. The paths in the tables must name singular message fields for the same
    // reason.
    if (field == nullptr || field->cpp_type() != google::protobuf::FieldDescriptor::CPPTYPE_MESSAGE) {
      return located_error(fmt::format("schema has no message field {} in {}", name, current->GetDescriptor()->name()));
    }
    // MutableMessage returns the submessage already there or creates it. The parent owns it, so
    // current stays valid only as long as the root message does.
    current = current->GetReflection()->MutableMessage(current, field);
  }
  return {};
}

// The cast pointer shares ownership with the page state, so the state stays alive while a caller
// holds the result across suspensions.
CrateResult<std::shared_ptr<TraitRenderGenericParameterFaceB>> face_b_side(const std::shared_ptr<TraitWebSocketBusinessClient>& state) {
  auto page = std::dynamic_pointer_cast<TraitRenderGenericParameterFaceB>(state);
  if (!page) return located_error("the page state has no B-face side");
  return page;
}

// One wrapper for the request types used here: the generic lambda and the deduced return type let
// the answer's type follow from the request's, which is why the answer to 11 offers
// face_byte_pointer without a cast.
template <typename Request>
auto send(const TraitWebSocketBusinessClient& page, Request request) {
  return trait_render_generic_parameter::send_filled(page, std::move(request), [](auto sent, auto client) {
    return sender::send_request(std::move(sent), std::move(client));
  });
}

// The engine and stream the face effect runs on: Zizud camera one when a Zizud engine is stored,
// else the Tencent camera of instance 0.
asio::awaitable<CrateResult<ToFaceByteNative14EnableFaceFxRequest>> current_camera(const std::shared_ptr<TraitWebSocketBusinessClient>& state) {
  ToFaceByteNative14EnableFaceFxRequest request;
  // Points into the local request, so it must be filled in before the request is returned.
  auto* info = request.mutable_enabled_engine_pointer_info();
  if (auto zizud = std::dynamic_pointer_cast<trait_render_generic_parameter_zizud::TraitRenderGenericParameterZizud>(state)) {
    // A page without a Zizud side and a Zizud side that yields no engine are treated alike:
    // neither is an error, and the search moves on to Tencent. The error of this lookup is
    // therefore not passed on.
    if (auto engine = co_await zizud->get_zizud_engine_pointer()) {
      info->set_engine_pointer_zizud(*engine);
      *info->mutable_enabled_ident() = extra::into_proto_memory_ident(ProtoSharedMemoryIdent::ZizudCameraOne);
      co_return request;
    }
  }
  // Also reached when the page has a Zizud side without an engine, so the message below can appear
  // for such a page if it has no Tencent side.
  auto tencent = std::dynamic_pointer_cast<trait_render_generic_parameter_tencent::TraitRenderGenericParameterTencent>(state);
  if (!tencent) co_return located_error("the page state has no live side");
  // Tencent is the last choice, so here a missing engine does go back to the caller as an error.
  auto engine = co_await tencent->get_tencent_engine_pointer();
  if (!engine) co_return std::unexpected(std::move(engine.error()));
  info->set_engine_pointer_tencent(*engine);
  *info->mutable_enabled_ident() = extra::into_proto_memory_ident(ProtoSharedMemoryIdent::TencentCamera, 0);
  co_return request;
}

}  // namespace

// The order is fixed by the data: 11 yields the engine pointer that is stored and that 12 needs.
asio::awaitable<CrateVoid> AutonomyRenderLogic::shared_b_face_only_init_render_logic(std::uint8_t engine_log) const {
  auto page = face_b_side(m_state);
  if (!page) co_return std::unexpected(std::move(page.error()));
  ToFaceByteNative11CreatePointerRequest create;
  create.set_enable_b_face_log(engine_log != 0);
  auto created = co_await send(*m_state, std::move(create));
  if (!created) co_return std::unexpected(std::move(created.error()));
  // Stored before 12 is sent, so the page still knows the engine if initialisation fails
  // afterwards.
  auto stored = co_await (*page)->set_face_b_engine_pointer(created->face_byte_pointer());
  if (!stored) co_return std::unexpected(std::move(stored.error()));
  ToFaceByteNative12InitializationRequest initialise;
  initialise.set_face_byte_pointer(created->face_byte_pointer());
  auto initialised = co_await send(*m_state, std::move(initialise));
  if (!initialised) co_return std::unexpected(std::move(initialised.error()));
  co_return CrateVoid{};
}

// The names are gathered into one request that is sent after the loop, so a single unknown name
// means that nothing is removed. A repeated name simply adds a second entry.
asio::awaitable<CrateVoid> AutonomyRenderLogic::shared_b_face_close_beauty_face_shape_render_logic(std::vector<std::string> nodes) const {
  auto page = face_b_side(m_state);
  if (!page) co_return std::unexpected(std::move(page.error()));
  auto engine = co_await (*page)->get_face_b_engine_pointer();
  if (!engine) co_return std::unexpected(std::move(engine.error()));
  ToFaceByteNative13ChangeNodeRequest request;
  request.set_face_byte_pointer(*engine);
  // Taking the mutable pointer makes the remove configuration present even when nodes is empty;
  // the request is still sent in that case.
  auto* removed = request.mutable_remove_node_data_config();
  for (const auto& name : nodes) {
    const auto* found = std::find_if(kNodes.begin(), kNodes.end(), [&](const auto& node) { return node.first == name; });
    if (found == kNodes.end()) co_return located_error(fmt::format("unknown face node: {}", name));
    // A path of one field: "beauty_face" becomes beauty_face_data_add_remove. It needs a named
    // local because set_path gets a view of it and not a copy.
    const std::array<std::string_view, 1> path{found->second};
    auto set = set_path(*removed->add_node_remove_vec(), path);
    if (!set) co_return std::unexpected(std::move(set.error()));
  }
  auto sent = co_await send(*m_state, std::move(request));
  if (!sent) co_return std::unexpected(std::move(sent.error()));
  co_return CrateVoid{};
}

// Both lookups, the value map and the engine, come before a request is built, so a page lacking
// either sends nothing. Request 13 must then be answered before the camera is looked up and 14 is
// sent.
asio::awaitable<CrateVoid> AutonomyRenderLogic::shared_b_face_change_shape_beauty_render_logic() const {
  auto page = face_b_side(m_state);
  if (!page) co_return std::unexpected(std::move(page.error()));
  auto values = co_await (*page)->get_face_b_beauty_value_map();
  if (!values) co_return std::unexpected(std::move(values.error()));
  auto engine = co_await (*page)->get_face_b_engine_pointer();
  if (!engine) co_return std::unexpected(std::move(engine.error()));
  ToFaceByteNative13ChangeNodeRequest change;
  change.set_face_byte_pointer(*engine);
  auto* changes = change.mutable_change_value_node_data_config();
  // Looping over the table rather than the map fixes the order of the entries: a map holding
  // "clear" and "smooth" yields smooth first, then clear. Items the map lacks are skipped, so the
  // request carries no entry for them.
  for (const auto& item : kBeautyItems) {
    const auto value = values->find(std::string(item.name));
    if (value == values->end()) continue;
    auto* node = changes->add_node_value_change_vec();
    // The value sits on the node itself, while the path set next tells which item it belongs to;
    // an entry needs both.
    node->set_child_node_target_value(value->second);
    auto set = set_path(*node->mutable_node_field_child_msg(), item.fields);
    if (!set) co_return std::unexpected(std::move(set.error()));
  }
  // The loop above passes over names that the table does not have, so they are looked for
  // separately. This runs before the send: one unknown name, such as "Smooth" for "smooth",
  // refuses the whole set instead of applying part of it.
  for (const auto& [name, value] : *values) {
    const bool known = std::any_of(kBeautyItems.begin(), kBeautyItems.end(), [&](const auto& item) { return item.name == name; });
    if (!known) co_return located_error(fmt::format("unknown beauty item: {}", name));
  }
  auto changed = co_await send(*m_state, std::move(change));
  if (!changed) co_return std::unexpected(std::move(changed.error()));
  // Looked up after 13 has been answered, so if no live engine is found the caller gets an error
  // although the new values were already accepted.
  auto enable = co_await current_camera(m_state);
  if (!enable) co_return std::unexpected(std::move(enable.error()));
  // current_camera fills in just the live engine and its stream. The face engine is added here,
  // the same pointer that 13 was sent with, so both requests concern one engine.
  enable->set_face_byte_pointer(*engine);
  auto enabled = co_await send(*m_state, std::move(*enable));
  if (!enabled) co_return std::unexpected(std::move(enabled.error()));
  co_return CrateVoid{};
}

}  // namespace nimbo_shared_gibbon::nimbo_gibbon_both::nimbo_autonomy_render::autonomy_render_logic
