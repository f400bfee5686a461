/*
 * Makes the hidden GLFW window with its OpenGL context and moves RGBA pixels between caller
 * buffers and 2D textures. The window must be made first and its context made current on the
 * calling thread, because the texture functions act on whatever context is current there. Each
 * texture function clears old OpenGL errors, does its work, then turns a new error into a result
 * code through one shared check. Pixel-store settings are changed just for the length of a
 * transfer and put back when the guard object leaves scope.
 */
#include "event-msvc-loop/plugin_loop_event.hpp"

#include <GL/gl.h>
#include <GLFW/glfw3.h>

#include <array>
#include <limits>

#include <fmt/format.h>

#include "basic-system/system_log.hpp"
#include "nimbo_shared_frog/nimbo_frog_native/dynamic_lib_loading/plugin_host_stub/plugin_host_stub.hpp"

namespace {

using event_msvc_loop::texture_argument_error;
using event_msvc_loop::texture_gl_error;
using event_msvc_loop::texture_size_error;

// Errors left by earlier calls would be taken for this call's.
void clear_gl_errors() {
  // OpenGL can hold several error flags and hands out one per call, so a single read could leave
  // some behind. The loop needs a current context.
  while (glGetError() != GL_NO_ERROR) {
  }
}

// Logs the first error with the step's name and drops the rest, so one failing step gives one
// record and one code.
std::int32_t checked_gl(std::string_view step) {
  const GLenum error = glGetError();
  if (error == GL_NO_ERROR) return 0;
  clear_gl_errors();
  print_log_string_error(fmt::format("{} gl error: 0x{:X}", step, error));
  return texture_gl_error;
}

// Rows of exactly width × 4 bytes for the call, whatever pixel-store state the context was left
// with (a longer row length or skips would read or write past the caller's buffer); restored after.
class TightPixelRows {
 public:
  // Pack settings govern reads from OpenGL into memory, unpack settings govern uploads from
  // memory.
  explicit TightPixelRows(bool pack)
      : m_names(pack ? std::array<GLenum, 4>{GL_PACK_ROW_LENGTH, GL_PACK_SKIP_ROWS, GL_PACK_SKIP_PIXELS, GL_PACK_ALIGNMENT}
                     : std::array<GLenum, 4>{GL_UNPACK_ROW_LENGTH, GL_UNPACK_SKIP_ROWS, GL_UNPACK_SKIP_PIXELS,
                                             GL_UNPACK_ALIGNMENT}) {
    // In the order of m_names. Alignment 4 adds no padding, since RGBA rows are multiples of 4
    // bytes: a width of 3 gives 12.
    constexpr std::array<GLint, 4> tight{0, 0, 0, 4};
    for (std::size_t index = 0; index < m_names.size(); ++index) {
      // The old value must be read before the next line overwrites it, or the destructor would
      // restore the tight value.
      glGetIntegerv(m_names[index], &m_saved[index]);
      glPixelStorei(m_names[index], tight[index]);
    }
  }
  // A copy would restore the saved state a second time, possibly over later changes.
  TightPixelRows(const TightPixelRows&) = delete;
  TightPixelRows& operator=(const TightPixelRows&) = delete;
  ~TightPixelRows() {
    for (std::size_t index = 0; index < m_names.size(); ++index) glPixelStorei(m_names[index], m_saved[index]);
  }

 private:
  std::array<GLenum, 4> m_names;
  std::array<GLint, 4> m_saved{};
};

// A larger side would not survive the cast to the signed GLsizei: with 32 bits, 2147483647 passes
// and 2147483648 is refused.
bool fits_gl_size(std::size_t side) { return side <= static_cast<std::size_t>(std::numeric_limits<GLsizei>::max()); }

}  // namespace

void gl_err_func(int code, const char* description) {
  print_log_string_error(fmt::format("gl code: {}, msg: {}", code, description != nullptr ? description : ""));
}

