/*
 * Builds images from raw pixels, encoded bytes or files, paints rings and discs into them, and
 * writes them out as PNG. The factories hand the work to BufferedImage and pass its result through
 * one helper, which rewraps the picture or forwards the error unchanged. Drawing first narrows the
 * pixels to a clamped bounding box, then tests each one by squared distance. A packing answer
 * takes the whole route: drawn, encoded, decoded, then saved under a name made from the elapsed
 * time.
 */
#include "nimbo_shared_frog/nimbo_frog_native/image_vision/buffered_image_native.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "crossed_shared_zoviviroz/crossed_system_const/const_value_directory.hpp"
#include "crossed_shared_zoviviroz/crossed_system_file/file_system.hpp"
#include "crossed_shared_zoviviroz/crossed_system_math/saturating_cast.hpp"
#include "crossed_shared_zoviviroz/crossed_system_trait/trait_option_result.hpp"

namespace nimbo_shared_frog::nimbo_frog_native::image_vision {
namespace {

using crossed_shared_zoviviroz::crossed_system_file::FileSystem;
using crossed_shared_zoviviroz::crossed_system_math::saturating_unsigned;

template <typename Made>
CrateResult<BufferedImageNative> wrapped(Made made) {
  // The error must be taken out first, since dereferencing a failed result is undefined.
  if (!made) return std::unexpected(std::move(made.error()));
  return BufferedImageNative::from_crossed(std::move(*made));
}

// [floor(centre - radius), ceil(centre + radius)) saturated to unsigned and held within the image.
struct PixelRange {
  std::uint64_t begin;
  std::uint64_t end;
};
// With centre 10.5 and radius 2 the range is 8 to 13, end excluded; with centre 1 and radius 3 the
// begin of -2 saturates to 0. A circle wholly past the far edge gets begin and end both equal to
// size, so its loop doesn't run.
PixelRange range_around(double centre, double radius, std::uint64_t size) {
  return PixelRange{std::min(saturating_unsigned(std::floor(centre - radius)), size),
                    std::min(saturating_unsigned(std::ceil(centre + radius)), size)};
}

// The shortest decimal text of the value, never in exponent form ("2.5", "3", "0.000012").
std::string shortest_decimal(double value) {
  char text[512];
  // No finite double needs 512 characters in this form, so the error code is not examined.
  // to_chars writes no terminator, hence the string is cut at the returned end.
  const auto end = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed).ptr;
  return std::string(text, end);
}

}  // namespace

CrateResult<BufferedImageNative> BufferedImageNative::sized(std::uint64_t width, std::uint64_t height) {
  return wrapped(BufferedImage::sized(width, height));
}

CrateResult<BufferedImageNative> BufferedImageNative::from_rgba8_raw_buffer(std::span<const std::uint8_t> bytes,
                                                                           std::uint64_t width, std::uint64_t height) {
  return wrapped(BufferedImage::from_rgba8_raw_buffer(bytes, width, height));
}

CrateResult<BufferedImageNative> BufferedImageNative::from_bgra8_raw_buffer(std::span<const std::uint8_t> bytes,
                                                                           std::uint64_t width, std::uint64_t height) {
  return wrapped(BufferedImage::from_bgra8_raw_buffer(bytes, width, height));
}

CrateResult<BufferedImageNative> BufferedImageNative::from_img_buffer(std::span<const std::uint8_t> content) {
  return wrapped(BufferedImage::from_img_buffer(content));
}

CrateResult<BufferedImageNative> BufferedImageNative::read_with_result(const std::string& path) {
  auto bytes = FileSystem::from_file_byte_result(path);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  return from_img_buffer(*bytes);
}

// Encoding comes before any file access, so a picture that fails to encode leaves an existing file
// at the path untouched.
CrateVoid BufferedImageNative::save_to_png_file(const std::string& path) const {
  auto png = m_image.save_to_png_buffer();
  if (!png) return std::unexpected(std::move(png.error()));
  return FileSystem::new_file_result(path, std::span<const std::uint8_t>(*png));
}

CrateVoid BufferedImageNative::draw_circle(std::uint32_t colour, double centre_x, double centre_y,
                                           double inner_radius, double outer_radius) {
  const PixelRange columns = range_around(centre_x, outer_radius, m_image.width());
  const PixelRange rows = range_around(centre_y, outer_radius, m_image.height());
  // Comparing squares spares a square root per pixel.
  const double inner = inner_radius * inner_radius;
  const double outer = outer_radius * outer_radius;
  for (std::uint64_t x = columns.begin; x < columns.end; ++x) {
    for (std::uint64_t y = rows.begin; y < rows.end; ++y) {
      const double dx = static_cast<double>(x) - centre_x;
      const double dy = static_cast<double>(y) - centre_y;
      const double distance = dx * dx + dy * dy;
      // The box still holds corners and the hole, which are skipped here. The outer bound is
      // exclusive: a disc of radius 1 around (5, 5) visits columns and rows 4 and 5 but paints
      // only (5, 5), as (4, 5) has distance 1.
      if (distance < inner || distance >= outer || !in_range(x, y)) continue;
      // A null pointer leaves the optional empty, so it ends as an error instead of being written
      // through. Pixels painted before that keep their new colour.
      std::optional<std::uint32_t*> pixel;
      if (auto* word = index_xy_mut(x, y)) pixel = word;
      auto reached = crossed_shared_zoviviroz::crossed_system_trait::value_unwrap_position(
          pixel, [] { return crate_zoviviroz::private_export::location_text(); });
      if (!reached) return std::unexpected(std::move(reached.error()));
      **reached = colour;
    }
  }
  return {};
}

// An inner radius of 0 excludes nothing, as no squared distance is below 0; a radius of 0 paints
// nothing.
CrateVoid BufferedImageNative::fill_circle(std::uint32_t colour, double centre_x, double centre_y, double radius) {
  return draw_circle(colour, centre_x, centre_y, 0.0, radius);
}

CrateVoid paint_answer(
    const crossed_shared_elephant::crossed_business::rectangle_packing::packing_struct::ContainerRectangle& answer) {
  auto drawn = answer.template_png();
  if (!drawn) return std::unexpected(std::move(drawn.error()));
  auto png = drawn->save_to_png_buffer();
  if (!png) return std::unexpected(std::move(png.error()));
  auto decoded = BufferedImageNative::from_img_buffer(*png);
  if (!decoded) return std::unexpected(std::move(decoded.error()));
  // Microseconds become seconds for the file name: 2500000 gives "2.5.png" and 12 gives
  // "0.000012.png".
  const double seconds =
      static_cast<double>(crossed_shared_zoviviroz::crossed_system_const::elapsed_micro_sec()) / 1'000'000.0;
  return decoded->save_to_png_file(crossed_shared_zoviviroz::crossed_system_const::get_log_directory_path() + "/" +
                                   shortest_decimal(seconds) + ".png");
}

}  // namespace nimbo_shared_frog::nimbo_frog_native::image_vision
