/*
 * Runs the service from its launch parameter to the code that ends the process. Start-up first
 * initialises and logs the parameter, then takes one of three courses by feature flag: crash
 * server, display capture, or the normal service with its plugins and request handlers. The last
 * two share the shared-memory clean-up, the crash handler and the main-thread command loop, and
 * every course that gets past initialisation and build information ends in the same final wait.
 * Most failures along the way are logged and passed over; those that end start-up return their
 * code.
 */
#include "export_binary/export_binary.hpp"

#include <chrono>
#include <string>

#include <fmt/format.h>

#include "basic-system/system_log.hpp"
#include "crossed_shared_zoviviroz/crossed_system_run_time/crash_in_progress.hpp"
#include "crossed_shared_zoviviroz/crossed_system_run_time/process_stop.hpp"
#include "basic_util_system/basic_util_system.hpp"
#include "event-msvc-loop/command_main_loop.hpp"
#include "nimbo_shared_frog/nimbo_frog_both/service_launcher_parameter/service_launcher_parameter_extra.hpp"
#include "nimbo_shared_frog/nimbo_frog_native/export_closure/shared_memory_error_limited.hpp"
#include "nimbo_shared_frog/nimbo_frog_native/face_system/command_main_loop.hpp"
#include "nimbo_shared_frog/nimbo_frog_native/native_web_socket/web_socket_collector/web_socket_export.hpp"
#include "nimbo_shared_frog/nimbo_frog_native/shared_memory/shared_memory_name_record.hpp"
#include "nimbo_shared_gibbon/nimbo_gibbon_native/service_export/context_pass_export.hpp"
#include "nimbo_shared_gibbon/nimbo_gibbon_native/service_export/service_basic_export.hpp"
#include "plugin-register/register_b_face_plugin.hpp"
#include "plugin-register/register_event_loop.hpp"
#include "plugin-register/register_inverse_display_plugin.hpp"
#include "plugin-register/register_tencent_plugin.hpp"
#include "plugin-register/register_u_face_plugin.hpp"
#include "plugin-register/register_zizud_plugin.hpp"
#include "proto-basic/proto_basic.hpp"
#include "proto_google_nimbo/business/auto_proto_build_info.pb.h"

