#pragma once

#include <atomic>
#include <cstdint>

struct GLFWwindow;

namespace event_msvc_loop {

// The process's one hidden window and its OpenGL context (the Basic context), made on the main
// thread by the first Basic Init command and kept for the life of the process.
struct EventManagerLoop {
  // Results other than 0 and the channel's codes.
  static constexpr std::int32_t already_init = -32;
  static constexpr std::int32_t no_window_yet = -34;
  static constexpr std::int32_t window_not_made = -44;
  static constexpr std::int32_t null_config = -54;
  static constexpr std::int32_t config_without_version = -57;
  static constexpr std::int32_t called_on_main_thread = -58;

  static inline std::atomic<GLFWwindow*> m_window_pointer{nullptr};

  // Posts the window's creation for the FaceVersionConfig at `config` to the main thread, waits
  // for it, and starts the event polling there (once a second, once per process): the creation's
  // result. The first successful call decides the context for the whole process; later ones get
  // -32. Called on the main thread it would wait for itself forever, so it fails there with -58.
  static std::int32_t init_basic_window(const void* config);
  [[nodiscard]] static bool has_init() { return m_window_pointer.load() != nullptr; }
  // On the main thread: makes the window (-32 when there is one, -44 when none could be made).
  static std::int32_t init_window_pointer(std::int32_t major, std::int32_t minor, bool core_profile,
                                          bool forward_compat);
  // On the main thread: makes the window's context current (-34 without a window).
  static std::int32_t make_switch_basic_context();
};

// The body of the window's Basic Init command, with the FaceVersionConfig at `config`.
std::int32_t i_init_basic_closure(void* config);
// The body of the polling command: window events, while there is a window.
std::int32_t poll_event_closure(void* ignored);

}  // namespace event_msvc_loop
