#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct GLFWwindow;

namespace face_fx_test {

// A hidden window whose OpenGL context is current on the thread that made it (a display is
// needed: the tests run under Xvfb).
class GlContext {
 public:
  GlContext();
  GlContext(const GlContext&) = delete;
  GlContext& operator=(const GlContext&) = delete;
  ~GlContext();

  [[nodiscard]] bool ready() const { return m_window != nullptr; }
  void make_current() const;
  static void release_current();

 private:
  GLFWwindow* m_window = nullptr;
};

// A new RGBA8 texture holding the pixels (width * height * 4 bytes).
std::uint32_t texture_with(const std::vector<std::uint8_t>& pixels, int width, int height);
// The texture's level 0 as RGBA8 bytes.
std::vector<std::uint8_t> pixels_of(std::uint32_t texture, int width, int height);
void delete_texture(std::uint32_t texture);

// The folder of the test program (where the build puts b-face-resource).
std::string program_directory();

}  // namespace face_fx_test
