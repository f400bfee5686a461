/*
 * Produces a repeatable sequence of frames of varied size and white content, and the expected
 * picture for each by a slow, direct rule. The frames share one random generator, so adding or
 * moving one changes those after it. Each carries a tag in its first pixel, placed so that the
 * clearing rule leaves it alone.
 */
#include "support/white_through_frames.hpp"

#include <algorithm>
#include <cstring>
#include <random>

namespace vezudu_test {

namespace {

// White includes a full alpha byte; with all four bytes equal the comparison does not depend on
// byte order.
constexpr std::uint32_t white = 0xFFFFFFFFU;

std::uint32_t pixel_of(const TestFrame& frame, std::size_t x, std::size_t y) {
  std::uint32_t value;
  // Copying the bytes avoids an unaligned or wrongly typed read of the byte vector.
  std::memcpy(&value, frame.pixels.data() + (y * frame.width + x) * 4, 4);
  return value;
}

void set_pixel(TestFrame& frame, std::size_t x, std::size_t y, std::uint32_t value) {
  std::memcpy(frame.pixels.data() + (y * frame.width + x) * 4, &value, 4);
}

// Any colour but white, opaque.
std::uint32_t colour(std::mt19937& random) { return (static_cast<std::uint32_t>(random()) & 0x00FEFEFEU) | 0xFF000000U; }

TestFrame blank_frame(std::string what, std::size_t width, std::size_t height) {
  return TestFrame{std::move(what), width, height, std::vector<std::uint8_t>(width * height * 4)};
}

// White almost everywhere, with dark rectangles: the ground a keyed-out picture has.
TestFrame white_ground(std::size_t width, std::size_t height, std::size_t patches, std::mt19937& random) {
  TestFrame frame = blank_frame("white ground", width, height);
  std::fill(frame.pixels.begin(), frame.pixels.end(), 0xFF);
  for (std::size_t patch = 0; patch < patches; ++patch) {
    const std::size_t left = random() % width;
    const std::size_t top = random() % height;
    // The added 1 gives every rectangle at least one column, and max avoids a remainder by zero
    // for widths below 6. At width 1280 a patch is 1 to 213 columns wide before it is cut at the
    // edge.
    const std::size_t right = std::min(width, left + 1 + random() % std::max<std::size_t>(width / 6, 1));
    const std::size_t bottom = std::min(height, top + 1 + random() % std::max<std::size_t>(height / 6, 1));
    const std::uint32_t value = colour(random);
    for (std::size_t y = top; y < bottom; ++y) {
      for (std::size_t x = left; x < right; ++x) set_pixel(frame, x, y, value);
    }
  }
  return frame;
}

TestFrame random_mask(std::size_t width, std::size_t height, double density, std::mt19937& random) {
  TestFrame frame = blank_frame("random mask", width, height);
  std::uniform_real_distribution<double> chance(0.0, 1.0);
  for (std::size_t y = 0; y < height; ++y) {
    // The draw is below 1 and at least 0, so density 0.0 gives no white at all.
    for (std::size_t x = 0; x < width; ++x) set_pixel(frame, x, y, chance(random) < density ? white : colour(random));
  }
  return frame;
}

// White only in the outer 5 rows and columns: the rows the running count starts and ends with.
TestFrame white_rim(std::size_t width, std::size_t height, std::mt19937& random) {
  TestFrame frame = random_mask(width, height, 0.0, random);
  frame.what = "white rim";
  for (std::size_t y = 0; y < height; ++y) {
    for (std::size_t x = 0; x < width; ++x) {
      // At width 1280 this marks columns 0 to 4 and 1275 to 1279, of which only 4 and 1275 are
      // tested for white. A 9 x 9 frame becomes white throughout.
      const bool rim = x < 5 || y < 5 || x + 5 >= width || y + 5 >= height;
      if (rim) set_pixel(frame, x, y, white);
    }
  }
  return frame;
}

}  // namespace

// Index 3 gives 0xFF102003, so a painted frame can be told from its first pixel.
std::uint32_t first_pixel_of(std::size_t index) { return 0xFF102000U + static_cast<std::uint32_t>(index); }

std::vector<TestFrame> white_through_sequence() {
  // The fixed seed makes the frames the same on every run with the same library.
  std::mt19937 random(20261228);
  std::vector<TestFrame> frames;
  frames.push_back(white_ground(1280, 720, 40, random));
  frames.push_back(white_ground(1280, 720, 120, random));
  frames.push_back(random_mask(1280, 720, 0.02, random));
  frames.push_back(random_mask(1280, 720, 0.0, random));
  frames.push_back(white_ground(640, 360, 30, random));
  frames.push_back(white_rim(9, 9, random));
  frames.push_back(random_mask(9, 9, 0.5, random));
  frames.push_back(white_ground(8, 100, 2, random));
  frames.push_back(white_rim(37, 10, random));
  frames.push_back(random_mask(700, 19, 0.3, random));
  frames.push_back(white_ground(100, 8, 2, random));
  frames.push_back(white_rim(1280, 720, random));
  frames.push_back(random_mask(13, 1000, 0.1, random));
  frames.push_back(white_ground(1280, 720, 60, random));
  frames.push_back(random_mask(1279, 721, 0.005, random));
  for (std::size_t index = 0; index < frames.size(); ++index) {
    TestFrame& frame = frames[index];
    set_pixel(frame, 0, 0, first_pixel_of(index));
    // Pixel (4, 4) is the only tested one within four pixels of the corner. Making it non-white
    // keeps the tag at (0, 0) from being cleared.
    if (frame.width > 4 && frame.height > 4) set_pixel(frame, 4, 4, colour(random));
  }
  return frames;
}

// Clears each pixel that has a tested white pixel within four columns and rows. White is looked up
// in `frame` while zeros go to the copy, so cleared pixels do not affect later ones.
std::vector<std::uint8_t> painted_by_plain_rule(const TestFrame& frame) {
  std::vector<std::uint8_t> painted = frame.pixels;
  const std::size_t width = frame.width;
  const std::size_t height = frame.height;
  // Below 9 no pixel has four neighbours on both sides, so nothing could be cleared.
  if (width < 9 || height < 9) return painted;
  const auto tested_white = [&](std::size_t x, std::size_t y) {
    return x >= 4 && y >= 4 && x + 4 < width && y + 4 < height && pixel_of(frame, x, y) == white;
  };
  for (std::size_t y = 0; y < height; ++y) {
    for (std::size_t x = 0; x < width; ++x) {
      bool cleared = false;
      // The lower bound is clamped before subtracting because the type is unsigned: row 2 looks at
      // rows 0 to 6.
      for (std::size_t v = y >= 4 ? y - 4 : 0; v <= y + 4 && v < height && !cleared; ++v) {
        for (std::size_t u = x >= 4 ? x - 4 : 0; u <= x + 4 && u < width && !cleared; ++u) cleared = tested_white(u, v);
      }
      if (cleared) std::memset(painted.data() + (y * width + x) * 4, 0, 4);
    }
  }
  return painted;
}

}  // namespace vezudu_test
