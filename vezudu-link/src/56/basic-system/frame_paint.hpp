#pragma once

// The painter's per-frame pixel work: frames of 4-byte pixels in rows of width * 4 bytes go
// into an image whose rows are `stride` bytes apart.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace photo_e {

// Frames smaller than this on either side are never cleared by white through.
inline constexpr std::size_t white_through_min_side = 9;

void copy_frame_rows(const std::uint8_t* frame, std::size_t width, std::size_t height, std::uint8_t* image,
                     std::size_t stride);

// White through: every pixel of the frame at least 4 pixels inside each edge whose four bytes
// are 255 clears the 9 × 9 pixels around it in the image. Only the frame is tested, so cleared
// pixels never clear further. Nothing for frames below 9 × 9.
//
// The rule as stated, 81 writes per white pixel; kept as the reference of the fast form.
void white_through_by_rule(const std::uint8_t* frame, std::size_t width, std::size_t height, std::uint8_t* image,
                           std::size_t stride);

// The same result through a separable 9 × 9 maximum filter of the white mask (rows, then
// columns). Keeps its row masks between calls.
class WhiteThroughFilter {
 public:
  void apply(const std::uint8_t* frame, std::size_t width, std::size_t height, std::uint8_t* image,
             std::size_t stride);

 private:
  std::vector<std::uint8_t> m_row_masks;  // per pixel: a tested white pixel within 4 along the row
  std::vector<std::uint8_t> m_clear;      // one row: within 4 rows of such a pixel
};

}  // namespace photo_e
