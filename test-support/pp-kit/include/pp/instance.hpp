#pragma once

#include <cstdint>

#include "pp/geometry.hpp"
#include "pp/graphics_2d.hpp"
#include "pp/instance_handle.hpp"
#include "pp/var.hpp"

namespace pp {

// One element of the page. The host calls Init once, then view changes; the object is deleted
// when the element goes away. Every call comes on the main thread.
class Instance {
 public:
  explicit Instance(PP_Instance instance);
  Instance(const Instance&) = delete;
  Instance& operator=(const Instance&) = delete;
  virtual ~Instance();

  [[nodiscard]] PP_Instance pp_instance() const { return m_instance; }

  // The element's arguments, in order; false refuses the element.
  virtual bool Init(std::uint32_t argc, const char* argn[], const char* argv[]);
  virtual void DidChangeView(const Rect& position, const Rect& clip);
  virtual void DidChangeFocus(bool has_focus);

  bool BindGraphics(const Graphics2D& graphics);
  void PostMessage(const Var& message);
  void PostVezuduMessage(const Var& message) { PostMessage(message); }

 private:
  PP_Instance m_instance;
};

}  // namespace pp
