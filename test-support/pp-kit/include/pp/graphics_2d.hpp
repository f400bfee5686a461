#pragma once

#include <cstdint>

#include "pp/completion_callback.hpp"
#include "pp/geometry.hpp"
#include "pp/image_data.hpp"
#include "pp/instance_handle.hpp"
#include "pp/resource.hpp"

namespace pp {

// A 2-D drawing surface of the host: images are painted into it, Flush shows it in the bound
// instance.
class Graphics2D : public Resource {
 public:
  Graphics2D() = default;
  Graphics2D(const InstanceHandle& instance, const Size& size, bool is_always_opaque);

  [[nodiscard]] const Size& size() const { return m_size; }
  // Copies the whole image with its top-left corner at `top_left`, clipped to the surface.
  void PaintImageData(const ImageData& image, const Point& top_left);
  // A required callback always runs later on the main thread: with PP_OK once the flush is
  // shown, or with the error when the flush cannot start (for example one still in progress).
  std::int32_t Flush(const CompletionCallback& callback);
  // The factor from surface units to the instance's units.
  bool SetScale(float scale);

 private:
  Size m_size;
};

}  // namespace pp
