/*
 * Creates the window and its context by sending a command to the main thread, then asks for
 * repeated event polling. A caller on another thread enters through init_basic_window, which sends
 * the config with i_init_basic_closure and waits for the response. That closure picks the version
 * out of the config, creates the window and makes its context current. The window pointer is
 * shared state: it is stored once creation succeeds and read again when the context is made
 * current.
 */
#include "event-msvc-loop/event_manager_loop.hpp"

#include <pthread.h>
#include <unistd.h>

#include <fmt/format.h>

#include "basic-system/system_log.hpp"
#include "event-msvc-loop/command_main_loop.hpp"
#include "event-msvc-loop/plugin_loop_event.hpp"
#include "nimbo_shared_frog/nimbo_frog_native/face_system/command_main_loop.hpp"
#include "proto_google_nimbo/business/window_option/opengl_version.pb.h"

namespace event_msvc_loop {
namespace {

using business::window_option::face_version_config::FaceVersionConfig;

constexpr std::uint64_t poll_interval_us = 1'000'000;

bool on_process_main_thread() {
#if defined(__APPLE__)
  return pthread_main_np() != 0;
#else
  // On Linux the main thread's id equals the process id; other threads have ids of their own.
  return gettid() == getpid();
#endif
}

struct WindowRequirements {
  std::int32_t major;
  std::int32_t minor;
  bool core_profile;
  bool forward_compat;
};

// A template because the config's two version messages are separate types with the same four
// accessors.
template <typename Version>
WindowRequirements requirements_of(const Version& version) {
  return WindowRequirements{static_cast<std::int32_t>(version.version_major()),
                            static_cast<std::int32_t>(version.version_minor()), version.core_profile(),
                            version.forward_compat()};
}

}  // namespace

// The config must stay alive until the response arrives, because the closure reads it through the
// bare pointer. Returns 0 or the first failure's code.
std::int32_t EventManagerLoop::init_basic_window(const void* config) {
  if (on_process_main_thread()) {
    print_log_string_error(fmt::format(
        "init_basic_window err: called on the main thread, which runs the commands it would wait for, return {}",
        called_on_main_thread));
    return called_on_main_thread;
  }
  void* response = nullptr;
  const std::int32_t sent = command_main_loop_30_0_command_send_basic_init(
      CommandMainLoop::vorn_main_sender_ptr, const_cast<void*>(config), i_init_basic_closure,
      EventManagerLoop::make_switch_basic_context, &response);
  if (sent != 0) {
    print_log_string_error(fmt::format("command_main_loop_30_0_command_send_basic_init err: {}", sent));
    return sent;
  }
  // Received before polling is requested, so the window attempt has finished by then.
  const std::int32_t made = command_main_loop_31_command_receive_response(response);
  print_log_string_info("command_main_loop_30_1_manager_send_receive_poll_event begin");
  // Requested even when the window attempt failed; poll_event_closure then returns 0 without
  // polling. The result is only logged and never changes the return value.
  const std::int32_t polling = command_main_loop_30_1_manager_send_receive_poll_event(
      CommandMainLoop::vorn_main_sender_ptr, nullptr, poll_event_closure, poll_interval_us);
  print_log_string_info(fmt::format("command_main_loop_30_1_manager_send_receive_poll_event result: {}", polling));
  if (made == 0) return 0;
  print_log_string_error(fmt::format("command_main_loop_31_command_receive_response err: {}", made));
  return made;
}

std::int32_t EventManagerLoop::init_window_pointer(std::int32_t major, std::int32_t minor, bool core_profile,
                                                   bool forward_compat) {
  print_log_string_info(fmt::format("init_window_pointer: {}, {}, {}, {}", major, minor, core_profile, forward_compat));
  if (has_init()) {
    print_log_string_error(fmt::format("event manager loop has already init, return {}", already_init));
    return already_init;
  }
  GLFWwindow* window = plugin_m_event_loop_20_init_glfw_context(major, minor, core_profile, forward_compat);
  if (window == nullptr) {
    print_log_string_error(fmt::format("event manager loop init null pointer, return {}", window_not_made));
    return window_not_made;
  }
  // Stored only after creation succeeded, so a failed attempt leaves the pointer untouched.
  m_window_pointer.store(window);
  return 0;
}

// Serves two callers: i_init_basic_closure calls it directly, and init_basic_window also passes it
// along with the command.
std::int32_t EventManagerLoop::make_switch_basic_context() {
  GLFWwindow* window = m_window_pointer.load();
  if (window == nullptr) {
    print_log_string_error(fmt::format("event manager loop make switch context has not init, return {}", no_window_yet));
    return no_window_yet;
  }
  if (const std::int32_t made = plugin_m_event_loop_21_make_context_current(window); made != 0) {
    print_log_string_error(fmt::format("plugin_m_event_loop_21_make_context_current err: {}", made));
    return made;
  }
  return 0;
}

std::int32_t i_init_basic_closure(void* config) {
  if (config == nullptr) {
    print_log_string_error("c_proto_version null");
    return EventManagerLoop::null_config;
  }
  // The cast is unchecked: config must point to a FaceVersionConfig.
  const auto& version = *static_cast<const FaceVersionConfig*>(config);
  print_log_string_info(fmt::format("i_init_basic_closure_version: {}", version.DebugString()));
  WindowRequirements wanted{};
  // Exactly one version is used: with face_b_field_data set to major 3, minor 2, wanted becomes
  // {3, 2, ...} and goes to init_window_pointer.
  switch (version.version_either_data_case()) {
    case FaceVersionConfig::kFaceUFieldData:
      wanted = requirements_of(version.face_u_field_data());
      break;
    case FaceVersionConfig::kFaceBFieldData:
      wanted = requirements_of(version.face_b_field_data());
      break;
    case FaceVersionConfig::VERSION_EITHER_DATA_NOT_SET:
      print_log_string_error("VERSION_EITHER_DATA_NOT_SET error");
      return EventManagerLoop::config_without_version;
  }
  if (const std::int32_t made =
          EventManagerLoop::init_window_pointer(wanted.major, wanted.minor, wanted.core_profile, wanted.forward_compat);
      made != 0) {
    print_log_string_error(fmt::format("init_window_pointer err: {}", made));
    return made;
  }
  // Must follow init_window_pointer, which stores the window this call loads; otherwise it returns
  // no_window_yet.
  if (const std::int32_t switched = EventManagerLoop::make_switch_basic_context(); switched != 0) {
    print_log_string_error(fmt::format("EventManagerLoop::make_switch_basic_context err: {}", switched));
    return switched;
  }
  return 0;
}

std::int32_t poll_event_closure(void*) {
  // Without a window there is nothing to poll, and GLFW would report every poll as an error.
  if (!EventManagerLoop::has_init()) return 0;
  return plugin_m_event_loop_23_poll_wait_event();
}

}  // namespace event_msvc_loop
