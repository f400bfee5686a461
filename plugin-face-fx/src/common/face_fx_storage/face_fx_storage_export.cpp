/*
 * Turns plain C calls into work on a shared face-effect store, on host services and on the
 * main-thread command channel. Store calls resolve an opaque handle to a FaceFxStorage, decode
 * protobuf bytes or a name, and turn the resulting CrateVoid into a status number. The store must
 * be allocated first, and the engine callbacks are registered on it as closures, which translate
 * nodes into resource paths. Pictures are saved under a key and later fetched by size, the fetched
 * pixels being kept alive by the store. Jobs travel through a sender handle and leave a boxed
 * receiver for the reply.
 */
#include "face_fx_storage/face_fx_storage_export.hpp"

#include <algorithm>
#include <chrono>
#include <string>
#include <string_view>

#include <fmt/format.h>
#include <google/protobuf/util/json_util.h>
#include <nlohmann/json.hpp>

#include "crossed_shared_frog/crossed_frog_both/image_upload_system/face_image_storage.hpp"
#include "crossed_shared_zoviviroz/crossed_system_const/building_option.hpp"
#include "crossed_shared_zoviviroz/crossed_system_const/const_value_directory.hpp"
#include "crossed_shared_zoviviroz/crossed_system_const/global_ref_union.hpp"
#include "crossed_shared_zoviviroz/crossed_system_log/base_log.hpp"
#include "crossed_shared_zoviviroz/crossed_system_run_time/const_run_time_native.hpp"
#include "face_fx_storage/face_fx_storage.hpp"
#include "nimbo_shared_frog/nimbo_frog_both/interface_method/proto_slice_decode.hpp"
#include "nimbo_shared_frog/nimbo_frog_both/service_launcher_parameter/service_launcher_parameter_extra.hpp"
#include "nimbo_shared_frog/nimbo_frog_native/export_closure/logger_export.hpp"
#include "nimbo_shared_frog/nimbo_frog_native/export_closure/native_log.hpp"
#include "nimbo_shared_frog/nimbo_frog_native/face_system/command_main_loop.hpp"
#include "proto_google_nimbo/command/to_face_byte_native/to_face_byte_native_13_change_node.pb.h"

