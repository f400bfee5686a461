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

// Copies the frame into the image and applies white through in the same pass, with the same
// result as copy_frame_rows followed by white_through_by_rule: the white mask goes through a
// separable 9 × 9 maximum filter (along rows, then a running count across 9 rows). An element
// keeps one filter for all its frames: between paints it keeps only scratch rows, which every
// paint writes afresh from its own frame before reading them.
class WhiteThroughFilter {
 public:
  void paint(const std::uint8_t* frame, std::size_t width, std::size_t height, std::uint8_t* image,
             std::size_t stride);

 private:
  // Row r's mask of pixels within 4 along the row of a tested white pixel, into `out`.
  void row_mask(const std::uint8_t* frame, std::size_t width, std::size_t height, std::size_t row,
                std::uint8_t* out);

  std::vector<std::uint8_t> m_ring;     // the last 10 row masks, row r at r % 10
  std::vector<std::uint8_t> m_white;    // one row of tested white pixels, 4 zeros either side
  std::vector<std::uint8_t> m_windows;  // the row's windows of 2, 4 and 8 pixels
  std::vector<std::uint8_t> m_count;    // one row: masked rows among the 9 around it
};

}  // namespace photo_e