namespace {

using event_msvc_loop::CommandMainLoop;
using nimbo_shared_frog::nimbo_frog_native::export_closure::SharedMemoryShared61ErrorLimited;
using nimbo_shared_frog::nimbo_frog_native::shared_memory::SharedMemoryNameRecord;
using nimbo_shared_frog::nimbo_frog_both::service_launcher_parameter::ServiceParameterRequestExtra;
using Flag = ServiceParameterRequest::FeatureFlagMessage;

// Logs a non-zero code as "<what> err: <code><suffix>" and passes it on.
std::int32_t logged(std::int32_t code, std::string_view what, std::string_view suffix = "") {
  // Returning the code unchanged lets callers log and test in one expression, or ignore the result
  // where a failure should not stop them.
  if (code != 0) print_log_string_error(fmt::format("{} err: {}{}", what, code, suffix));
  return code;
}

std::int32_t log_build_info() {
  business::auto_proto_build_info::AutoProtoBuildInfo build_info;
  const std::int32_t code = context_pass_11_2_get_build_info(&build_info, set_proto_closure);
  if (code != 0) return logged(code, "context_pass_11_2_get_build_info");
  print_log_string_info(fmt::format("build info:\n{}", build_info.DebugString()));
  return 0;
}

// The processing result is only logged; the process ends with the code of the wait.
std::int32_t run_crash_server() {
  const std::int32_t processed = service_basic_export_11_00_process_crash_context();
  print_log_string_info(fmt::format("crash server process result: {}", processed));
  return service_basic_export_90_pending_wait();
}

// How long a service asked to end by SIGTERM or SIGINT has to end in order before the signal ends it.
constexpr auto termination_grace = std::chrono::seconds(5);

// At the signal, on the clean-up thread once the regions are unlinked: the stop request ends the
// command loop and the final wait, whose result then ends the process.
void end_in_order_within_grace() {
  // The stop comes first: logging may wait on a full log file or console.
  crossed_shared_zoviviroz::crossed_system_run_time::ProcessStop::request();
  print_log_string_info("termination signal: ending in order");
}

// Past the grace the pending rate-limited summaries are written, then the signal ends the service.
constexpr SharedMemoryNameRecord::TerminationSteps termination_steps{
    .at_signal = &end_in_order_within_grace,
    .past_grace = &SharedMemoryShared61ErrorLimited::flush_pending_summaries,
    .grace = termination_grace,
};

// Names of regions left by a service that no longer runs are removed; this service's own are
// listed under the data cache and removed when it ends, also on SIGTERM or SIGINT.
void keep_shared_memory_names() {
  // Neither failure stops the service. The two steps are independent, so the termination clean-up
  // is installed even when the record could not be kept.
  if (auto kept = SharedMemoryNameRecord::keep_record_in_data_cache(); !kept) {
    print_log_string_error(fmt::format("keep_record_in_data_cache err: {}", kept.error().to_string()));
  }
  if (auto installed = SharedMemoryNameRecord::install_termination_cleanup(termination_steps); !installed) {
    print_log_string_error(fmt::format("install_termination_cleanup err: {}", installed.error().to_string()));
  }
}

void install_crash_handler() {
  print_log_string_info(fmt::format("service_basic_export_10_06_initialize_crash_handler result: {}",
                                    service_basic_export_10_06_initialize_crash_handler()));
  // Tested after the handler is installed, so the requested crash happens with the handler's
  // initialisation already attempted.
  if (ServiceParameterRequestExtra::has_feature(launch_parameter(), Flag::LiveServiceMustCrash)) {
    print_log_string_info("service_basic_export_10_07_must_crash");
    service_basic_export_10_07_must_crash();
  }
}

// The display-capture plugin once per ProcessDisplayCapture entry: how many there were, or the
// code of a failing registration.
struct DisplayCapture {
  // Includes the entry whose registration failed: if the second of three fails, entries is 2 and
  // failure holds its code.
  int entries = 0;
  std::int32_t failure = 0;
};

DisplayCapture register_display_capture() {
  DisplayCapture capture;
  for (const auto flag : ServiceParameterRequestExtra::feature_enum_vec(launch_parameter())) {
    // The flags are walked one by one, since a repeated flag asks for another registration.
    if (flag != Flag::ProcessDisplayCapture) continue;
    ++capture.entries;
    print_log_string_info("display capture begin");
    capture.failure = logged(just_register_plugin_inverse_display(), "just_register_plugin_inverse_display");
    if (capture.failure != 0) break;
  }
  return capture;
}

// Returns nothing because neither result changes what follows: the command loop starts even when a
// handler group failed or the online request was refused.
void run_service_mode() {
  logged(register_proto_plugin(), "register_proto_plugin");
  print_log_string_info("web_socket_export_22_launch_to_server_online_request begin");
  const std::int32_t online = web_socket_export_22_launch_to_server_online_request();
  print_log_string_info(
      fmt::format("loop_render_with_face begin, web_socket_export_22_launch_to_server_online_request result: {}", online));
}

}  // namespace

std::int32_t register_proto_closure_zizud_for_vorn() {
  // The plugin's code is dropped after logging, so the request handler is registered even when its
  // plugin is not usable.
  logged(just_register_plugin_zizud_live(), "just_register_plugin_zizud_live", ", zizud live can not use");
  return logged(web_socket_export_10_0_register_to_zizud_request_received(closure_core_proto_zizud_live),
                "web_socket_export_10_register_to_zizud_request_received", ", zizud live can not use");
}

std::int32_t register_proto_closure_tencent_for_vorn() {
  logged(just_register_plugin_tencent_live(), "just_register_plugin_tencent_live", ", tencent live can not use");
  return logged(web_socket_export_10_1_register_to_tencent_live_request_received(closure_core_proto_tencent_live),
                "web_socket_export_10_1_register_to_tencent_live_request_received", ", tencent live can not use");
}

