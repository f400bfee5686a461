/*
 * Hands the stored manager handle to the native command loop and returns its result unchanged.
 */
#include "event-msvc-loop/command_main_loop.hpp"

#include "nimbo_shared_frog/nimbo_frog_native/face_system/command_main_loop.hpp"

namespace event_msvc_loop {

std::int32_t CommandMainLoop::loop_render_with_face() {
  return command_main_loop_12_manager_block_local_render(vorn_main_loop_pointer);
}

}  // namespace event_msvc_loop
