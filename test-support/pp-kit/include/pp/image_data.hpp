#pragma once

#include <cstdint>

#include "pp/geometry.hpp"
#include "pp/instance_handle.hpp"
#include "pp/resource.hpp"

namespace pp {

// Pixels of 4 bytes in rows of stride() bytes (at least width * 4), mapped while the object
// lives. Null when the host could not make it (a size that is empty or too large).
class ImageData : public Resource {
 public:
  ImageData() = default;
  ImageData(const InstanceHandle& instance, PP_ImageDataFormat format, const Size& size, bool init_to_zero);

  [[nodiscard]] PP_ImageDataFormat format() const { return m_description.format; }
  [[nodiscard]] Size size() const { return Size(m_description.size); }
  [[nodiscard]] std::int32_t stride() const { return m_description.stride; }
  [[nodiscard]] void* data() const { return m_data; }

 private:
  PP_ImageDataDesc m_description{PP_IMAGEDATAFORMAT_BGRA_PREMUL, {0, 0}, 0};
  void* m_data = nullptr;
};

}  // namespace pp