namespace {

namespace face_system = nimbo_shared_frog::nimbo_frog_native::face_system;
namespace image_upload = crossed_shared_frog::crossed_frog_both::image_upload_system;
using crossed_shared_elephant::crossed_system_vision::BufferedImageError;
using crossed_shared_zoviviroz::crossed_error_system::CrateError;
using crossed_shared_zoviviroz::crossed_error_system::CrateResult;
using crossed_shared_zoviviroz::crossed_error_system::CrateVoid;
using crossed_shared_zoviviroz::crossed_system_log::LogFacade;
using crossed_shared_zoviviroz::crossed_system_log::LogLevel;
using crossed_shared_zoviviroz::crossed_system_pointer::BoxHandle;
using face_fx_storage::FaceFxStorage;
using face_fx_storage::NodeAddRemoveMessage;
using face_fx_storage::NodeValue;
using face_fx_storage::ProcessEnabledInfo;
using nimbo_shared_frog::nimbo_frog_both::interface_method::proto_struct_from_slice_ptr;
using ChangeNodeRequest = command::to_face_byte_native::to_face_byte_native_13_change_node::ToFaceByteNative13ChangeNodeRequest;
using BackGroundConfig = ChangeNodeRequest::NodeConfigMessage::BackGroundConfig;

// Limits of a background picture from the page: the save as a whole ends before the page's
// request wait does, and no picture may need more than this many pixels a side.
constexpr std::chrono::milliseconds save_deadline{7'000};
// Bounds connecting within one attempt. With several attempts the attempt's own total can be the
// tighter bound: four attempts get 1750 ms each, less than these 2000 ms.
constexpr std::chrono::milliseconds connect_limit{2'000};
// Ten retries make eleven attempts, so an attempt still gets 7000 / 11 = 636 ms. A higher cap
// would shrink that share further.
constexpr std::uint32_t largest_retry_count = 10;
// Used in two ways: a raw picture beyond it is refused, while the request's own maximum side is
// lowered to it.
constexpr std::uint64_t largest_side = 16'384;
// The longer side of a stored picture at most (12 bytes a pixel, 192 MiB for a square): a page's
// larger resize_width_or_height is lowered to it, so larger pictures are scaled down to it.
constexpr std::uint32_t largest_stored_side = 4'096;

// Returning the status from here lets callers log and leave in a single return statement.
std::int32_t logged_failure(std::string_view name, const CrateError& error) {
  NATIVE_LOG_ERROR("{} error: {}", name, error.to_string());
  return -1;
}

// Yields a FaceFxStorage by value. Its copies share the same locked cells, so changes made through
// the result are seen by later calls with the same handle.
CrateResult<FaceFxStorage> store_of(void* handle) {
  auto store = nimbo_shared_frog::nimbo_frog_native::export_closure::boxed_handle_value<FaceFxStorage>(handle);
  if (!store) return std::unexpected(std::move(store.error()));
  return store->get();
}

// Runs `work` on the store behind the handle: 0, or -1 after logging the failure under `name`.
template <typename Work>
std::int32_t with_store(std::string_view name, void* handle, Work&& work) {
  // A handle that does not resolve ends the call here, before `work` runs, so the lambdas passed
  // in can rely on a usable store.
  auto store = store_of(handle);
  if (!store) return logged_failure(name, store.error());
  const CrateVoid done = work(*store);
  return done ? 0 : logged_failure(name, done.error());
}

// A null pointer with length 0 counts as the empty name; null with any other length is an error.
// The length decides where the name ends, so no terminator is needed and embedded zero bytes stay
// part of the key.
CrateResult<std::string> name_of(const char* name, std::size_t length) {
  if (name == nullptr && length != 0) return std::unexpected(CrateError::located("name pointer null"));
  std::string text(name == nullptr ? "" : std::string(name, length));
  return text;
}

// The message as JSON indented by four, "null" when absent.
std::string pretty_json(const std::optional<ProcessEnabledInfo>& info) {
  // This text is meant for logs. Absence is spelled out so that a removal with nothing to remove
  // can still be printed.
  if (!info) return "null";
  std::string json;
  google::protobuf::util::JsonPrintOptions options;
  // Without this option the JSON would show lowerCamelCase names instead of those in the proto
  // definition.
  options.preserve_proto_field_names = true;
  // When the JSON conversion fails, the debug text is used, so a log line never turns into a
  // failed call.
  if (!google::protobuf::util::MessageToJsonString(*info, &json, options).ok()) return info->ShortDebugString();
  // The text is parsed again just to indent it. The ordered type keeps the fields in the order
  // they were printed, and the `false` argument turns off parse exceptions.
  return nlohmann::ordered_json::parse(json, nullptr, false).dump(4);
}

// The setter receives a pointer and a byte count without a terminator. The bytes belong to the
// caller's string, often a temporary, so the setter must copy what it wants to keep. Its status is
// returned unchanged; a null setter gives -1.
std::int32_t hand_text(void* context, PluginFnSetter setter, const std::string& text) {
  if (setter == nullptr) return -1;
  return setter(context, reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

// Reports success without doing anything, so a caller that runs the EGL steps in sequence carries
// on where EGL does not exist.
std::int32_t egl_not_supported(std::string_view text) {
  NATIVE_LOG_INFO("{}", text);
  return 0;
}

// Errors carry an image code inside their text, so the code is searched for in the finished
// message. An error without one, such as a bad handle, logs a second line about the failed search
// and gives -1.
std::int32_t image_code_or_failure(const CrateError& error) {
  const std::string text = "plugin_g_face_fx_80_01_b_face_save_image error: " + error.to_string();
  NATIVE_LOG_ERROR("{}", text);
  const auto code = BufferedImageError::code_ident_from_error(text);
  if (!code) {
    NATIVE_LOG_ERROR("{}", code.error().to_string());
    return -1;
  }
  return code->code();
}

// Splits the save deadline evenly over the attempts. Three attempts get 7000 / 3 = 2333 ms each,
// 6999 ms together; rounding down keeps the sum within the deadline. The pause is zero because
// waiting between attempts would come on top of that sum. The `max` guards the division against
// zero attempts.
image_upload::DownloadLimits download_limits(std::uint64_t attempts) {
  image_upload::DownloadLimits limits;
  limits.connect_time_out = connect_limit;
  limits.total_time_out = save_deadline / static_cast<std::int64_t>(std::max<std::uint64_t>(attempts, 1));
  limits.retry_pause = std::chrono::milliseconds(0);
  return limits;
}

// Other request kinds pass untouched. The limit is inclusive: a side of 16384 passes and 16385 is
// refused. The SizeLimited code string is put into the message because image_code_or_failure reads
// the code back out of the text.
CrateVoid refuse_oversized_raw(const image_upload::ImageRequestData& request) {
  if (!request.has_img_raw_field_data()) return {};
  const auto& raw = request.img_raw_field_data();
  if (raw.width() <= largest_side && raw.height() <= largest_side) return {};
  return std::unexpected(CrateError::located(fmt::format("raw picture {} x {}: more than {} a side, {}", raw.width(),
                                                         raw.height(), largest_side,
                                                         BufferedImageError(BufferedImageError::SizeLimited).to_code_ident_string())));
}

// The request with the page's limits clamped to what this process accepts.
image_upload::ImageRequestData clamped(image_upload::ImageRequestData request) {
  // The mutable accessor creates the option when the request has none. Its limits then read as
  // zero, and the `min` calls leave zero as it is.
  auto& option = *request.mutable_image_data_size_option();
  // The comparison is made in 64 bits to match `largest_side`; the result is at most 16384, so the
  // cast back cannot lose anything.
  option.set_max_image_width_or_height(
      static_cast<std::uint32_t>(std::min<std::uint64_t>(option.max_image_width_or_height(), largest_side)));
  // A requested 8000 becomes 4096, while 1000 stays 1000.
  option.set_resize_width_or_height(std::min(option.resize_width_or_height(), largest_stored_side));
  if (request.has_image_remote_field_data()) {
    auto& remote = *request.mutable_image_remote_field_data();
    // This cap must come before the attempts are counted: it keeps the later `+ 1` from wrapping
    // around and sets the smallest time share per attempt.
    remote.set_retry_count(std::min(remote.retry_count(), largest_retry_count));
  }
  return request;
}

// The request's debug text with raw pixels given by their byte count only.
std::string request_text(image_upload::ImageRequestData request) {
  // The request is taken by value, so clearing the pixels below changes just this copy and the
  // caller's request keeps its picture. The byte count has to be read before the clearing.
  if (!request.has_img_raw_field_data()) return request.ShortDebugString();
  const std::size_t bytes = request.img_raw_field_data().img_buffer_rgba().size();
  request.mutable_img_raw_field_data()->clear_img_buffer_rgba();
  return fmt::format("{} (img_buffer_rgba: {} bytes)", request.ShortDebugString(), bytes);
}

// Replaces the picture under the message's key. The steps run from cheap to costly: decode, clear,
// check size, clamp, then load. An error at any step goes back to the exported function, which
// turns it into an image code.
CrateVoid save_picture(const FaceFxStorage& store, const std::uint8_t* bytes, std::size_t length) {
  auto config = proto_struct_from_slice_ptr<BackGroundConfig>(bytes, length);
  if (!config) return std::unexpected(std::move(config.error()));
  // Clearing comes first, so a save that fails later leaves no picture under the key rather than
  // the old one. Bytes that do not decode return above and leave the stored pictures alone.
  store.clear_image_with_name(config->image_buffer_key());
  // A message with a key but no request is therefore a plain delete and succeeds.
  if (!config->has_image_request_data_b()) return {};
  NATIVE_LOG_INFO("plugin_g_face_fx_80_01_b_face_save_image new: {}, {}", config->image_buffer_key(),
                  request_text(config->image_request_data_b()));
  // The size is checked on the request as it arrived, before any picture work starts.
  if (auto refused = refuse_oversized_raw(config->image_request_data_b()); !refused) return refused;
  const auto request = clamped(config->image_request_data_b());
  // The first try is not a retry, hence the added one: a retry count of 2 means 3 attempts.
  // Requests that are not remote count as a single attempt and get the whole deadline.
  const std::uint64_t attempts = request.has_image_remote_field_data() ? request.image_remote_field_data().retry_count() + 1 : 1;
  // The calling thread waits here until the picture is ready or has failed, so a remote picture
  // can hold it for seconds.
  auto picture = crossed_shared_zoviviroz::crossed_system_run_time::ConstRunTimeNative::block_on_future(
      image_upload::FaceImageStorage::buffered_from_image_request(request, download_limits(attempts)));
  if (!picture) return std::unexpected(std::move(picture.error()));
  // No size means this is the base picture; sized copies are cut from it when they are asked for.
  store.insert_image_with_name_size(config->image_buffer_key(), std::nullopt, std::move(*picture));
  return {};
}

template <typename List>
CrateResult<List> decoded(const std::uint8_t* bytes, std::size_t length) {
  return proto_struct_from_slice_ptr<List>(bytes, length);
}

// The store takes vectors, so the repeated field's messages are copied out of the decoded request.
std::vector<NodeAddRemoveMessage> node_list(const google::protobuf::RepeatedPtrField<NodeAddRemoveMessage>& field) {
  return {field.begin(), field.end()};
}

// Places the node's relative path under the resource folder beside the executable. With "/opt/app"
// and "a/b" the result is "/opt/app/b-face-resource/a/b".
CrateResult<std::string> full_node_path(const std::string& exe_directory, const NodeAddRemoveMessage& node) {
  auto path = nimbo_shared_frog::nimbo_frog_both::change_node_path::into_node_path_string(node);
  if (!path) return std::unexpected(std::move(path.error()));
  return exe_directory + "/b-face-resource/" + *path;
}

// Shared path of the job calls: resolve the sender, build the request from `record`, send it, and
// give back a receiver for the reply. A result of 0 means the request was sent, not that the job
// has run or succeeded; its outcome comes through the receiver.
template <typename Job>
std::int32_t send_job(std::string_view name, void* sender, void* record, void** reply_out, Job&& make_request) {
  auto resolved = face_system::ThreadCommandSender::from_handle(sender);
  if (!resolved) return logged_failure(name, resolved.error());
  // Checked before sending, so that no job is queued whose reply could not be handed back.
  if (reply_out == nullptr) return logged_failure(name, CrateError::located("reply pointer null"));
  face_system::FaceChannelDataRequest request = make_request(record);
  auto receiver = resolved->send_command(std::move(request));
  if (!receiver) return logged_failure(name, receiver.error());
  *reply_out = BoxHandle::into_handle(std::move(*receiver));
  // On the failure paths above `*reply_out` is not written, so the caller must look at the status
  // before using it.
  return 0;
}

// The function pointer is captured by value because the job runs after this call has returned. A
// null job is accepted here and shows up as status -1 when the job runs.
face_system::FaceChannelDataRequestCommonRequest job_body(void* record, FaceFxJobFunction job) {
  return face_system::FaceChannelDataRequestCommonRequest::from_struct_closure(
      record, [job](void* data) { return job == nullptr ? -1 : job(data); });
}

// Treats a null function like job_body does: -1 on running instead of a call through null.
face_system::ContextClosure context_body(FaceFxContextFunction context_switch) {
  return [context_switch] { return context_switch == nullptr ? -1 : context_switch(); };
}

}  // namespace

// Lets the plugin use the host's global references instead of its own. Passing null changes
// nothing and simply reads the current pointer.
void* plugin_g_face_fx_09_set_ref_env(void* env_reference) {
  using crossed_shared_zoviviroz::crossed_system_const::GlobalRefUnion;
  // Must be loaded before the replacement, or the returned value would be the new pointer.
  GlobalRefUnion* previous = GlobalRefUnion::load_pointer();
  if (env_reference != nullptr) GlobalRefUnion::replaced_pointer(static_cast<GlobalRefUnion*>(env_reference));
  return previous;
}

void plugin_g_face_fx_10_print_message_with_level(const std::uint8_t* text, std::size_t length, const std::uint8_t* level,
                                                  std::size_t level_length) {
  logger_export_10_print_message(text, length, level, level_length);
}

std::int32_t plugin_g_face_fx_11_get_launch_parameter(void* context, PluginFnSetter setter) {
  using nimbo_shared_frog::nimbo_frog_both::service_launcher_parameter::ServiceParameterRequestExtra;
  // Partial serialisation does not insist on required fields. The temporary string lives until
  // hand_text returns, which covers the setter's call.
  return hand_text(context, setter, ServiceParameterRequestExtra::once_cell_zizud_input_parameter_default()->SerializePartialAsString());
}

void plugin_g_face_fx_11_0_print_error_limited(const std::uint8_t* text, std::size_t length) {
  logger_export_11_print_error_message_limited(text, length);
}

std::int32_t plugin_g_face_fx_20_0_save_cache_png_file(const std::uint8_t* pixels, std::size_t byte_count, std::size_t width,
                                                       std::size_t height, const std::uint8_t* name, std::size_t name_length,
                                                       std::int32_t is_rgba) {
  // The C side passes the flag as an integer; any non-zero value means RGBA.
  return logger_export_12_0_save_cache_png(pixels, byte_count, width, height, name, name_length, is_rgba != 0);
}

std::int32_t plugin_g_face_fx_50_00_register_egl_closure() {
  return egl_not_supported("plugin_g_face_fx_50_00_register_egl_closure not support on this platform, always return success");
}
std::int32_t plugin_g_face_fx_50_10_create_e_context() {
  return egl_not_supported("plugin_g_face_fx_50_10_create_e_context egl not support on this platform, always return success");
}
std::int32_t plugin_g_face_fx_50_11_make_e_context_current() {
  return egl_not_supported(
      "plugin_g_face_fx_50_11_make_e_context_current egl not support on this platform, always return success");
}
std::int32_t plugin_g_face_fx_50_12_swap_buffer() {
  return egl_not_supported("plugin_g_face_fx_50_12_swap_buffer egl not support on this platform, always return success");
}

std::int32_t plugin_g_face_fx_70_0_exec_directory(void* context, PluginFnSetter setter) {
  auto directory = crossed_shared_zoviviroz::crossed_system_const::ConstValuePath::current_exe_directory();
  // On failure the setter is never called, so the caller's context stays as it was.
  if (!directory) return logged_failure("plugin_g_face_fx_70_0_exec_directory", directory.error());
  return hand_text(context, setter, *directory);
}

std::int32_t plugin_g_face_fx_70_1_compiled_target_string(void* context, PluginFnSetter setter) {
  return hand_text(context, setter, crossed_shared_zoviviroz::crossed_system_const::BuildingOption::get_compiled_target());
}

// Each call boxes a new, independent store. The resulting handle is what the other store functions
// expect as their first argument.
std::int32_t plugin_g_face_fx_80_00_b_face_storage_alloc(void** store_out) {
  if (store_out == nullptr) return logged_failure(__func__, CrateError::located("store pointer null"));
  *store_out = BoxHandle::into_handle(FaceFxStorage());
  return 0;
}

// Does not go through with_store, because that helper would reduce every failure to -1 and lose
// the image code the caller can act on.
std::int32_t plugin_g_face_fx_80_01_b_face_save_image(void* store, const std::uint8_t* config, std::size_t length) {
  auto resolved = store_of(store);
  if (!resolved) return image_code_or_failure(resolved.error());
  const CrateVoid saved = save_picture(*resolved, config, length);
  return saved ? 0 : image_code_or_failure(saved.error());
}

std::int32_t plugin_g_face_fx_80_02_b_face_image_buffer_with_size(void* store, const char* name, std::size_t name_length,
                                                                  const std::uint8_t** pixels_out, std::size_t width,
                                                                  std::size_t height, bool is_bgra, std::size_t* width_out,
                                                                  std::size_t* height_out) {
  // `__func__` is evaluated here, outside the lambda; inside it the name would be that of the
  // lambda's call operator and the log would not show which export failed.
  return with_store(__func__, store, [&](const FaceFxStorage& storage) -> CrateVoid {
    auto text = name_of(name, name_length);
    if (!text) return std::unexpected(std::move(text.error()));
    // All three outputs are checked before the picture is looked up, so a failing call writes none
    // of them.
    if (pixels_out == nullptr || width_out == nullptr || height_out == nullptr) {
      return std::unexpected(CrateError::located("output pointer null"));
    }
    // The size is passed even when it equals the base picture's, and the first request for a new
    // size pays for scaling and cutting.
    auto image = storage.image_data_with_name_size(*text, face_fx_storage::ImageSize{width, height});
    if (!image) return std::unexpected(std::move(image.error()));
    NATIVE_LOG_INFO(
        "plugin_g_face_fx_80_02_b_face_image_buffer_with_size image size, width: {}, height: {}, target_width: {}, "
        "target_height: {}",
        image->image->width(), image->image->height(), width, height);
    *width_out = image->image->width();
    *height_out = image->image->height();
    *pixels_out = (is_bgra ? image->bgra : image->rgba)->data();
    // The pointer given out above points into a vector shared with `image`, which goes away at the
    // end of this lambda. The store keeps few sized copies and a save clears the name, so without
    // this hold the caller could be left reading freed pixels. The pointer is good until the next
    // fetch under the same name, whatever its size.
    storage.hold_handed_out(*text, *image);
    return {};
  });
}

// A missing picture is an answer, not a failure: the result is 0 with `*has_out` false. Failures
// come from the handle, the name or a null output.
std::int32_t plugin_g_face_fx_80_03_b_face_has_image_buffer(void* store, const char* name, std::size_t name_length,
                                                            bool* has_out) {
  return with_store(__func__, store, [&](const FaceFxStorage& storage) -> CrateVoid {
    auto text = name_of(name, name_length);
    if (!text) return std::unexpected(std::move(text.error()));
    if (has_out == nullptr) return std::unexpected(CrateError::located("output pointer null"));
    *has_out = storage.has_image_with_name(*text);
    return {};
  });
}

std::int32_t plugin_g_face_fx_81_00_get_using_b_face(void* store, void* context, PluginFnSetter setter) {
  return with_store(__func__, store, [&](const FaceFxStorage& storage) -> CrateVoid {
    const auto info = storage.get_using_b_face();
    // The level is tested first so that the JSON text is not built for nothing on a call made from
    // the frame path.
    if (LogFacade::enabled(LogLevel::Debug)) NATIVE_LOG_DEBUG("plugin_g_face_fx_81_00_get_using_b_face: {}", pretty_json(info));
    // With no enabled stream the setter is not called and the result is still 0, so the caller
    // must tell the two cases apart by whether its setter ran.
    if (!info || setter == nullptr) return {};
    const std::string bytes = info->SerializePartialAsString();
    if (const std::int32_t refused = setter(context, reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
        refused != 0) {
      // The result stays 0: the frame path then sees no enabled stream.
      const std::string text = fmt::format("plugin_g_face_fx_81_00_get_using_b_face setter error: {}", refused);
      // The limited logger is used because a refusing setter could otherwise repeat this line for
      // each frame.
      logger_export_11_print_error_message_limited(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
    }
    return {};
  });
}

std::int32_t plugin_g_face_fx_81_01_set_using_b_face(void* store, const std::uint8_t* info, std::size_t length) {
  return with_store(__func__, store, [&](const FaceFxStorage& storage) -> CrateVoid {
    // Empty input is the command to switch the stream off. A message with no field set also
    // serialises to zero bytes, so it has the same effect.
    if (info == nullptr || length == 0) {
      const auto removed = storage.remove_using_b_face();
      NATIVE_LOG_INFO("b remove face ability: {}", pretty_json(removed));
      return {};
    }
    auto value = proto_struct_from_slice_ptr<ProcessEnabledInfo>(info, length);
    // Returning before the store is touched leaves the previously enabled stream in place when the
    // bytes do not decode.
    if (!value) return std::unexpected(std::move(value.error()));
    storage.set_using_b_face(*value);
    NATIVE_LOG_INFO("plugin_g_face_fx_81_01_set_using_b_face changed: {}", pretty_json(*value));
    return {};
  });
}

std::int32_t plugin_g_face_fx_82_00_register_set_node_closure(void* store, void* context, FaceFxSetNodesFunction function) {
  return with_store(__func__, store, [&](const FaceFxStorage& storage) -> CrateVoid {
    auto directory = crossed_shared_zoviviroz::crossed_system_const::ConstValuePath::current_exe_directory();
    if (!directory) return std::unexpected(std::move(directory.error()));
    // The closure outlives this call: it owns a copy of the directory, but `context` stays a raw
    // pointer that the registering side must keep valid as long as the closure can run.
    storage.set_set_node_closure([context, function, exe = *directory](const std::vector<NodeAddRemoveMessage>& nodes) -> CrateVoid {
      std::vector<std::string> paths;
      for (const auto& node : nodes) {
        auto path = full_node_path(exe, node);
        // One node without a path fails the whole batch before the engine function has been
        // called, so no part of the list is applied.
        if (!path) return std::unexpected(std::move(path.error()));
        paths.push_back(std::move(*path));
      }
      // The C pointers are collected in a second loop, after `paths` is complete. Growing that
      // vector moves its strings, and a short string keeps its characters inside the object, so
      // pointers taken earlier could dangle.
      std::vector<const char*> texts;
      for (const auto& path : paths) texts.push_back(path.c_str());
      // The engine gets the whole list in one call. The array and the texts die with the closure's
      // run, so they must not be kept. A missing function counts as status -1.
      const std::int32_t status = function == nullptr ? -1 : function(context, texts.data(), texts.size());
      if (status != 0) return std::unexpected(CrateError::located(fmt::format("i_set_node_closure error: {}", status)));
      return {};
    });
    return {};
  });
}

std::int32_t plugin_g_face_fx_82_03_register_change_node_value_closure(void* store, void* context,
                                                                       FaceFxNodeValueFunction function) {
  return with_store(__func__, store, [&](const FaceFxStorage& storage) -> CrateVoid {
    auto directory = crossed_shared_zoviviroz::crossed_system_const::ConstValuePath::current_exe_directory();
    if (!directory) return std::unexpected(std::move(directory.error()));
    // Unlike the node closure this one calls the engine once per value. If the third of five
    // values fails, the first two have already been applied and the last two are not tried.
    storage.set_change_node_value_closure([context, function, exe = *directory](const std::vector<NodeValue>& values) -> CrateVoid {
      for (const auto& value : values) {
        auto tag = nimbo_shared_frog::nimbo_frog_both::change_node_path::into_node_path_tag_string(value.key);
        if (!tag) return std::unexpected(std::move(tag.error()));
        const std::string path = exe + "/b-face-resource/" + tag->m_path;
        // File path and tag travel separately: just the path gets the resource folder prefix, the
        // tag is passed as it is.
        const std::int32_t status = function == nullptr ? -1 : function(context, path.c_str(), tag->m_tag.c_str(), value.value);
        if (status != 0) {
          return std::unexpected(CrateError::located(fmt::format(
              "i_change_node_closure error: NodePathTag {{ m_path: \"{}\", m_tag: \"{}\" }}, {}", tag->m_path, tag->m_tag, value.value)));
        }
      }
      return {};
    });
    return {};
  });
}

// Enabling and disabling share the store's enable_node and differ in the list type decoded and the
// flag. Bytes that do not decode change no node.
std::int32_t plugin_g_face_fx_82_01_enable_node(void* store, const std::uint8_t* nodes, std::size_t length) {
  return with_store(__func__, store, [&](const FaceFxStorage& storage) -> CrateVoid {
    auto list = decoded<ChangeNodeRequest::NodeVecAdd>(nodes, length);
    if (!list) return std::unexpected(std::move(list.error()));
    return storage.enable_node(node_list(list->node_add_vec()), true);
  });
}

std::int32_t plugin_g_face_fx_82_02_disable_node(void* store, const std::uint8_t* nodes, std::size_t length) {
  return with_store(__func__, store, [&](const FaceFxStorage& storage) -> CrateVoid {
    auto list = decoded<ChangeNodeRequest::NodeVecRemove>(nodes, length);
    if (!list) return std::unexpected(std::move(list.error()));
    return storage.enable_node(node_list(list->node_remove_vec()), false);
  });
}

std::int32_t plugin_g_face_fx_82_04_change_node_value(void* store, const std::uint8_t* values, std::size_t length) {
  return with_store(__func__, store, [&](const FaceFxStorage& storage) -> CrateVoid {
    auto list = decoded<ChangeNodeRequest::NodeVecValueChange>(values, length);
    if (!list) return std::unexpected(std::move(list.error()));
    // A reference is enough here, since `list` outlives the copy into the vector made for the
    // store.
    const auto& field = list->node_value_change_vec();
    return storage.change_value_node({field.begin(), field.end()});
  });
}

std::int32_t plugin_g_face_fx_90_00_send_basic_init(void* sender, void* record, FaceFxJobFunction init,
                                                    FaceFxContextFunction context_switch, void** reply_out) {
  // The basic start-up goes to the host's common command function and not through send_job.
  return command_main_loop_30_0_command_send_basic_init(sender, record, init, context_switch, reply_out);
}

std::int32_t plugin_g_face_fx_90_01_send_b_face_init(void* sender, void* record, FaceFxJobFunction job,
                                                     FaceFxContextFunction context_switch, void** reply_out) {
  // The lambda runs inside send_job, after the sender and the reply pointer have been checked, so
  // a refused call builds and logs no request.
  return send_job(__func__, sender, record, reply_out, [&](void* data) {
    face_system::FaceChannelDataRequest request =
        face_system::FaceChannelDataRequestBFaceInitRequest(job_body(data, job), context_body(context_switch));
    NATIVE_LOG_INFO("begin to send request: {}", request.debug_message());
    return request;
  });
}

// For work that needs no context switch: the request carries just the job and its record. The
// record is passed as a bare pointer and must stay valid until the job has run.
std::int32_t plugin_g_face_fx_90_02_send_b_face_common_command(void* sender, void* record, FaceFxJobFunction job,
                                                               void** reply_out) {
  return send_job(__func__, sender, record, reply_out, [&](void* data) {
    return face_system::FaceChannelDataRequest(face_system::FaceChannelDataRequestBFaceCommonRequest(job_body(data, job)));
  });
}

// Takes the receiver handle that a send call wrote to its `reply_out`.
std::int32_t plugin_g_face_fx_91_command_receive_response(void* reply) { return command_main_loop_31_command_receive_response(reply); }
