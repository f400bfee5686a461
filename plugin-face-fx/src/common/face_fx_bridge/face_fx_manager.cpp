/*
 * Carries face-effect commands and video frames from the caller's thread to the effect engine.
 * Commands enter through one locked dispatcher and find their manager by handle; those that work
 * on the engine pack a record on the stack and wait while a job sent through the command sender
 * fills in the answer. Frames bypass that lock: they are matched against the stream that command
 * 14 enabled, then sent as the same kind of job. The jobs share the engine, its two textures and
 * the background key, so create and initialise must come before frames. Commands report failure as
 * text in the response, frames as a code.
 */
#include "face_fx_bridge/face_fx_manager.hpp"

#include <filesystem>
#include <limits>
#include <map>
#include <memory>
#include <vector>

#include <fmt/format.h>

#include "face_fx_storage/face_fx_storage_export.hpp"

namespace face_fx_bridge {

namespace {

using LogLevelMessage = ServiceParameterRequest::LogLevelMessage;
using nimbo_shared_frog::nimbo_frog_both::service_launcher_parameter::ServiceParameterRequestExtra;

// Frame answer for a stream other than the enabled one. The frame is then neither read nor
// written, which sets this code apart from a failure part-way through.
constexpr std::int32_t not_enabled = -13;
// Frames larger than this a side are refused before any texture work.
constexpr std::size_t largest_frame_side = 16'384;

// Managers by their wire handle; handles are never reused and managers never freed.
class ManagerRegistry {
 public:
  // The lock covers the counter and the map together, so two creates at once cannot get the same
  // handle.
  std::uint64_t add(FaceFxManager* manager) {
    std::lock_guard guard(m_lock);
    const std::uint64_t handle = m_next++;
    m_managers.emplace(handle, manager);
    return handle;
  }
  // The pointer is used after the lock is released, which works because managers are not freed.
  // Freeing one would need a form of shared ownership here.
  FaceFxManager* find(std::uint64_t handle) {
    std::lock_guard guard(m_lock);
    const auto found = m_managers.find(handle);
    return found == m_managers.end() ? nullptr : found->second;
  }

