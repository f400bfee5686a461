/*
 * Gives a host process its start-up steps, crash handling, build information, camera check, leased
 * resources and final wait as C functions. Initialization comes first: it decodes the launch
 * parameter, sets the directory context, builds the logger and hands the effective parameter back,
 * and the other functions log through that logger. The lease functions turn an opaque handle into
 * a ResourceManager and block the calling thread until its coroutine is done. Errors stay inside
 * as result values and reach the caller as a code, a null pointer or a log line.
 */
#include "nimbo_shared_gibbon/nimbo_gibbon_native/service_export/service_basic_export.hpp"

#include <string>

#include "crossed_shared_zoviviroz/crossed_system_const/const_value_directory.hpp"
#include "crossed_shared_zoviviroz/crossed_system_const/global_ref_sync.hpp"
#include "crossed_shared_zoviviroz/crossed_system_log/log_thread.hpp"
#include "crossed_shared_zoviviroz/crossed_system_pointer/pointer_box.hpp"
#include "crossed_shared_zoviviroz/crossed_system_run_time/const_run_time_10.hpp"
#include "nimbo_shared_frog/nimbo_frog_both/service_launcher_parameter/service_launcher_parameter_extra.hpp"
#include "nimbo_shared_frog/nimbo_frog_native/export_closure/native_log.hpp"
#include "nimbo_shared_gibbon/nimbo_gibbon_native/crash_handler/exec_external_process.hpp"
#include "nimbo_shared_gibbon/nimbo_gibbon_native/crash_handler/init_crash_handler.hpp"
#include "nimbo_shared_gibbon/nimbo_gibbon_native/service_export/context_pass_export.hpp"
#include "nimbo_shared_gibbon/nimbo_gibbon_native/service_export/resource_manager.hpp"
#include "nimbo_shared_gibbon/nimbo_gibbon_native/service_export/vezudu_export.hpp"
#include "nimbo_shared_gibbon/nimbo_gibbon_native/service_export/video_capture_access.hpp"

namespace {

using crossed_shared_zoviviroz::crossed_error_system::CrateError;
using crossed_shared_zoviviroz::crossed_error_system::CrateResult;
using crossed_shared_zoviviroz::crossed_error_system::CrateVoid;
using crossed_shared_zoviviroz::crossed_error_system::located_error;
using crossed_shared_zoviviroz::crossed_system_log::BaseLogBuilder;
using crossed_shared_zoviviroz::crossed_system_pointer::BoxHandle;
using crossed_shared_zoviviroz::crossed_system_pointer::PointerBox;
using crossed_shared_zoviviroz::crossed_system_run_time::ConstRunTimeNative;
using nimbo_shared_frog::nimbo_frog_both::service_launcher_parameter::AutoProtoBuildInfoExtra;
using nimbo_shared_frog::nimbo_frog_both::service_launcher_parameter::DirectoryConfigExtra;
using nimbo_shared_frog::nimbo_frog_both::service_launcher_parameter::ServiceParameterRequestExtra;
using namespace nimbo_shared_gibbon::nimbo_gibbon_native::service_export;
using nimbo_shared_gibbon::nimbo_gibbon_native::crash_handler::ExecExternalProcess;
using nimbo_shared_gibbon::nimbo_gibbon_native::crash_handler::InitCrashHandler;

// The process-wide outcome of attaching the crash handler.
struct AttachedCrashHandler {
  static constexpr std::string_view short_type_name = "AttachedCrashHandler";
  // Shared, so a copy of this struct points at the one stored outcome, including its error.
  std::shared_ptr<const CrateVoid> attached;
};

// Gives back -1 so that a caller can log and return in one statement; the lease function, which
// returns a pointer, ignores it and returns null.
std::int32_t logged_failure(const CrateError& error) {
  NATIVE_LOG_ERROR("{}", error.to_string());
  return -1;
}

// Unpacks the handle in two steps, either of which can fail: the handle to its box, then the box
// to a ResourceManager. The manager is returned by value, which is enough because a copy shares
// the map and lock of the boxed one, so leases made through the copy are seen by later calls.
CrateResult<ResourceManager> resource_manager_of(void* handle) {
  auto boxed = BoxHandle::from_handle(handle);
  if (!boxed) return std::unexpected(std::move(boxed.error()));
  auto manager = PointerBox::cast_box_raw_pointer_ref<ResourceManager>(**boxed);
  if (!manager) return std::unexpected(std::move(manager.error()));
  return manager->get();
}

}  // namespace

std::int32_t service_basic_export_10_05_initialize_with_arg(void* target, PluginFnSetter setter) {
  // A missing result does not stop the start-up: the context and the level filter are skipped, and
  // the effective parameter is still made and handed to the setter.
  auto decoded = ServiceParameterRequestExtra::once_cell_zizud_input_parameter_src();
  // The context is set before the effective parameter is made: making it fixes the context.
  if (decoded) {
    crossed_shared_zoviviroz::crossed_system_const::set_rooting_with_input_context(
        DirectoryConfigExtra::to_context_global_input((*decoded)->directory_config()));
  }
  BaseLogBuilder builder;
  // The console switch is read from the effective parameter, which exists in either case, while
  // the level below comes only from a decoded one.
  if (ServiceParameterRequestExtra::once_cell_zizud_input_parameter_default()->console_log_output()) {
    builder = std::move(builder).console_object();
  }
  if (decoded) {
    // A level number that has no matching filter becomes Debug in convert_to_log_level.
    std::move(builder).build_with_level_filter(convert_to_log_level((*decoded)->log_level_zizud_info().log_level_field()));
  } else {
    std::move(builder).build();
  }
  // Comes last, so the context and the logger are in place when the setter runs. A null setter
  // gives -1 here, but the set-up above has been done by then.
  return context_pass_11_0_get_launch_parameter(target, setter);
}

