#pragma once

#include <cstdint>

namespace event_msvc_loop {

// The host layer's side of the main-thread command channel.
struct CommandMainLoop {
  // The two handles of command_main_loop_10_manager_alloc, set once at start-up before any plugin
  // is registered; never freed.
  static inline void* vorn_main_loop_pointer = nullptr;
  static inline void* vorn_main_sender_ptr = nullptr;

  // Runs the command loop on the calling (main) thread until the process's stop is requested:
  // 0 then; -1 at once when the manager handle is not one.
  static std::int32_t loop_render_with_face();
};

}  // namespace event_msvc_loop
