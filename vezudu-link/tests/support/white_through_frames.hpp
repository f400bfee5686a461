#pragma once

// Frames for white-through checks and the plain rule they are painted by.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vezudu_test {

struct TestFrame {
  std::string what;
  std::size_t width = 0;
  std::size_t height = 0;
  std::vector<std::uint8_t> pixels;  // rows of width * 4 bytes
};

// A sequence of frames that differ in content and size: white grounds with dark patches, random
// white masks of several densities, frames without white, frames at and below 9 pixels a side
// and frames whose white lies in the rows and columns next to the edges. Pixel (0, 0) of frame k
// holds a value of its own (never white, and pixel (4, 4) is never white, so it is never
// cleared): first_pixel_of(k) tells the frames apart.
std::vector<TestFrame> white_through_sequence();
std::uint32_t first_pixel_of(std::size_t index);

// The frame as the plain rule paints it, rows of width * 4 bytes: a pixel becomes 0 when a
// pixel at most 4 away on both axes is all white (0xFFFFFFFF) and lies at least 4 inside every
// edge; frames below 9 pixels on a side are copied as they are.
std::vector<std::uint8_t> painted_by_plain_rule(const TestFrame& frame);

}  // namespace vezudu_test
