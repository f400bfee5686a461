#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "crossed_shared_elephant/crossed_business/rectangle_packing/packing_struct/container_rectangle.hpp"
#include "crossed_shared_elephant/crossed_system_vision/buffered_image.hpp"

namespace nimbo_shared_frog::nimbo_frog_native::image_vision {

using crossed_shared_elephant::crossed_system_vision::BufferedImage;
using crossed_shared_zoviviroz::crossed_error_system::CrateResult;
using crossed_shared_zoviviroz::crossed_error_system::CrateVoid;

// A BufferedImage with the file-system and drawing operations of the native side.
class BufferedImageNative {
 public:
  static BufferedImageNative from_crossed(BufferedImage image) { return BufferedImageNative(std::move(image)); }
  static CrateResult<BufferedImageNative> sized(std::uint64_t width, std::uint64_t height);
  static CrateResult<BufferedImageNative> from_rgba8_raw_buffer(std::span<const std::uint8_t> bytes,
                                                                std::uint64_t width, std::uint64_t height);
  static CrateResult<BufferedImageNative> from_bgra8_raw_buffer(std::span<const std::uint8_t> bytes,
                                                                std::uint64_t width, std::uint64_t height);
  static CrateResult<BufferedImageNative> from_img_buffer(std::span<const std::uint8_t> content);
  // Reads a whole file and decodes it.
  static CrateResult<BufferedImageNative> read_with_result(const std::string& path);

  [[nodiscard]] std::optional<std::span<const std::uint32_t>> index_height(std::uint64_t y) const {
    return m_image.index_height(y);
  }
  [[nodiscard]] std::optional<std::span<std::uint32_t>> index_height_mut(std::uint64_t y) {
    return m_image.index_height_mut(y);
  }
  [[nodiscard]] const std::uint32_t* index_xy(std::uint64_t x, std::uint64_t y) const { return m_image.index_xy(x, y); }
  [[nodiscard]] std::uint32_t* index_xy_mut(std::uint64_t x, std::uint64_t y) { return m_image.index_xy_mut(x, y); }
  [[nodiscard]] bool in_range(std::uint64_t x, std::uint64_t y) const { return m_image.in_range(x, y); }
  [[nodiscard]] CrateResult<std::vector<std::uint8_t>> save_to_png_buffer() const { return m_image.save_to_png_buffer(); }
  // Encodes as PNG and writes a new file (or truncates the existing one) at the path.
  [[nodiscard]] CrateVoid save_to_png_file(const std::string& path) const;

  // Paints the ring of pixels whose distance d from the centre has inner² ≤ d² < outer².
  CrateVoid draw_circle(std::uint32_t colour, double centre_x, double centre_y, double inner_radius,
                        double outer_radius);
  // Paints the disc of pixels whose distance d from the centre has d² < radius².
  CrateVoid fill_circle(std::uint32_t colour, double centre_x, double centre_y, double radius);

  [[nodiscard]] const BufferedImage& image() const noexcept { return m_image; }

 private:
  explicit BufferedImageNative(BufferedImage image) : m_image(std::move(image)) {}
  BufferedImage m_image;
};

// Writes the picture of a packing answer as "<elapsed seconds>.png" into the log directory.
CrateVoid paint_answer(const crossed_shared_elephant::crossed_business::rectangle_packing::packing_struct::ContainerRectangle& answer);

}  // namespace nimbo_shared_frog::nimbo_frog_native::image_vision
