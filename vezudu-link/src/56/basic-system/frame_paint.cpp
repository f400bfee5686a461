#include "basic-system/frame_paint.hpp"

#include <algorithm>
#include <cstring>

namespace photo_e {

namespace {

// Wider vectors where the processor has them; one plain copy elsewhere. Sanitizer builds keep
// the plain loops: the clones' ifunc resolvers run before a sanitizer's runtime is up.
#if defined(__linux__) && defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && \
    !defined(NIMBO_SANITIZED) && !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
#define PHOTO_E_VECTOR_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define PHOTO_E_VECTOR_CLONES
#endif

constexpr std::size_t reach = 4;
constexpr std::uint32_t white = 0xFFFFFFFFU;

std::uint32_t pixel_at(const std::uint8_t* row, std::size_t x) {
  std::uint32_t value;
  std::memcpy(&value, row + x * 4, sizeof value);
  return value;
}

// The rows a paint keeps: the 9 of the filter and the one leaving it.
constexpr std::size_t ring_rows = 2 * reach + 2;

}  // namespace

void copy_frame_rows(const std::uint8_t* frame, std::size_t width, std::size_t height, std::uint8_t* image,
                     std::size_t stride) {
  const std::size_t row_bytes = width * 4;
  if (stride == row_bytes) {
    std::memcpy(image, frame, row_bytes * height);
    return;
  }
  for (std::size_t y = 0; y < height; ++y) std::memcpy(image + y * stride, frame + y * row_bytes, row_bytes);
}

void white_through_by_rule(const std::uint8_t* frame, std::size_t width, std::size_t height, std::uint8_t* image,
                           std::size_t stride) {
  if (width < white_through_min_side || height < white_through_min_side) return;
  for (std::size_t y = reach; y + reach < height; ++y) {
    for (std::size_t x = reach; x + reach < width; ++x) {
      if (pixel_at(frame + y * width * 4, x) != white) continue;
      for (std::size_t dy = y - reach; dy <= y + reach; ++dy) {
        for (std::size_t dx = x - reach; dx <= x + reach; ++dx) std::memset(image + dy * stride + dx * 4, 0, 4);
      }
    }
  }
}

PHOTO_E_VECTOR_CLONES void WhiteThroughFilter::row_mask(const std::uint8_t* frame, std::size_t width,
                                                        std::size_t height, std::size_t row, std::uint8_t* out) {
  if (row < reach || row + reach >= height) {
    std::memset(out, 0, width);
    return;
  }
  // white[x + reach] is pixel x; only reach <= x < width - reach is tested.
  std::uint8_t* white_at = m_white.data();
  const std::uint8_t* pixels = frame + row * width * 4;
  for (std::size_t x = 0; x < width; ++x) white_at[x + reach] = pixel_at(pixels, x) == white ? 1 : 0;
  std::memset(white_at + reach, 0, reach);
  std::memset(white_at + width, 0, reach);
  // Windows of 2, 4 and 8 by doubling; out[x] covers white[x .. x + 8], that is pixels x ± 4.
  const std::size_t padded = width + 2 * reach;
  std::uint8_t* pairs = m_windows.data();
  std::uint8_t* quads = pairs + padded;
  std::uint8_t* octets = quads + padded;
  for (std::size_t i = 0; i + 1 < padded; ++i) pairs[i] = white_at[i] | white_at[i + 1];
  for (std::size_t i = 0; i + 3 < padded; ++i) quads[i] = pairs[i] | pairs[i + 2];
  for (std::size_t i = 0; i < width; ++i) octets[i] = quads[i] | quads[i + 4];
  for (std::size_t x = 0; x < width; ++x) out[x] = octets[x] | white_at[x + 2 * reach];
}

PHOTO_E_VECTOR_CLONES void WhiteThroughFilter::paint(const std::uint8_t* frame, std::size_t width,
                                                     std::size_t height, std::uint8_t* image, std::size_t stride) {
  if (width < white_through_min_side || height < white_through_min_side) {
    copy_frame_rows(frame, width, height, image, stride);
    return;
  }
  m_ring.resize(ring_rows * width);
  m_white.assign(width + 2 * reach, 0);
  m_windows.resize(3 * (width + 2 * reach));
  m_count.assign(width, 0);
  const auto ring_row = [&](std::size_t row) { return m_ring.data() + (row % ring_rows) * width; };
  std::uint8_t* count = m_count.data();
  const auto enter = [&](std::size_t row) {
    std::uint8_t* entering = ring_row(row);
    row_mask(frame, width, height, row, entering);
    for (std::size_t x = 0; x < width; ++x) count[x] += entering[x];
  };
  // The filter serves frame after frame: every ring row is written from this frame before the
  // count reads it, rows 0 .. reach - 1 included, so nothing of an earlier frame is subtracted.
  for (std::size_t row = 0; row < reach; ++row) enter(row);
  for (std::size_t y = 0; y < height; ++y) {
    // count[x]: masked rows among y - 4 .. y + 4 at x.
    if (y + reach < height) enter(y + reach);
    if (y > reach) {
      const std::uint8_t* leaving = ring_row(y - reach - 1);
      for (std::size_t x = 0; x < width; ++x) count[x] -= leaving[x];
    }
    const std::uint8_t* source = frame + y * width * 4;
    std::uint8_t* target = image + y * stride;
    for (std::size_t x = 0; x < width; ++x) {
      // All ones where kept, 0 where cleared.
      const std::uint32_t keep = 0U - static_cast<std::uint32_t>(count[x] == 0);
      const std::uint32_t value = pixel_at(source, x) & keep;
      std::memcpy(target + x * 4, &value, sizeof value);
    }
  }
}

}  // namespace photo_e