std::int32_t register_proto_closure_face_for_vorn() {
  // Its result is not looked at because it is always 0.
  just_register_plugin_event_loop();
  logged(just_register_plugin_u_face_native(), "just_register_plugin_u_face_native", ", u face can not use");
  logged(just_register_plugin_b_face_native(), "just_register_plugin_b_face_native", ", b face can not use");
  // A refusal here returns before the B face handler is registered, although both plugins have
  // been through registration by then.
  if (const std::int32_t code = logged(web_socket_export_11_0_register_to_u_face_native_request_received(closure_core_proto_u_face_native),
                                       "web_socket_export_11_0_register_to_u_face_native_request_received", ", u face can not use");
      code != 0) {
    return code;
  }
  return logged(web_socket_export_11_1_register_to_b_face_native_request_received(closure_core_proto_b_face_native),
                "web_socket_export_11_1_register_to_b_face_native_request_received", ", b face can not use");
}

// A handler's failure is logged twice, once by its group with the exact call and once here with
// the group's name. A failing Zizud group leaves the Tencent and face groups unregistered.
std::int32_t register_proto_plugin() {
  if (const std::int32_t code = logged(register_proto_closure_zizud_for_vorn(), "register_proto_closure_zizud_for_vorn"); code != 0) {
    return code;
  }
  if (const std::int32_t code = logged(register_proto_closure_tencent_for_vorn(), "register_proto_closure_tencent_for_vorn");
      code != 0) {
    return code;
  }
  return logged(register_proto_closure_face_for_vorn(), "register_proto_closure_face_for_vorn");
}

namespace {

std::int32_t run_start_up() {
  // Comes first because every later step reads launch_parameter(), beginning with the log record
  // below.
  if (const std::int32_t code = service_basic_export_10_05_initialize_with_arg(&launch_parameter(), set_proto_closure); code != 0) {
    return logged(code, "service_basic_export_10_05_initialize_with_arg");
  }
  print_log_string_info(fmt::format("program begin with:\n{}", launch_parameter().DebugString()));
  // Only a warning; start-up goes on with the value as given.
  if (launch_parameter().scheduler_config().time_sec_blocking() == 0) {
    print_log_string_warn("time_sec_blocking is 0: every request to the render page times out at once");
  }
  if (const std::int32_t code = log_build_info(); code != 0) return code;
  // Branches off before the shared-memory record, the crash handler and the plugins, so a crash
  // server sets up none of them.
  if (ServiceParameterRequestExtra::has_feature(launch_parameter(), Flag::ProcessCrashServer)) return run_crash_server();
  keep_shared_memory_names();
  install_crash_handler();
  // Set before any plugin is registered: the display-capture plugin receives init_basic_window,
  // which posts its work to the main thread.
  CommandMainLoop::vorn_main_loop_pointer = command_main_loop_10_manager_alloc(&CommandMainLoop::vorn_main_sender_ptr);
  const DisplayCapture capture = register_display_capture();
  // A failed capture registration skips the command loop but still waits. The wait's own code is
  // discarded so that the process ends with the reason for the failure.
  if (capture.failure != 0) {
    (void)service_basic_export_90_pending_wait();
    return capture.failure;
  }
  // Display capture replaces service mode: one entry is enough to skip the request handlers and
  // the online request. The command loop below runs in both cases.
  if (capture.entries == 0) run_service_mode();
  // Holds the main thread until the loop ends; its failure is logged and the final wait still
  // follows.
  logged(CommandMainLoop::loop_render_with_face(), "loop_render_with_face");
  return service_basic_export_90_pending_wait();
}

}  // namespace

std::int32_t launch_binary() {
  // Kept in a variable so the crash check runs after start-up has finished and before the caller
  // can begin to exit.
  const std::int32_t code = run_start_up();
  // A crash being handled owns the process's end: the exit (and its destructors) never begins.
  crossed_shared_zoviviroz::crossed_system_run_time::give_way_to_crash();
  return code;
}