// Call it after service_basic_export_10_05_initialize_with_arg, which sets up the log directory
// that receives the dump.
std::int32_t service_basic_export_10_06_initialize_crash_handler() {
  NATIVE_LOG_INFO("begin to initialize crash handler");
  // The initializer runs once and its outcome is kept, failure included: a later call does not try
  // to attach again but reports the same stored error.
  const auto handler = crossed_shared_zoviviroz::crossed_system_const::GlobalRefSync::get_ref_sync_or_init<AttachedCrashHandler>(
      [] { return AttachedCrashHandler{std::make_shared<const CrateVoid>(InitCrashHandler::process_crash_handler_native())}; });
  if (!*handler.attached) {
    BaseLogBuilder::log_message_for_error("attached_crash_handler error: " + handler.attached->error().to_string() + "\n");
  }
  NATIVE_LOG_INFO("initialize InitCrashHandler finished");
  return 0;
}

void service_basic_export_10_07_must_crash() {
  // The log thread writes the console: what the start-up printed goes out before the crash.
  crossed_shared_zoviviroz::crossed_system_log::LogThread::flush(crossed_shared_zoviviroz::crossed_system_log::LogThread::exit_flush_limit);
  // The signal depends on the processor, SIGILL on x86 and SIGTRAP on 64-bit Arm; the crash
  // handler covers both. No destructors or exit handlers run after it, which is why the flush has
  // to come before.
  __builtin_trap();
}

std::int32_t service_basic_export_11_00_process_crash_context() {
  NATIVE_LOG_INFO("begin to process crash context");
  if (auto processed = ExecExternalProcess::process_input_context(); !processed) {
    NATIVE_LOG_ERROR("service_basic_export_11_00_process_crash_context error: {}", processed.error().to_string());
    return -1;
  }
  NATIVE_LOG_INFO("process_input_context finished");
  return 0;
}

std::int32_t service_basic_export_21_set_debug_version_proto(void* target, PluginFnSetter setter) {
  auto build_info = AutoProtoBuildInfoExtra::get_compiled_time_stamp_target();
  if (!build_info) return logged_failure(build_info.error());
  // Checked here and not left to the call below, since calling a null function pointer would end
  // the process.
  if (setter == nullptr) return logged_failure(CrateError::located("service_basic_export_21 error: no setter"));
  const std::string bytes = build_info->SerializePartialAsString();
  const std::int32_t code = setter(target, reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
  // Any non-zero setter code is folded into -1 and survives only in the log: a setter that gives 5
  // leaves "error: 5" there. The initialize function differs, as it returns the setter's code
  // itself.
  if (code != 0) return logged_failure(CrateError::located("set_result i_set_proto_closure error: " + std::to_string(code)));
  return 0;
}

bool service_basic_export_30_valid_has_video_capture_access() {
  const VideoCaptureStatus status = VideoCaptureAccess::status();
  NATIVE_LOG_INFO("apple video access status: {}", VideoCaptureAccess::status_name(status));
  // Every status other than Authorized counts as not allowed; the log line above keeps the exact
  // status.
  const bool allowed = status == VideoCaptureStatus::Authorized;
  NATIVE_LOG_DEBUG("io_dbg: service_basic_export_30_valid_has_video_capture_access: input: , output: {}", allowed);
  return allowed;
}

void* service_basic_export_40_resource_alloc(void* resource_manager, void* (*allocator)()) {
  auto manager = resource_manager_of(resource_manager);
  if (!manager) {
    logged_failure(manager.error());
    return nullptr;
  }
  // The coroutine works on the local manager, so that must outlive it; blocking until the lease is
  // done ensures this. The allocator is called while the manager's lock is held, so it must not
  // lease or release on the same manager, or it would wait for itself.
  auto leased = ConstRunTimeNative::block_on_future(manager->lease(allocator));
  if (!leased) {
    logged_failure(leased.error());
    return nullptr;
  }
  return *leased;
}

std::int32_t service_basic_export_41_resource_release(void* resource_manager, void* resource) {
  auto manager = resource_manager_of(resource_manager);
  if (!manager) return logged_failure(manager.error());
  auto released = ConstRunTimeNative::block_on_future(manager->release(resource));
  if (!released) return logged_failure(released.error());
  return 0;
}

// Each call makes a separate manager with its own map, so a resource has to go back to the manager
// that leased it.
void* service_basic_export_43_resource_manager() { return BoxHandle::into_handle(ResourceManager()); }

std::int32_t service_basic_export_90_pending_wait() {
  auto waited = crossed_shared_zoviviroz::crossed_system_run_time::base_wait_on_10();
  // Kept in a variable so that the debug line reports the same code that is returned.
  const std::int32_t result = waited ? 0 : logged_failure(waited.error());
  NATIVE_LOG_DEBUG("io_dbg: service_basic_export_90_pending_wait: input: , output: {}", result);
  return result;
}