 private:
  std::mutex m_lock;
  // Starts at 1 so that 0 stays free to mean "no manager"; the first two managers get 1 and 2.
  std::uint64_t m_next = 1;
  std::map<std::uint64_t, FaceFxManager*> m_managers;
};

ManagerRegistry& managers() {
  // Allocated once and left undestroyed, so a thread still running at process exit does not meet a
  // destroyed map.
  static auto* registry = new ManagerRegistry();
  return *registry;
}

// Lets one command run at a time, across all managers. Frames do not take it, so a long command
// does not hold them up here.
std::mutex& b_face_process_lock() {
  static auto* lock = new std::mutex();
  return *lock;
}

// Receives bytes from a storage call and parses them into the message behind `target`. Empty input
// is refused before parsing, so the message keeps what it had. The length test comes before the
// cast because protobuf takes an int; a length over that and a failed parse share -1006.
std::int32_t set_proto_closure(void* target, const std::uint8_t* data, std::size_t length) {
  if (data == nullptr) return -1003;
  if (length == 0) return -1004;
  if (target == nullptr) return -1005;
  if (length > static_cast<std::size_t>(std::numeric_limits<int>::max())) return -1006;
  return static_cast<google::protobuf::Message*>(target)->ParseFromArray(data, static_cast<int>(length)) ? 0 : -1006;
}

// Copies the bytes, so the text outlives the buffer it came from. Null data empties the target
// instead of failing.
std::int32_t set_string_closure(void* target, const std::uint8_t* data, std::size_t length) {
  auto* text = static_cast<std::string*>(target);
  text->assign(data == nullptr ? "" : std::string(reinterpret_cast<const char*>(data), length));
  return 0;
}

// For errors on the frame path, where one lasting fault could otherwise log at frame rate.
void error_limited(const std::string& text) {
  plugin_g_face_fx_11_0_print_error_limited(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

// One overload per response type, since the failure member has a different name in each of them.
// `failed` picks among them by type, so a new command's response needs its own overload here.
void set_failed(CreateResponse& r, const std::string& t) { r.mutable_failed_face_byte_native_11_response()->set_debug_message(t); }
void set_failed(InitResponse& r, const std::string& t) { r.mutable_failed_face_byte_native_12_response()->set_debug_message(t); }
void set_failed(NodeResponse& r, const std::string& t) { r.mutable_failed_face_byte_native_13_response()->set_debug_message(t); }
void set_failed(EnableResponse& r, const std::string& t) { r.mutable_failed_face_byte_native_14_response()->set_debug_message(t); }
void set_failed(FilterResponse& r, const std::string& t) { r.mutable_failed_face_byte_native_15_response()->set_debug_message(t); }

// Lets template code such as `run_common_job` build a failure without knowing which response it
// holds.
template <typename R>
R failed(const std::string& text) {
  R response;
  set_failed(response, text);
  return response;
}

// The manager a command names, or the command's answer when it names none.
template <typename R>
std::optional<R> refused_pointer(std::uint64_t handle, FaceFxManager*& manager) {
  // Zero gets its own message, so a caller that passed on the handle of a failed create can tell
  // that from a handle nobody issued.
  if (handle == 0) return failed<R>("pointer null");
  manager = managers().find(handle);
  if (manager == nullptr) return failed<R>(fmt::format("face_byte_pointer not found: {}", handle));
  // An empty optional is the go-ahead: `manager` is then non-null and the caller may use it.
  return std::nullopt;
}

void* sender() { return FaceFxManager::m_command_send_pointer.load(); }

// Sends the record as a common job and waits for it; the answer the job wrote, or the failure.
template <typename R, typename Record>
R run_common_job(Record& record, FaceFxJobFunction job) {
  // The record sits on the calling thread's stack while the job writes to it from another thread,
  // so this function must not return between a successful send and the end of the wait. `Record`
  // and `job` must also match, because the job casts the pointer back unchecked.
  void* reply = nullptr;
  if (const std::int32_t sent = plugin_g_face_fx_90_02_send_b_face_common_command(sender(), &record, job, &reply); sent != 0) {
    return failed<R>(fmt::format("plugin_g_face_fx_90_02_send_b_face_common_command err: {}", sent));
  }
  if (const std::int32_t waited = plugin_g_face_fx_91_command_receive_response(reply); waited != 0) {
    return failed<R>(fmt::format("plugin_g_face_fx_91_command_receive_response err: {}", waited));
  }
  // Reached after the wait reported 0. A job's own refusal, such as a bad filter path, travels
  // inside this response and not as a status.
  return std::move(record.response);
}

struct BFaceInitStruct {
  const InitRequest* request = nullptr;
  FaceFxManager* manager = nullptr;
  InitResponse response;

  static std::int32_t process_b_face_init_closure(void* data);
};

// Passed to the init command beside the job itself and also called by the job, so both make the
// context current in the same way and log a failure.
std::int32_t context_switch_b_face_closure() {
  const std::int32_t status = plugin_g_face_fx_50_11_make_e_context_current();
  if (status != 0) print_log_b_face_string_error(fmt::format("plugin_g_face_fx_50_11_make_e_context_current err: {}", status));
  return status;
}

// Creates the context, makes it current and then sets up the engine, in that order because the
// engine's GL set-up needs a current context. If either context step fails, the status goes back
// as the job's result and the response stays unfilled.
std::int32_t BFaceInitStruct::process_b_face_init_closure(void* data) {
  auto& record = *static_cast<BFaceInitStruct*>(data);
  print_log_b_face_string_info(fmt::format("process_b_face_init_closure begin: 0x{:X}", reinterpret_cast<std::uintptr_t>(data)));
  if (const std::int32_t status = plugin_g_face_fx_50_10_create_e_context(); status != 0) {
    print_log_b_face_string_error(fmt::format("plugin_g_face_fx_50_10_create_e_context err: {}", status));
    return status;
  }
  if (const std::int32_t status = context_switch_b_face_closure(); status != 0) {
    print_log_b_face_string_error(fmt::format("context_switch_b_face_closure err: {}", status));
    return status;
  }
  record.response = record.manager->c_12_initialization_inner();
  return 0;
}

// One background save of command 13, done on the request thread before the job.
struct SaveOutcome {
  std::string key;
  std::int32_t status = 0;
};

struct ChangeNodeStruct {
  const NodeRequest* request = nullptr;
  FaceFxManager* manager = nullptr;
  NodeResponse response;
  // Filled on the request thread and read by the job. The two do not overlap, since the send comes
  // after the last write.
  std::vector<SaveOutcome> saves;
  // Set when a list entry holds no background. Saves made before that entry still take effect,
  // because this is looked at after them.
  std::optional<std::string> refused;

  static std::int32_t change_node(void* data);
};

using NodeCall = std::int32_t (*)(void*, const std::uint8_t*, std::size_t);

// Hands a serialized node list to one of the store's node calls and turns its status into a
// response; `name` is there for the failure text.
NodeResponse node_call(FaceFxManager& manager, NodeCall call, const char* name, const google::protobuf::Message& list) {
  // The partial form does not insist on required fields, so an incomplete list reaches the store,
  // whose status decides the answer.
  const std::string bytes = list.SerializePartialAsString();
  const std::int32_t status = call(manager.m_store, reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
  if (status != 0) return failed<NodeResponse>(fmt::format("{} err: {}, {}", name, status, list.ShortDebugString()));
  NodeResponse response;
  response.mutable_success_face_byte_native_13_response();
  return response;
}

// The saves' outcome on the manager: a saved picture becomes the background; every attempt under
// the current key marks it changed, so the next frame hands the new picture or none.
NodeResponse applied_saves(FaceFxManager& manager, const ChangeNodeStruct& record) {
  // With saves {a: 0} and {b: -12} the first pass makes a the background and the second returns
  // the failure with error code -12, so a stays chosen although the command reports an error.
  for (const auto& save : record.saves) {
    if (save.status == 0) {
      manager.m_background_key = save.key;
      manager.m_background_changed = true;
      continue;
    }
    // If the current picture's own save fails, the next frame asks the store again and passes the
    // engine a null picture when the store no longer has one.
    if (save.key == manager.m_background_key) manager.m_background_changed = true;
    auto response = failed<NodeResponse>(fmt::format("plugin_g_face_fx_80_01_b_face_save_image err: {}", save.status));
    // Statuses from -10 down to -16 are passed on as the image error enum; a status such as -17
    // goes into the text alone.
    if (save.status <= -10 && save.status >= -16) {
      response.mutable_failed_face_byte_native_13_response()->set_image_error_code(
          static_cast<decltype(response.failed_face_byte_native_13_response().image_error_code())>(save.status));
    }
    return response;
  }
  // An empty list reaches the end with no saves and no refusal, and so counts as success.
  if (record.refused) return failed<NodeResponse>(*record.refused);
  NodeResponse response;
  response.mutable_success_face_byte_native_13_response();
  return response;
}

// Returns 0 even when the node call fails, because the failure is already in the response; a
// non-zero status would make the caller replace that text with a general one.
std::int32_t ChangeNodeStruct::change_node(void* data) {
  auto& record = *static_cast<ChangeNodeStruct*>(data);
  FaceFxManager& manager = *record.manager;
  const NodeRequest& request = *record.request;
  switch (request.control_node_either_data_case()) {
    case NodeRequest::CONTROL_NODE_EITHER_DATA_NOT_SET:
      record.response = failed<NodeResponse>("CONTROL_NODE_EITHER_DATA_NOT_SET err");
      break;
    case NodeRequest::kAddNodeDataConfig:
      record.response = node_call(manager, plugin_g_face_fx_82_01_enable_node, "plugin_g_face_fx_82_01_enable_node",
                                  request.add_node_data_config());
      break;
    case NodeRequest::kRemoveNodeDataConfig:
      record.response = node_call(manager, plugin_g_face_fx_82_02_disable_node, "plugin_g_face_fx_82_02_disable_node",
                                  request.remove_node_data_config());
      break;
    case NodeRequest::kChangeValueNodeDataConfig:
      record.response = node_call(manager, plugin_g_face_fx_82_04_change_node_value, "plugin_g_face_fx_82_04_change_node_value",
                                  request.change_value_node_data_config());
      break;
    // The saving is already done. Applying the outcome here, within a job, keeps the background
    // key and its flag from changing on the request thread while a frame job reads them.
    case NodeRequest::kChangeNodeDataConfig:
      record.response = applied_saves(manager, record);
      break;
  }
  return 0;
}

// The pictures of a node-config list saved in order, stopping at the first failure. Downloads
// run here, on the request thread, so that the main thread never waits for a server.
void save_backgrounds(FaceFxManager& manager, ChangeNodeStruct& record) {
  for (const auto& config : record.request->change_node_data_config().node_change_vec()) {
    if (!config.has_back_ground_data_config()) {
      // Ends the walk at this entry, so later pictures in the list are not fetched.
      record.refused = "NODE_CONFIG_EITHER_DATA_NOT_SET err";
      return;
    }
    const auto& background = config.back_ground_data_config();
    const std::string bytes = background.SerializePartialAsString();
    const std::int32_t status = plugin_g_face_fx_80_01_b_face_save_image(
        manager.m_store, reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    // Recorded before the status is tested, so a failing save is the last entry and its code
    // reaches the response.
    record.saves.push_back({background.image_buffer_key(), status});
    if (status != 0) return;
  }
}

struct ChangeColorFilterStruct {
  const FilterRequest* request = nullptr;
  FaceFxManager* manager = nullptr;
  FilterResponse response;

  static std::int32_t change_color_filter(void* data) {
    auto& record = *static_cast<ChangeColorFilterStruct*>(data);
    record.response = record.manager->c_15_change_color_filter_inner(*record.request);
    return 0;
  }
};

// Arguments of one frame. The pixel buffers stay the caller's, which is sound while the frame call
// blocks until the job has finished.
struct BFaceRenderStruct {
  FaceFxManager* manager = nullptr;
  const std::uint8_t* source = nullptr;
  std::uint8_t* result = nullptr;
  std::uint64_t width = 0;
  std::uint64_t height = 0;

  static std::int32_t render_target(void* data) {
    auto& record = *static_cast<BFaceRenderStruct*>(data);
    return record.manager->render_b_face_frame(record.source, record.result, record.width, record.height);
  }
};

// A page-given path part that stays below the folder it is joined to.
bool is_relative_below(const std::string& text) {
  const std::filesystem::path path(text);
  if (path.is_absolute()) return false;
  for (const auto& part : path) {
    // Compares whole path parts: "looks/../x" is refused, while "looks/a..b" passes because no
    // part equals "..". Symbolic links are not resolved here.
    if (part == "..") return false;
  }
  return true;
}

// The chosen filter's child path name; nullopt for the clearing entry.
std::optional<std::string> filter_child_name(const FilterRequest::ColorFilterAddRemoveMessage& filter) {
  using F = FilterRequest::ColorFilterAddRemoveMessage;
  // Each filter kind keeps its path in a field of its own, so a new kind needs a case here;
  // without one it falls to the default and clears the filter.
  switch (filter.color_filter_add_remove_either_data_case()) {
    case F::kFilterColor00FieldData: return filter.filter_color_00_field_data().filter_child_path_00_name();
    case F::kFilterColor01FieldData: return filter.filter_color_01_field_data().filter_child_path_01_name();
    case F::kFilterColor02FieldData: return filter.filter_color_02_field_data().filter_child_path_02_name();
    case F::kFilterColor03FieldData: return filter.filter_color_03_field_data().filter_child_path_03_name();
    case F::kFilterColor04FieldData: return filter.filter_color_04_field_data().filter_child_path_04_name();
    case F::kFilterColor05FieldData: return filter.filter_color_05_field_data().filter_child_path_05_name();
    case F::kFilterColor06FieldData: return filter.filter_color_06_field_data().filter_child_path_06_name();
    case F::kFilterColor07FieldData: return filter.filter_color_07_field_data().filter_child_path_07_name();
    case F::kFilterColor08FieldData: return filter.filter_color_08_field_data().filter_child_path_08_name();
    case F::kFilterColor09FieldData: return filter.filter_color_09_field_data().filter_child_path_09_name();
    default: return std::nullopt;
  }
}

// The host's log call takes the level as a serialized message, not as a number. If serializing
// fails the level goes out empty and the line is still printed.
std::vector<std::uint8_t> level_bytes(std::int32_t level) {
  LogLevelMessage message;
  message.set_log_level_field(static_cast<LogLevelMessage::LogLevelEnum>(level));
  std::string bytes;
  if (!message.SerializeToString(&bytes)) bytes.clear();
  return {bytes.begin(), bytes.end()};
}

}  // namespace

// The function pointers the host registered, shared by all managers. Each is atomic and loaded
// when needed, so users must handle null for one not registered yet.
HostFunctions& host_functions() {
  static auto* functions = new HostFunctions();
  return *functions;
}

// The manager that frames go to. Create swaps it in a single store, so a frame sees either the old
// manager or the new one.
std::atomic<FaceFxManager*> FaceFxManager::m_current{nullptr};
std::atomic<void*> FaceFxManager::m_command_send_pointer{nullptr};

void print_log_b_face_string_with_level(const std::string& text, std::int32_t level) {
  const std::string line = fmt::format("plugin_face_b: {}", text);
  const auto level_data = level_bytes(level);
  plugin_g_face_fx_10_print_message_with_level(reinterpret_cast<const std::uint8_t*>(line.data()), line.size(),
                                               level_data.data(), level_data.size());
}
void print_log_b_face_string_trace(const std::string& text) { print_log_b_face_string_with_level(text, LogLevelMessage::Trace); }
void print_log_b_face_string_debug(const std::string& text) { print_log_b_face_string_with_level(text, LogLevelMessage::Debug); }
void print_log_b_face_string_info(const std::string& text) { print_log_b_face_string_with_level(text, LogLevelMessage::Info); }
void print_log_b_face_string_warn(const std::string& text) { print_log_b_face_string_with_level(text, LogLevelMessage::Warn); }
void print_log_b_face_string_error(const std::string& text) { print_log_b_face_string_with_level(text, LogLevelMessage::Error); }

// Maps the engine's levels to the host's: 0 becomes an error, 1 a warning and the rest debug. A
// null message is replaced first, because formatting a null C string is not allowed.
int b_face_log_closure(int level, const char* message) {
  const std::string text = fmt::format("plugin_b_face_level: {}, message:\n{}", level, message == nullptr ? "" : message);
  if (level == 0) {
    print_log_b_face_string_error(text);
  } else if (level == 1) {
    print_log_b_face_string_warn(text);
  } else {
    print_log_b_face_string_debug(text);
  }
  return 0;
}

command::to_face_render::command_to_face_render::CommandToFaceRenderResponse send_request_from_b_face_native_to_face_render(
    const command::to_face_render::command_to_face_render::CommandToFaceRenderRequest& request) {
  print_log_b_face_string_debug(fmt::format("send_request_to_u_face_render: {}", request.ShortDebugString()));
  command::to_face_render::command_to_face_render::CommandToFaceRenderResponse response;
  // The function's status is dropped and a missing function is skipped, so in both cases the
  // caller gets whatever the response holds, which is an empty message if nothing filled it in.
  if (const auto send = host_functions().send_request_to_face_render.load(); send != nullptr) (void)send(&request, &response);
  return response;
}

// Logs a failed step and goes on, so a manager can exist without a store or resource paths. The
// store comes first because both registrations below need it.
FaceFxManager::FaceFxManager() {
  if (const std::int32_t status = plugin_g_face_fx_80_00_b_face_storage_alloc(&m_store); status != 0) {
    print_log_b_face_string_error(fmt::format("FaceFxManager plugin_g_face_fx_80_00_b_face_storage_alloc err: {}", status));
  }
  // The store keeps `this` as the callback's context, so the manager's address has to stay valid
  // and the object must not be moved.
  if (const std::int32_t status = plugin_g_face_fx_82_00_register_set_node_closure(m_store, this, i_set_node_closure); status != 0) {
    print_log_b_face_string_error(fmt::format("FaceFxManager plugin_g_face_fx_82_00_register_set_node_closure err: {}", status));
  }
  if (const std::int32_t status = plugin_g_face_fx_82_03_register_change_node_value_closure(m_store, this, i_update_node_closure);
      status != 0) {
    print_log_b_face_string_error(
        fmt::format("FaceFxManager plugin_g_face_fx_82_03_register_change_node_value_closure err: {}", status));
  }
  if (const std::int32_t status = plugin_g_face_fx_70_0_exec_directory(&m_exec_directory, set_string_closure); status != 0) {
    print_log_b_face_string_error(fmt::format("FaceFxManager plugin_g_face_fx_70_0_exec_directory err: {}", status));
    m_exec_directory.clear();
  } else {
    // With the executable in /opt/app this gives /opt/app/b-face-resource, and the model path adds
    // /ModelResource.bundle to that.
    m_b_face_resource_directory = fmt::format("{}/b-face-resource", m_exec_directory);
    m_b_face_module_path = fmt::format("{}/ModelResource.bundle", m_b_face_resource_directory);
    print_log_b_face_string_info(fmt::format("m_b_face_resource_directory: {}", m_b_face_resource_directory));
    print_log_b_face_string_info(fmt::format("m_b_face_module_path: {}", m_b_face_module_path));
  }
  // Read once here; the frame path takes the pixel format and the cache-image feature from this
  // copy, so a later change needs a new manager.
  if (const std::int32_t status = plugin_g_face_fx_11_get_launch_parameter(&m_launch_parameter, set_proto_closure); status != 0) {
    print_log_b_face_string_error(fmt::format("plugin_g_face_fx_11_get_launch_parameter err: {}", status));
  }
}

CreateResponse FaceFxManager::c_11_create_pointer(const CreateRequest& request) {
  auto* manager = new FaceFxManager();
  const int created = bef_effect_ai_create(&manager->m_engine);
  if (created != 0) {
    // The earlier manager stays current: frames never meet a manager without an engine.
    return failed<CreateResponse>(fmt::format("bef_effect_ai_create err: {}", created));
  }
  // The engine's log function is given without a manager, so it is not tied to the one being
  // created.
  if (request.has_enable_b_face_log() && request.enable_b_face_log()) (void)bef_effect_ai_set_log_to_local_func(b_face_log_closure);
  // Registered before it becomes current, so the manager that frames reach also has a handle.
  // Earlier handles keep working for commands, but frames move to the new manager straight away,
  // before command 12 has run for it.
  const std::uint64_t handle = managers().add(manager);
  m_current.store(manager);
  print_log_b_face_string_info("FaceFxManager current init");
  CreateResponse response;
  response.mutable_success_face_byte_native_11_response()->set_face_byte_pointer(handle);
  return response;
}

// Runs on the request thread: asks the host for its window, then sends the engine set-up as a job
// and waits. The window's result is logged and does not stop the command; the context steps in the
// job are what decide.
InitResponse FaceFxManager::c_12_initialization(const InitRequest& request) {
  FaceFxManager* manager = nullptr;
  if (auto refused = refused_pointer<InitResponse>(request.face_byte_pointer(), manager)) return *refused;
  business::window_option::face_version_config::FaceVersionConfig config;
  auto& version = *config.mutable_face_b_field_data();
  // Writes each default back to its own field. The values stay the same, but a field that tracks
  // presence now counts as set and is included when the message is sent or printed.
  version.set_version_major(version.version_major());
  version.set_version_minor(version.version_minor());
  version.set_core_profile(version.core_profile());
  version.set_forward_compat(version.forward_compat());
  print_log_b_face_string_info(fmt::format("FaceVersionConfig b: {}", config.ShortDebugString()));
  const auto init_window = host_functions().init_basic_window.load();
  const std::int32_t window = init_window == nullptr ? -1 : init_window(&config);
  print_log_b_face_string_info(fmt::format("EventManagerLoop g_b_face_init_basic_window result: {}", window));
  // Lives on this stack until the wait below ends, as in `run_common_job`. That helper is not used
  // because the init send takes the context switch as an extra argument.
  BFaceInitStruct record{&request, manager, {}};
  void* reply = nullptr;
  if (const std::int32_t sent = plugin_g_face_fx_90_01_send_b_face_init(sender(), &record, BFaceInitStruct::process_b_face_init_closure,
                                                                        context_switch_b_face_closure, &reply);
      sent != 0) {
    return failed<InitResponse>(fmt::format("plugin_g_face_fx_90_01_send_b_face_init err: {}", sent));
  }
  if (const std::int32_t waited = plugin_g_face_fx_91_command_receive_response(reply); waited != 0) {
    return failed<InitResponse>(fmt::format("plugin_g_face_fx_91_command_receive_response err: {}", waited));
  }
  return std::move(record.response);
}

// Must run with the GL context current. The render API is chosen before the engine is initialised
// and the composer mode after it; the textures come last, so a failed engine leaves none behind
// from this call.
InitResponse FaceFxManager::c_12_initialization_inner() {
  if (const int status = bef_effect_ai_set_render_api(m_engine, 1); status != 0) {
    return failed<InitResponse>(fmt::format("bef_effect_ai_set_render_api err: {}", status));
  }
  const auto width = static_cast<int>(m_engine_width);
  const auto height = static_cast<int>(m_engine_height);
  const int initialised = bef_effect_ai_init(m_engine, width, height, m_b_face_module_path.c_str(), "");
  print_log_b_face_string_info(
      fmt::format("bef_effect_ai_init: {}, width: {}, height: {}, result: {}", m_b_face_module_path, width, height, initialised));
  if (initialised != 0) return failed<InitResponse>(fmt::format("bef_effect_ai_init err: {}", initialised));
  if (const int status = bef_effect_ai_composer_set_mode(m_engine, 1, 0); status != 0) {
    return failed<InitResponse>(fmt::format("bef_effect_ai_composer_set_mode err: {}", status));
  }
  const auto get_texture_id = host_functions().get_texture_id.load();
  for (std::uint32_t* texture : {&m_src_texture, &m_dst_texture}) {
    // A missing host function is reported as -1, the same way as a failing one.
    const std::int32_t status = get_texture_id == nullptr ? -1 : get_texture_id(texture);
    if (status != 0) return failed<InitResponse>(fmt::format("g_b_face_get_texture_id_closure err: {}", status));
  }
  print_log_b_face_string_info(fmt::format("texture_id, src: {}, des: {}", m_src_texture, m_dst_texture));
  InitResponse response;
  response.mutable_success_face_byte_native_12_response();
  return response;
}

// The pictures are saved before the job is sent, so the main thread keeps rendering while they
// download, and the job then has just the outcome to apply.
NodeResponse FaceFxManager::c_13_change_node(const NodeRequest& request) {
  FaceFxManager* manager = nullptr;
  if (auto refused = refused_pointer<NodeResponse>(request.face_byte_pointer(), manager)) return *refused;
  ChangeNodeStruct record{&request, manager, {}, {}, {}};
  if (request.has_change_node_data_config()) save_backgrounds(*manager, record);
  return run_common_job<NodeResponse>(record, ChangeNodeStruct::change_node);
}

// Asks the host to allow the stream and then stores the choice where the frame path reads it. No
// job is sent, since the engine is not involved.
EnableResponse FaceFxManager::c_14_enable_face_fx(const EnableRequest& request) {
  FaceFxManager* manager = nullptr;
  if (auto refused = refused_pointer<EnableResponse>(request.face_byte_pointer(), manager)) return *refused;
  const ProcessEnabledInfo& info = request.enabled_engine_pointer_info();
  std::string bytes;
  const ProtoSharedMemoryIdent* ident = info.has_enabled_ident() ? &info.enabled_ident() : nullptr;
  // The whole info is serialized, so the white-pixel option travels with the ident. Without an
  // ident the bytes stay empty, which the frame path reads as disabled.
  if (ident != nullptr) bytes = info.SerializePartialAsString();
  const auto allow = [&](PluginFnAllowVideo function, std::uint64_t engine, const char* name) -> std::optional<EnableResponse> {
    // The engine pointer arrives as an integer and is handed back to the host as a pointer; it is
    // not followed here. A null ident goes along when the command disables.
    const std::int32_t status = function == nullptr ? -1 : function(reinterpret_cast<void*>(engine), ident);
    if (status != 0) return failed<EnableResponse>(fmt::format("{} err: {}", name, status));
    return std::nullopt;
  };
  std::optional<EnableResponse> refused;
  switch (info.engine_pointer_either_data_case()) {
    case ProcessEnabledInfo::ENGINE_POINTER_EITHER_DATA_NOT_SET:
      return failed<EnableResponse>("ENGINE_POINTER_EITHER_DATA_NOT_SET err");
    case ProcessEnabledInfo::kEnginePointerZizud:
      refused = allow(host_functions().allow_process_zizud.load(), info.engine_pointer_zizud(), "g_b_face_allow_process_closure_zizud");
      break;
    case ProcessEnabledInfo::kEnginePointerTencent:
      refused = allow(host_functions().allow_process_tencent.load(), info.engine_pointer_tencent(),
                      "g_b_face_allow_process_closure_tencent");
      break;
  }
  if (refused) return *refused;
  // Stored after the host agreed, so a refusal leaves the earlier choice in force.
  if (const std::int32_t status = plugin_g_face_fx_81_01_set_using_b_face(
          manager->m_store, reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
      status != 0) {
    return failed<EnableResponse>(fmt::format("plugin_g_face_fx_81_01_set_using_b_face err: {}", status));
  }
  EnableResponse response;
  auto& success = *response.mutable_success_face_byte_native_14_response();
  if (ident != nullptr) *success.mutable_enabled_ident() = *ident;
  return response;
}

FilterResponse FaceFxManager::c_15_change_color_filter(const FilterRequest& request) {
  FaceFxManager* manager = nullptr;
  if (auto refused = refused_pointer<FilterResponse>(request.face_byte_pointer(), manager)) return *refused;
  ChangeColorFilterStruct record{&request, manager, {}};
  return run_common_job<FilterResponse>(record, ChangeColorFilterStruct::change_color_filter);
}

// Runs as a job, since it calls the engine. Handles one of two changes: the strength of the
// current filter or the choice of another one.
FilterResponse FaceFxManager::c_15_change_color_filter_inner(const FilterRequest& request) {
  FilterResponse success;
  success.mutable_success_face_byte_native_15_response();
  if (request.has_value_filter_field_21_data()) {
    const int status = bef_effect_ai_set_intensity(m_engine, 12, request.value_filter_field_21_data().filter_value());
    return status == 0 ? success : failed<FilterResponse>(fmt::format("bef_effect_ai_set_intensity err: {}", status));
  }
  // Tells an empty request, which is an error, from one that sets some other member, which
  // succeeds without touching the engine.
  if (!request.has_add_remove_filter_field_20_data()) {
    return request.control_filter_either_data_case() == FilterRequest::CONTROL_FILTER_EITHER_DATA_NOT_SET
               ? failed<FilterResponse>("CONTROL_FILTER_EITHER_DATA_NOT_SET err")
               : success;
  }
  const auto& filter = request.add_remove_filter_field_20_data();
  using F = FilterRequest::ColorFilterAddRemoveMessage;
  if (filter.color_filter_add_remove_either_data_case() == F::COLOR_FILTER_ADD_REMOVE_EITHER_DATA_NOT_SET) {
    return failed<FilterResponse>("COLOR_FILTER_ADD_REMOVE_EITHER_DATA_NOT_SET err");
  }
  // Stays empty for an entry without a child path, and the empty path is then what the engine
  // receives to clear the filter.
  std::string path;
  if (const auto child = filter_child_name(filter)) {
    for (const std::string& part : {filter.filter_root_directory_path(), *child}) {
      // Root and child are checked one by one: root "looks" and child "warm" give
      // <resources>/looks/warm, while a child "../x" or "/x" is refused before a path is built.
      if (!is_relative_below(part)) return failed<FilterResponse>(fmt::format("filter path refused: {}", part));
    }
    path = fmt::format("{}/{}/{}", m_b_face_resource_directory, filter.filter_root_directory_path(), *child);
  }
  const int status = bef_effect_ai_set_color_filter_v2(m_engine, path.c_str());
  return status == 0 ? success : failed<FilterResponse>(fmt::format("bef_effect_ai_set_color_filter_v2 err: {}", status));
}

// Callback given to the store by the constructor; the engine's status is returned to the store as
// it is. The count is narrowed to int for the engine's call.
std::int32_t FaceFxManager::i_set_node_closure(void* manager, const char** paths, std::size_t count) {
  auto& self = *static_cast<FaceFxManager*>(manager);
  for (std::size_t i = 0; i < count; ++i) print_log_b_face_string_info(fmt::format("enable set node: {}, index: {}", paths[i], i));
  return bef_effect_ai_composer_set_nodes(self.m_engine, paths, static_cast<int>(count));
}

std::int32_t FaceFxManager::i_update_node_closure(void* manager, const char* path, const char* key, float value) {
  return bef_effect_ai_composer_update_node(static_cast<FaceFxManager*>(manager)->m_engine, path, key, value);
}

// Returns the enabled stream as text, or nothing when no stream is enabled. The stored bytes are
// fetched for each frame but parsed again only after they change, so steady frames cost a byte
// comparison. A failed read counts as disabled.
std::optional<std::string> FaceFxManager::enabled_ident_text(bool& white_pixel_bound) {
  std::string bytes;
  if (m_store != nullptr) {
    if (const std::int32_t status = plugin_g_face_fx_81_00_get_using_b_face(m_store, &bytes, set_string_closure); status != 0) {
      error_limited(fmt::format("plugin_g_face_fx_81_00_get_using_b_face err: {}", status));
      bytes.clear();
    }
  }
  std::lock_guard guard(m_enabled_lock);
  // The second half drops an ident still cached when the stored bytes are empty, a state the byte
  // comparison alone would take for unchanged.
  if (bytes != m_enabled.bytes || (bytes.empty() && m_enabled.ident_text)) {
    ProcessEnabledInfo info;
    // A failed parse may leave fields half filled, so the message is cleared and the stream counts
    // as not enabled.
    if (!bytes.empty() && !info.ParseFromString(bytes)) info.Clear();
    m_enabled = EnabledCache{bytes, info, std::nullopt};
    if (info.has_enabled_ident()) m_enabled.ident_text = info.enabled_ident().DebugString();
  }
  white_pixel_bound = m_enabled.info.has_white_pixel_bound() && m_enabled.info.white_pixel_bound();
  return m_enabled.ident_text;
}

// Called on the host's frame thread. Checks the stream and the frame, changes white pixels if
// asked, then blocks until the render job is done.
std::int32_t FaceFxManager::process_b_face_video_data(const ProtoSharedMemoryIdent* stream, std::uint8_t* source,
                                                      std::uint8_t* result, std::size_t width, std::size_t height) {
  bool white_pixel_bound = false;
  const auto enabled = enabled_ident_text(white_pixel_bound);
  // Tested before the frame itself, so a stream that is not enabled gets the -13 answer without a
  // log line, even when its size is bad.
  if (!enabled || stream == nullptr || *enabled != stream->DebugString()) return not_enabled;
  // The side limit also keeps later arithmetic in range: 16,384 x 16,384 x 4 is 1,073,741,824
  // bytes, which still fits an int.
  if (source == nullptr || result == nullptr || width == 0 || height == 0 || width > largest_frame_side ||
      height > largest_frame_side) {
    error_limited(fmt::format("process_b_face_video_data frame refused: {} x {}", width, height));
    return -1;
  }
  if (white_pixel_bound) {
    auto* pixels = reinterpret_cast<std::uint32_t*>(source);
    for (std::size_t i = 0; i < width * height; ++i) {
      // Changes the caller's source buffer, which is why `source` is not const. Only pixels with
      // all four bytes at 255 match, and all four drop to 254, alpha included; FF FF FF 00 stays
      // as it is.
      if (pixels[i] == 0xFFFFFFFFU) pixels[i] = 0xFEFEFEFEU;
    }
  }
  BFaceRenderStruct record{this, source, result, width, height};
  void* reply = nullptr;
  if (const std::int32_t sent = plugin_g_face_fx_90_02_send_b_face_common_command(sender(), &record, BFaceRenderStruct::render_target, &reply);
      sent != 0) {
    error_limited(fmt::format("plugin_g_face_fx_90_02_send_b_face_common_command err: {}", sent));
    return sent;
  }
  // The wait is also what keeps `record` and both pixel buffers valid while the job uses them. A
  // render failure logged in the job is logged here again with the wait's status.
  if (const std::int32_t waited = plugin_g_face_fx_91_command_receive_response(reply); waited != 0) {
    error_limited(fmt::format("plugin_g_face_fx_91_command_receive_response err: {}", waited));
    return waited;
  }
  return 0;
}

// Gives the engine the current background at the frame's size, or null when the store has no such
// picture. Runs inside the render job, before the engine learns the new size.
std::int32_t FaceFxManager::refresh_background(std::size_t width, std::size_t height) {
  bool found = false;
  // Asking first separates a missing picture, which is a normal case, from a failing store, which
  // ends the frame.
  if (const std::int32_t status = plugin_g_face_fx_80_03_b_face_has_image_buffer(m_store, m_background_key.data(),
                                                                                 m_background_key.size(), &found);
      status != 0) {
    error_limited(fmt::format("plugin_g_face_fx_80_03_b_face_has_image_buffer err: {}", status));
    return status;
  }
  bef_effect_image_t image{};
  const bool bgra = m_launch_parameter.video_buffer_format() == ServiceParameterRequest::B_G_R_A;
  std::size_t image_width = 0;
  std::size_t image_height = 0;
  if (found) {
    const std::uint8_t* pixels = nullptr;
    if (const std::int32_t status = plugin_g_face_fx_80_02_b_face_image_buffer_with_size(
            m_store, m_background_key.data(), m_background_key.size(), &pixels, width, height, bgra, &image_width, &image_height);
        status != 0) {
      error_limited(fmt::format("plugin_g_face_fx_80_02_b_face_image_buffer_with_size err: {}", status));
      return status;
    }
    // The fourth value is the row length in bytes: a picture 640 wide has 2,560 bytes a row, with
    // no padding. The struct borrows the store's pixels and does not copy them.
    image = bef_effect_image_t{pixels, static_cast<int>(image_width), static_cast<int>(image_height),
                               static_cast<int>(image_width * 4), 0, 0};
  }
  const bef_effect_image_t* record = found ? &image : nullptr;
  if (const int status = bef_effect_ai_set_render_cache_texture_with_buffer(m_engine, m_background_key.c_str(), record);
      status != 0) {
    error_limited(fmt::format("bef_effect_ai_set_render_cache_texture_with_buffer err: {}, pointer: 0x{:X}", status,
                              reinterpret_cast<std::uintptr_t>(record)));
    return status;
  }
  // A debugging aid behind a feature flag. A failed save is logged and the frame goes on, because
  // the engine already has the picture.
  if (found && ServiceParameterRequestExtra::has_feature(m_launch_parameter,
                                                         ServiceParameterRequest::FeatureFlagMessage::LiveServiceSaveBFaceRenderCacheImage)) {
    const std::int32_t status = plugin_g_face_fx_20_0_save_cache_png_file(
        image.data, image_width * image_height * 4, image_width, image_height,
        reinterpret_cast<const std::uint8_t*>(m_background_key.data()), m_background_key.size(),
        m_launch_parameter.video_buffer_format() == ServiceParameterRequest::R_G_B_A ? 1 : 0);
    print_log_b_face_string_info(fmt::format("plugin_g_face_fx_20_0_save_cache_png_file save to {}, result: {}", m_background_key, status));
    if (status != 0) error_limited(fmt::format("plugin_g_face_fx_20_0_save_cache_png_file err: {}", status));
  }
  // Cleared at the end, so an early return above leaves the flag raised and the next frame tries
  // again. A missing picture clears it too and is not looked up for each frame.
  m_background_changed = false;
  return 0;
}

// One frame on the GL thread: refresh the background if needed, adapt to a new size, upload,
// analyse, draw the effect and read the result back. Going from 1280 x 720 to 640 x 360 takes the
// resize steps once; the next 640 x 360 frame does just the upload and the steps after it.
std::int32_t FaceFxManager::render_b_face_frame(const std::uint8_t* source, std::uint8_t* result, std::size_t width,
                                                std::size_t height) {
  const auto& host = host_functions();
  const auto image_to_texture = host.image_to_texture.load();
  const auto texture_to_image = host.texture_to_image.load();
  if (image_to_texture == nullptr || texture_to_image == nullptr) {
    error_limited("render_b_face_frame err: texture functions not registered");
    return -1;
  }
  const bool resized = width != m_engine_width || height != m_engine_height;
  // An empty key means no background was chosen. A resize counts as a change because the picture
  // is fetched for the frame's size. This precedes the size update below, so if it fails the next
  // frame still sees a new size and repeats it.
  if (!m_background_key.empty() && (m_background_changed || resized)) {
    if (const std::int32_t status = refresh_background(width, height); status != 0) return status;
  }
  if (resized) {
    m_engine_width = width;
    m_engine_height = height;
    if (const int status = bef_effect_ai_set_width_height(m_engine, static_cast<int>(width), static_cast<int>(height)); status != 0) {
      error_limited(fmt::format("bef_effect_ai_set_width_height err: {}", status));
      return status;
    }
    // Uploads the source to the output texture too, so that texture has the new size before the
    // engine draws into it. Its content is then replaced by the processed frame.
    if (const std::int32_t status = image_to_texture(source, width, height, m_dst_texture); status != 0) {
      error_limited(fmt::format("g_b_face_image_to_texture err: {}", status));
      return status;
    }
  }
  if (const std::int32_t status = image_to_texture(source, width, height, m_src_texture); status != 0) {
    error_limited(fmt::format("g_b_face_image_to_texture err: {}", status));
    return status;
  }
  // A failed analysis is logged but does not end the frame; the draw call below still runs and its
  // status decides.
  if (const int status = bef_effect_ai_algorithm_texture(m_engine, m_src_texture, m_time_stamp); status != 0) {
    error_limited(fmt::format("bef_effect_ai_algorithm_texture err: {}", status));
  }
  if (const int status = bef_effect_ai_process_texture(m_engine, m_src_texture, m_dst_texture, m_time_stamp); status != 0) {
    error_limited(fmt::format("bef_effect_ai_process_texture err: {}", status));
    return status;
  }
  if (const std::int32_t status = texture_to_image(m_dst_texture, result, width, height); status != 0) {
    error_limited(fmt::format("g_b_face_texture_to_image err: {}", status));
    return status;
  }
  // Advances by one for a frame that got all the way through, so a failed frame leaves the time
  // for the next one to use.
  m_time_stamp += 1.0;
  return 0;
}

// Entry for commands. 0 means an answer was written, even if that answer is a failure; negative
// codes mean that none was. The lock is held for the whole command, so a slow picture download in
// command 13 makes the next command wait.
std::int32_t process_to_b_face_native_request(const Request* request, Response* response) {
  std::lock_guard guard(b_face_process_lock());
  if (response == nullptr) return -128;
  if (request == nullptr) {
    *response->mutable_a_create_pointer_11_response() = failed<CreateResponse>("to_b_face_native_request null pointer err");
    return 0;
  }
  print_log_b_face_string_info(fmt::format("process_to_b_face_native_request: {}", request->ShortDebugString()));
  switch (request->to_face_byte_native_request_case()) {
    case Request::TO_FACE_BYTE_NATIVE_REQUEST_NOT_SET:
      print_log_b_face_string_debug("TO_FACE_BYTE_NATIVE_REQUEST_NOT_SET err");
      // The response is left untouched here, so the caller has to look at the code.
      return -202;
    case Request::kACreatePointer11Request:
      *response->mutable_a_create_pointer_11_response() = FaceFxManager::c_11_create_pointer(request->a_create_pointer_11_request());
      return 0;
    case Request::kAInitialization12Request:
      *response->mutable_a_initialization_12_response() = FaceFxManager::c_12_initialization(request->a_initialization_12_request());
      return 0;
    case Request::kAChangeNode13Request:
      *response->mutable_a_change_node_13_response() = FaceFxManager::c_13_change_node(request->a_change_node_13_request());
      return 0;
    case Request::kAEnableFaceFx14Request:
      *response->mutable_a_enable_face_fx_14_response() = FaceFxManager::c_14_enable_face_fx(request->a_enable_face_fx_14_request());
      return 0;
    case Request::kAChangeColorFilter15Request:
      *response->mutable_a_change_color_filter_15_response() =
          FaceFxManager::c_15_change_color_filter(request->a_change_color_filter_15_request());
      return 0;
  }
  *response->mutable_a_create_pointer_11_response() = failed<CreateResponse>("to_b_face_native_request switch err");
  return 0;
}

}  // namespace face_fx_bridge
