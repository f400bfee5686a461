#pragma once

#include <cstddef>
#include <cstdint>

struct GLFWwindow;

// The windowing and OpenGL calls of the main thread. Everything here runs on the thread that owns
// the OpenGL context (the main thread, inside its commands); texture functions act on the context
// current there.
namespace event_msvc_loop {

// Results of the texture functions other than 0.
inline constexpr std::int32_t texture_argument_error = -71;  // a null pointer, or a size OpenGL cannot take
inline constexpr std::int32_t texture_size_error = -72;      // the texture's size is not the buffer's
inline constexpr std::int32_t texture_gl_error = -73;        // OpenGL reported an error

}  // namespace event_msvc_loop

// GLFW's error callback: one Error record "gl code: <code>, msg: <description>".
void gl_err_func(int code, const char* description);

// Makes a hidden 1 by 1 window (title "0") with an OpenGL context of the given version, profile and
// forward compatibility, hides the dock icon, and returns the window; null when any step failed (a
// window made before the failing step is destroyed). The context is not made current.
GLFWwindow* plugin_m_event_loop_20_init_glfw_context(std::int32_t major, std::int32_t minor, bool core_profile,
                                               bool forward_compat);
// Makes the window's context current on the calling thread: 0.
std::int32_t plugin_m_event_loop_21_make_context_current(void* window);
// Handles the pending window events without waiting: 0.
std::int32_t plugin_m_event_loop_23_poll_wait_event();

// One new texture name, written to *texture: 0, or a texture error code.
std::int32_t plugin_m_event_loop_30_get_texture_id(std::uint32_t* texture);
// Uploads width × height RGBA pixels (rows top to bottom, no padding) as level 0 of the 2D
// texture and unbinds it: 0, or a texture error code.
std::int32_t plugin_m_event_loop_31_image_to_texture(const std::uint8_t* rgba, std::size_t width, std::size_t height,
                                                     std::uint32_t texture);
// Reads level 0 of the 2D texture into rgba, which holds width × height × 4 bytes; the texture
// stays bound. Refused (nothing written) when the texture's size is not width × height: 0, or a
// texture error code.
std::int32_t plugin_m_event_loop_32_texture_to_image(std::uint32_t texture, std::uint8_t* rgba, std::size_t width,
                                                     std::size_t height);
