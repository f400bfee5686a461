#include "basic-system/frame_paint.hpp"

#include <algorithm>
#include <cstring>

namespace photo_e {

namespace {

constexpr std::size_t reach = 4;
constexpr std::uint32_t white = 0xFFFFFFFFU;

std::uint32_t pixel_at(const std::uint8_t* row, std::size_t x) {
  std::uint32_t value;
  std::memcpy(&value, row + x * 4, sizeof value);
  return value;
}

// mask[x] = 1 where the frame's pixel is white and tested (reach <= x < width - reach), then
// dilated by `reach` along the row.
void row_mask(const std::uint8_t* frame_row, std::size_t width, std::uint8_t* mask, std::uint8_t* scratch) {
  for (std::size_t x = 0; x < width; ++x) scratch[x] = pixel_at(frame_row, x) == white ? 1 : 0;
  std::fill(scratch, scratch + reach, 0);
  std::fill(scratch + width - reach, scratch + width, 0);
  // Windows of 2, 4 and 8 by doubling, then one more pixel makes 9.
  std::fill(mask, mask + width, 0);
  for (std::size_t x = 0; x + 1 < width; ++x) mask[x] = scratch[x] | scratch[x + 1];
  for (std::size_t x = 0; x + 2 < width; ++x) mask[x] |= mask[x + 2];
  for (std::size_t x = 0; x + 4 < width; ++x) mask[x] |= mask[x + 4];
  // mask[x] now covers x .. x + 7; shift to x - 4 .. x + 3 and add x + 4.
  for (std::size_t x = width; x-- > reach;) mask[x] = mask[x - reach] | (x + reach < width ? scratch[x + reach] : 0);
  for (std::size_t x = 0; x < reach; ++x) {
    mask[x] = 0;
    for (std::size_t k = 0; k <= x + reach; ++k) mask[x] |= scratch[k];
  }
}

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

void WhiteThroughFilter::apply(const std::uint8_t* frame, std::size_t width, std::size_t height, std::uint8_t* image,
                               std::size_t stride) {
  if (width < white_through_min_side || height < white_through_min_side) return;
  m_row_masks.resize(width * height);
  m_clear.resize(width * 2);
  std::uint8_t* clear = m_clear.data();
  std::uint8_t* scratch = m_clear.data() + width;
  for (std::size_t y = 0; y < height; ++y) {
    std::uint8_t* mask = m_row_masks.data() + y * width;
    if (y < reach || y + reach >= height) {
      std::fill(mask, mask + width, 0);
    } else {
      row_mask(frame + y * width * 4, width, mask, scratch);
    }
  }
  for (std::size_t y = 0; y < height; ++y) {
    const std::size_t first = y >= reach ? y - reach : 0;
    const std::size_t last = std::min(height - 1, y + reach);
    std::memcpy(clear, m_row_masks.data() + first * width, width);
    for (std::size_t row = first + 1; row <= last; ++row) {
      const std::uint8_t* mask = m_row_masks.data() + row * width;
      for (std::size_t x = 0; x < width; ++x) clear[x] |= mask[x];
    }
    std::uint8_t* target = image + y * stride;
    for (std::size_t x = 0; x < width; ++x) {
      std::uint32_t value;
      std::memcpy(&value, target + x * 4, sizeof value);
      value = clear[x] != 0 ? 0U : value;
      std::memcpy(target + x * 4, &value, sizeof value);
    }
  }
}

}  // namespace photo_e
