#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "crossed_shared_elephant/crossed_system_math/matrix_generic.hpp"
#include "crossed_shared_elephant/crossed_system_vision/buffered_image_error.hpp"

namespace crossed_shared_elephant::crossed_system_vision {

using crossed_system_math::MatrixF64;
using crossed_system_math::MatrixGeneric;
using crossed_system_math::MatrixUsize;

inline constexpr int buffered_image_declaration_line = __LINE__ + 7;
inline constexpr const char* buffered_image_declaration_file = __FILE__;

// An image of 32-bit pixel words, red in the high byte and alpha in the low byte, held row
// after row from the top. It has the layout of a matrix of words: the height is its row count
// and the width its column count. Pixel (x, y) is element y * width + x. Copies are deep; no
// internal synchronisation.
class BufferedImage {
 public:
  // Where red, green, blue and alpha lie within each 4-byte group of a raw buffer.
  using ChannelIndex = std::array<std::uint64_t, 4>;
  static constexpr ChannelIndex rgba_index{0, 1, 2, 3};
  static constexpr ChannelIndex bgra_index{2, 1, 0, 3};

  BufferedImage() = default;

  // An image of width x height pixels, all 0. A side may be 0; pixel words above the decoders'
  // 512 MiB limit are refused with a SizeLimited error.
  static CrateResult<BufferedImage> sized(std::uint64_t width, std::uint64_t height);
  // The image of a matrix of words (height rows of width words).
  static BufferedImage from_matrix(MatrixGeneric<std::uint32_t> pixels) { return BufferedImage(std::move(pixels)); }

  [[nodiscard]] std::uint64_t width() const noexcept { return m_pixels.size_column; }
  [[nodiscard]] std::uint64_t height() const noexcept { return m_pixels.size_row; }
  [[nodiscard]] const std::vector<std::uint32_t>& element_vec() const noexcept { return m_pixels.element_vec; }
  [[nodiscard]] const MatrixGeneric<std::uint32_t>& as_matrix() const noexcept { return m_pixels; }
  [[nodiscard]] MatrixGeneric<std::uint32_t>& as_matrix_mut() noexcept { return m_pixels; }
  [[nodiscard]] MatrixGeneric<std::uint32_t> into_matrix() && noexcept { return std::move(m_pixels); }

  // Rows and pixels exist by the length of the pixel vector: row y when its words lie within it.
  [[nodiscard]] bool in_range(std::uint64_t x, std::uint64_t y) const noexcept { return x < width() && y < height(); }
  [[nodiscard]] const std::uint32_t* index_xy(std::uint64_t x, std::uint64_t y) const noexcept;
  [[nodiscard]] std::uint32_t* index_xy_mut(std::uint64_t x, std::uint64_t y) noexcept;
  [[nodiscard]] std::optional<std::span<const std::uint32_t>> index_height(std::uint64_t y) const noexcept;
  [[nodiscard]] std::optional<std::span<std::uint32_t>> index_height_mut(std::uint64_t y) noexcept;

  // Raw 8-bit buffers of width x height x 4 bytes.
  static CrateResult<BufferedImage> from_indexed_raw_buffer(std::span<const std::uint8_t> bytes, std::uint64_t width,
                                                            std::uint64_t height, const ChannelIndex& index);
  static CrateResult<BufferedImage> from_rgba8_raw_buffer(std::span<const std::uint8_t> bytes, std::uint64_t width,
                                                          std::uint64_t height);
  static CrateResult<BufferedImage> from_bgra8_raw_buffer(std::span<const std::uint8_t> bytes, std::uint64_t width,
                                                          std::uint64_t height);
  [[nodiscard]] std::vector<std::uint8_t> img_rgba_raw_buffer() const;
  [[nodiscard]] std::vector<std::uint8_t> img_bgra_raw_buffer() const;

  // Decoding of PNG, JPEG, GIF (first frame) and BMP files. Both forms refuse
  // pictures that need more than 512 MiB; the limited form also pictures whose width or height
  // exceeds `size_limit`. Use the limited form for anything from the network.
  static CrateResult<BufferedImage> from_img_buffer(std::span<const std::uint8_t> content);
  static CrateResult<BufferedImage> from_img_buffer_size_limited(std::span<const std::uint8_t> content,
                                                                 std::uint32_t size_limit);
  // A complete RGBA PNG file.
  [[nodiscard]] CrateResult<std::vector<std::uint8_t>> save_to_png_buffer() const;

  // Nearest-neighbour geometry (buffered_image_geometry); results are made with `sized`.
  [[nodiscard]] CrateResult<BufferedImage> sizing_rate(double rate) const;
  [[nodiscard]] CrateResult<BufferedImage> scale_rate(double rate_x, double rate_y) const;
  // Scaled by the larger (outer: covers the target) or smaller (inner: fits inside) side ratio.
  [[nodiscard]] CrateResult<BufferedImage> sizing_outer(MatrixUsize target_size) const;
  [[nodiscard]] CrateResult<BufferedImage> sizing_inner(MatrixUsize target_size) const;
  [[nodiscard]] CrateResult<BufferedImage> crop_image(MatrixUsize origin, MatrixUsize crop_size) const;

  static std::string_view struct_name() { return "BufferedImage"; }
  static std::string struct_name_with_id();
  static std::string_view module_path() {
    return "crate_elephant::common::crossed_shared_elephant::crossed_system_vision::buffered_image";
  }
  static std::string source_path();

  friend bool operator==(const BufferedImage&, const BufferedImage&) = default;

 private:
  explicit BufferedImage(MatrixGeneric<std::uint32_t> pixels) : m_pixels(std::move(pixels)) {}
  [[nodiscard]] CrateResult<BufferedImage> sizing_by_ratio(MatrixUsize target_size, bool cover) const;

  MatrixGeneric<std::uint32_t> m_pixels;
};

}  // namespace crossed_shared_elephant::crossed_system_vision
