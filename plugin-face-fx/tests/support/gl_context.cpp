/*
 * Gives the tests an OpenGL context on a hidden window, and copies RGBA bytes into and out of 2D
 * textures. A GlContext has to be current on the calling thread before texture_with, pixels_of or
 * delete_texture runs, because OpenGL calls act on that thread's current context. The two copying
 * functions bind their texture to GL_TEXTURE_2D and leave that binding at 0, not at what was bound
 * before. A texture's bytes go in with texture_with and come back with pixels_of under the same
 * width and height, and the caller ends the texture's life with delete_texture.
 */
#include "support/gl_context.hpp"

#include <GL/gl.h>
#include <GLFW/glfw3.h>
#include <unistd.h>

#include <filesystem>

namespace face_fx_test {

// Either step can fail, for example without a display; m_window then stays null, which is what
// ready() reports. GLFW wants initialization and window creation on the main thread, so construct
// the object there and move the context afterwards.
GlContext::GlContext() {
  // A repeated glfwInit returns GLFW_TRUE at once, so a second GlContext in the same process gets
  // past this line too.
  if (glfwInit() != GLFW_TRUE) return;
  // Hints apply to windows created later, so this has to come before glfwCreateWindow.
  glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
  // The window only carries the context, so one pixel is enough. The last null argument means no
  // object sharing: a texture name made in one GlContext does not refer to the same texture in
  // another.
  m_window = glfwCreateWindow(1, 1, "face-fx-test", nullptr, nullptr);
  // The null check matters: making a null window current would detach whatever context the thread
  // already had.
  if (m_window != nullptr) glfwMakeContextCurrent(m_window);
}

// Destroying the window destroys its context as well, and with it the textures still living there.
// The context must not be current on another thread at this point. GLFW itself stays initialized,
// so other GlContext objects keep working.
GlContext::~GlContext() {
  if (m_window != nullptr) glfwDestroyWindow(m_window);
}

// A context can be current on one thread at a time, so the thread that holds it calls
// release_current before another thread calls this. With a null m_window the call detaches the
// thread's context, just as release_current does.
void GlContext::make_current() const { glfwMakeContextCurrent(m_window); }
// Static because it detaches whichever context the calling thread has, not the one of a particular
// object.
void GlContext::release_current() { glfwMakeContextCurrent(nullptr); }

// The caller owns the returned name and frees it with delete_texture. The size of the vector is
// not compared with the dimensions: OpenGL reads width * height * 4 bytes from it, so a 2 by 2
// texture needs at least 16.
std::uint32_t texture_with(const std::vector<std::uint8_t>& pixels, int width, int height) {
  GLuint texture = 0;
  glGenTextures(1, &texture);
  glBindTexture(GL_TEXTURE_2D, texture);
  // Rows are read without padding, whatever alignment earlier code set. A row of 3 pixels has 12
  // bytes; an alignment of 8 would step 16 bytes to the next row and shift the image. The setting
  // stays in the context after the call.
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  // Only level 0 is filled, which is the level pixels_of reads back.
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
  // Later calls on GL_TEXTURE_2D can no longer change this texture by accident.
  glBindTexture(GL_TEXTURE_2D, 0);
  return texture;
}

// The rows come back in the order texture_with took them, so the two vectors can be compared byte
// by byte as long as nothing has drawn into the texture.
std::vector<std::uint8_t> pixels_of(std::uint32_t texture, int width, int height) {
  // Widening width first makes the whole product a std::size_t, so a large image does not overflow
  // int. A 2 by 3 texture gives 24 bytes.
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) * height * 4);
  glBindTexture(GL_TEXTURE_2D, texture);
  // The counterpart for reading: rows are written tightly packed, which matches the buffer size
  // computed above.
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  // OpenGL writes the texture's full level 0 and is not told the size of the buffer, so width and
  // height have to be the texture's real dimensions.
  glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
  glBindTexture(GL_TEXTURE_2D, 0);
  return pixels;
}

// OpenGL silently ignores the name 0 and names that are not textures. The context that holds the
// texture has to be current.
void delete_texture(std::uint32_t texture) { glDeleteTextures(1, &texture); }

// Linux keeps the path of the running executable behind this link, so the result does not depend
// on the working directory. There is no slash at the end: "/a/b/test" gives "/a/b", and
// FaceFxLibrary adds its own slash before the file name. If the link cannot be read, read_symlink
// throws.
std::string program_directory() { return std::filesystem::read_symlink("/proc/self/exe").parent_path().string(); }

}  // namespace face_fx_test
