#pragma once

#include <dlfcn.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "face_fx_storage/face_fx_storage_export.hpp"
#include "support/gl_context.hpp"

namespace face_fx_test {

// The built plugin, opened from the test program's folder; its functions by their exported names.
class FaceFxLibrary {
 public:
  FaceFxLibrary() {
    const std::string path = program_directory() + "/libplugin-face-fx-" NIMBO_TARGET_TRIPLE NIMBO_PLUGIN_SUFFIX;
    m_handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  }
  FaceFxLibrary(const FaceFxLibrary&) = delete;
  FaceFxLibrary& operator=(const FaceFxLibrary&) = delete;

  [[nodiscard]] bool loaded() const { return m_handle != nullptr; }
  [[nodiscard]] static std::string error() {
    const char* text = ::dlerror();
    return text == nullptr ? "" : text;
  }

  // The exported function `name` with the type of the declaration `Declared`.
  template <typename Declared>
  Declared* function(const char* name) const {
    return reinterpret_cast<Declared*>(::dlsym(m_handle, name));
  }

 private:
  void* m_handle = nullptr;
};

// The process-wide library (opened once; never closed, as the service never closes it).
inline const FaceFxLibrary& face_fx_library() {
  static const auto* library = new FaceFxLibrary();
  return *library;
}

}  // namespace face_fx_test

// The plugin's function `name`, typed by its declaration in the plugin's header.
#define FACE_FX(name) (*face_fx_test::face_fx_library().function<decltype(name)>(#name))