GLFWwindow* plugin_m_event_loop_20_init_glfw_context(std::int32_t major, std::int32_t minor, bool core_profile,
                                                     bool forward_compat) {
  print_log_string_info("glfwInit begin");
  // GLFW allows this before glfwInit, so failures of the initialisation itself are reported too.
  glfwSetErrorCallback(gl_err_func);
  const int initialised = glfwInit();
  print_log_string_info(fmt::format("glfwInit result: {}", initialised));
  if (initialised != GLFW_TRUE) {
    print_log_string_error(fmt::format("gl init result: {}", initialised));
    return nullptr;
  }
  // Hints persist between window creations; without the reset, an earlier call's profile would
  // carry over.
  glfwDefaultWindowHints();
  glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, major);
  glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, minor);
  // Set on request alone: GLFW refuses a core profile below OpenGL 3.2 and forward compatibility
  // below 3.0, so a 2.1 context needs both left at their defaults.
  if (core_profile) glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
  if (forward_compat) glfwWindowHint(GLFW_OPENGL_FORWARD_COMPAT, GLFW_TRUE);
  glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
  print_log_string_info("glfwCreateWindow begin");
  GLFWwindow* window = glfwCreateWindow(1, 1, "0", nullptr, nullptr);
  if (window == nullptr) {
    print_log_string_error("glfw window null ptr err");
    return nullptr;
  }
  print_log_string_info(fmt::format("glfwCreateWindow window: 0x{:X}", reinterpret_cast<std::uintptr_t>(window)));
  glfwHideWindow(window);
  if (const std::int32_t hidden = plugin_r_event_loop_24_hide_mac_icon(); hidden != 0) {
    print_log_string_error(fmt::format("plugin_g_event_loop_10_hide_mac_dock_icon err: {}", hidden));
    // No one would ever use or free it.
    glfwDestroyWindow(window);
    return nullptr;
  }
  return window;
}

std::int32_t plugin_m_event_loop_21_make_context_current(void* window) {
  glfwMakeContextCurrent(static_cast<GLFWwindow*>(window));
  return 0;
}

std::int32_t plugin_m_event_loop_23_poll_wait_event() {
  glfwPollEvents();
  return 0;
}

std::int32_t plugin_m_event_loop_30_get_texture_id(std::uint32_t* texture) {
  if (texture == nullptr) return texture_argument_error;
  clear_gl_errors();
  GLuint name = 0;
  glGenTextures(1, &name);
  // On failure *texture keeps its old value.
  if (const std::int32_t failed = checked_gl("glGenTextures"); failed != 0) return failed;
  *texture = name;
  return 0;
}

std::int32_t plugin_m_event_loop_31_image_to_texture(const std::uint8_t* rgba, std::size_t width, std::size_t height,
                                                     std::uint32_t texture) {
  // Null pixels with a non-zero area are refused because OpenGL would accept them and leave the
  // texture's contents undefined. Null with a zero side, such as 0 x 5, passes.
  if (!fits_gl_size(width) || !fits_gl_size(height) || (rgba == nullptr && width != 0 && height != 0)) {
    print_log_string_error(fmt::format("image_to_texture argument error: {} x {}, pixels 0x{:X}", width, height,
                                       reinterpret_cast<std::uintptr_t>(rgba)));
    return texture_argument_error;
  }
  clear_gl_errors();
  // Destroyed after the result is computed, so the settings are restored on return and cannot
  // affect the reported code.
  const TightPixelRows rows(false);
  glBindTexture(GL_TEXTURE_2D, texture);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, static_cast<GLsizei>(width), static_cast<GLsizei>(height), 0, GL_RGBA,
               GL_UNSIGNED_BYTE, rgba);
  const std::int32_t uploaded = checked_gl("glTexImage2D");
  glBindTexture(GL_TEXTURE_2D, 0);
  return uploaded;
}

std::int32_t plugin_m_event_loop_32_texture_to_image(std::uint32_t texture, std::uint8_t* rgba, std::size_t width,
                                                     std::size_t height) {
  if (rgba == nullptr) return texture_argument_error;
  clear_gl_errors();
  glBindTexture(GL_TEXTURE_2D, texture);
  GLint texture_width = 0;
  GLint texture_height = 0;
  glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &texture_width);
  glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &texture_height);
  // Checked before the sizes are compared: a failed query leaves them at 0, which would be
  // reported as a size mismatch (-72) instead of an OpenGL error (-73).
  if (const std::int32_t failed = checked_gl("glGetTexLevelParameteriv"); failed != 0) return failed;
  // The whole level is written: a larger texture would overrun the buffer.
  if (static_cast<std::size_t>(texture_width) != width || static_cast<std::size_t>(texture_height) != height) {
    print_log_string_error(fmt::format("texture_to_image size error: texture {} is {} x {}, the buffer {} x {}", texture,
                                       texture_width, texture_height, width, height));
    return texture_size_error;
  }
  const TightPixelRows rows(true);
  glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
  return checked_gl("glGetTexImage");
}
