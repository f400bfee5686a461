/*
 * Checks the pixel painters, the placement arithmetic, the pause and the image format without a
 * host. The helper paint() sends a frame either through copy_frame_rows and white_through_by_rule
 * or through WhiteThroughFilter, and tests compare the two results or hold both to the same table.
 * Images start out filled with 0xAB, so that a write into the row padding can be noticed. One test
 * keeps a single filter for many frames, which would reveal state left over from an earlier one.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "basic-system/frame_paint.hpp"
#include "basic-system/paint_placement.hpp"
#include "support/white_through_frames.hpp"

namespace {

using namespace photo_e;

// Takes the stride in bytes, so it can read images with padded rows, whereas set_pixel takes a
// width in pixels and suits tightly packed frames. memcpy avoids reading a byte buffer through a
// wider pointer type.
std::uint32_t pixel(const std::vector<std::uint8_t>& bytes, std::size_t stride, std::size_t x, std::size_t y) {
  std::uint32_t value;
  std::memcpy(&value, bytes.data() + y * stride + x * 4, 4);
  return value;
}

void set_pixel(std::vector<std::uint8_t>& frame, std::size_t width, std::size_t x, std::size_t y, std::uint32_t value) {
  std::memcpy(frame.data() + (y * width + x) * 4, &value, 4);
}

struct Painted {
  std::vector<std::uint8_t> image;
  std::size_t stride;
};

// The frame painted into an image with padded rows (padding bytes 0xAB): copied and cleared by
// the rule, or through the filter.
Painted paint(const std::vector<std::uint8_t>& frame, std::size_t width, std::size_t height, std::size_t pad,
              bool separable) {
  // With width 5 and pad 12 the stride is 5 * 4 + 12 = 32 bytes, the last 12 of which no painter
  // may touch.
  Painted painted{std::vector<std::uint8_t>((width * 4 + pad) * height, 0xAB), width * 4 + pad};
  if (separable) {
    WhiteThroughFilter filter;
    filter.paint(frame.data(), width, height, painted.image.data(), painted.stride);
  } else {
    copy_frame_rows(frame.data(), width, height, painted.image.data(), painted.stride);
    // Has to follow the copy: the rule clears pixels in the finished image, and a later copy would
    // bring them back.
    white_through_by_rule(frame.data(), width, height, painted.image.data(), painted.stride);
  }
  return painted;
}

TEST(FramePaint, CopyKeepsRowsApartAndPaddingUntouched) {
  const std::size_t width = 5, height = 3, pad = 12;
  std::vector<std::uint8_t> frame(width * height * 4);
  // The 60 bytes are all different, so a row that is shifted or swapped cannot compare equal by
  // chance.
  for (std::size_t at = 0; at < frame.size(); ++at) frame[at] = static_cast<std::uint8_t>(at);
  const Painted painted = paint(frame, width, height, pad, false);
  for (std::size_t y = 0; y < height; ++y) {
    EXPECT_EQ(std::memcmp(painted.image.data() + y * painted.stride, frame.data() + y * width * 4, width * 4), 0) << y;
    for (std::size_t at = width * 4; at < painted.stride; ++at) EXPECT_EQ(painted.image[y * painted.stride + at], 0xAB);
  }
}

TEST(FramePaint, WhiteThroughTable) {
  struct Case {
    const char* what;
    std::size_t width, height;
    std::vector<std::pair<std::size_t, std::size_t>> white;
    std::size_t cleared;  // pixels of the image that end up 0
  };
  // A white pixel at (x, y) counts if 4 <= x < width - 4, and likewise for y; it then clears the 9
  // x 9 square around it, 81 pixels. A side of 8 leaves no such position, a side of 9 just the
  // centre. The squares around x = 10 and x = 12 together span x 6 to 16, so 11 * 9 = 99 pixels
  // are cleared, not 162.
  const std::vector<Case> cases = {
      {"8 wide: never tested", 8, 100, {{4, 50}, {3, 50}}, 0},
      {"8 high: never tested", 100, 8, {{50, 4}}, 0},
      {"9 x 9 white centre clears all", 9, 9, {{4, 4}}, 81},
      {"x = 3 lies within 4 of the edge", 20, 20, {{3, 10}}, 0},
      {"y = height - 4 likewise", 20, 20, {{10, 16}}, 0},
      {"x = 4 is tested", 20, 20, {{4, 10}}, 81},
      {"two overlapping squares", 30, 30, {{10, 10}, {12, 10}}, 99},
  };
  for (const auto& c : cases) {
    // The background is neither white nor 0, so a pixel that reads 0 afterwards must have been
    // cleared.
    auto frame = std::vector<std::uint8_t>(c.width * c.height * 4, 0x40);
    for (const auto& [x, y] : c.white) set_pixel(frame, c.width, x, y, 0xFFFFFFFFU);
    for (const bool separable : {false, true}) {
      const Painted painted = paint(frame, c.width, c.height, 8, separable);
      std::size_t cleared = 0;
      for (std::size_t y = 0; y < c.height; ++y) {
        for (std::size_t x = 0; x < c.width; ++x) cleared += pixel(painted.image, painted.stride, x, y) == 0 ? 1 : 0;
      }
      EXPECT_EQ(cleared, c.cleared) << c.what << (separable ? " (separable)" : " (rule)");
    }
  }
}

TEST(FramePaint, WhitePixelsThatAreNotAllWhiteClearNothing) {
  auto frame = std::vector<std::uint8_t>(12 * 12 * 4, 0);
  set_pixel(frame, 12, 6, 6, 0xFFFFFFFEU);
  set_pixel(frame, 12, 5, 5, 0x00FFFFFFU);
  // Zero bytes become 0x11 so that a cleared pixel would differ from the frame. This also turns
  // 0x00FFFFFF into 0x11FFFFFF, which is still not all white.
  for (auto& byte : frame) byte = byte == 0 ? 0x11 : byte;
  const Painted painted = paint(frame, 12, 12, 0, true);
  // With no padding the image has the same layout as the frame, so the two can be compared whole.
  EXPECT_EQ(painted.image, frame);
}

TEST(FramePaint, SeparableFilterMatchesTheRuleOnRandomMasks) {
  // The fixed seed gives the same frames on each run, so the round printed on a failure can be
  // reproduced.
  std::mt19937 random(20261227);
  for (int round = 0; round < 200; ++round) {
    // Mostly small frames (edges and short rows), some wide ones for the vector loops.
    const std::size_t width = 1 + random() % (round % 10 == 0 ? 700 : 40);
    const std::size_t height = 1 + random() % 40;
    const std::size_t pad = (random() % 3) * 4;
    const double density = std::uniform_real_distribution<double>(0.0, 0.3)(random);
    std::vector<std::uint8_t> frame(width * height * 4);
    for (std::size_t at = 0; at < width * height; ++at) {
      const bool white = std::uniform_real_distribution<double>(0.0, 1.0)(random) < density;
      // The low bit keeps a non-white pixel from being 0; otherwise clearing it wrongly would
      // change nothing and go unnoticed.
      const std::uint32_t value = white ? 0xFFFFFFFFU : static_cast<std::uint32_t>(random()) | 1U;
      std::memcpy(frame.data() + at * 4, &value, 4);
    }
    const Painted by_rule = paint(frame, width, height, pad, false);
    const Painted separable = paint(frame, width, height, pad, true);
    // Compares the padding as well, since both images started with the same fill.
    ASSERT_EQ(by_rule.image, separable.image) << width << "x" << height << " pad " << pad << " round " << round;
  }
}

// An element keeps one filter for all its frames: each frame of a sequence, in both orders,
// comes out of that one filter byte for byte as the plain rule paints it, padding untouched.
TEST(FramePaint, OneFilterPaintsEveryFrameOfASequenceByThePlainRule) {
  const std::vector<vezudu_test::TestFrame> frames = vezudu_test::white_through_sequence();
  std::vector<std::size_t> order(frames.size());
  for (std::size_t at = 0; at < frames.size(); ++at) order[at] = at;
  order.insert(order.end(), order.rbegin(), order.rend());
  WhiteThroughFilter filter;
  for (std::size_t turn = 0; turn < order.size(); ++turn) {
    const vezudu_test::TestFrame& frame = frames[order[turn]];
    const std::size_t row_bytes = frame.width * 4;
    // The padding cycles through 0, 8 and 16 bytes, so the filter also meets a new stride from one
    // turn to the next.
    const std::size_t stride = row_bytes + (turn % 3) * 8;
    std::vector<std::uint8_t> image(stride * frame.height, 0xAB);
    filter.paint(frame.pixels.data(), frame.width, frame.height, image.data(), stride);

    const std::vector<std::uint8_t> expected = vezudu_test::painted_by_plain_rule(frame);
    std::size_t wrong = 0;
    bool padding_kept = true;
    for (std::size_t y = 0; y < frame.height; ++y) {
      const std::uint8_t* row = image.data() + y * stride;
      // Wrong pixels are counted instead of checked one by one, so a bad frame gives one message
      // and not thousands.
      for (std::size_t x = 0; x < frame.width; ++x) wrong += std::memcmp(row + x * 4, &expected[y * row_bytes + x * 4], 4) != 0;
      padding_kept = padding_kept && std::all_of(row + row_bytes, row + stride, [](std::uint8_t b) { return b == 0xAB; });
    }
    EXPECT_EQ(wrong, 0U) << "turn " << turn << ": frame " << order[turn] << ", " << frame.what << " " << frame.width
                         << "x" << frame.height;
    EXPECT_TRUE(padding_kept) << "turn " << turn;
  }
}

TEST(PaintPlacement, ScaleOriginAndGraphicsTable) {
  struct Case {
    std::uint64_t view_width, view_height;
    std::int32_t width, height;
    double scale;
    std::int32_t origin_x, origin_y, graphics_width, graphics_height;
  };
  // The scale is the smaller of the two side ratios. For a 256x256 frame in a 640x360 view these
  // are 2.5 and 1.40625; the view is then about 455.1 frame pixels wide, and half of the spare
  // 199.1 is cut to origin_x 99. Each graphics side is origin + frame side + 1, here 99 + 256 + 1
  // = 356. The 0x0 view must still give a usable scale, 1.0 for a 1x1 frame.
  const std::vector<Case> cases = {
      {640, 360, 1280, 720, 0.5, 0, 0, 1281, 721},
      {640, 640, 1280, 720, 0.5, 0, 280, 1281, 1001},
      {640, 360, 256, 256, 1.40625, 99, 0, 356, 257},
      {1, 1, 256, 256, 1.0 / 256, 0, 0, 257, 257},
      {0, 0, 1, 1, 1.0, 0, 0, 2, 2},
      {9, 9, 9, 9, 1.0, 0, 0, 10, 10},
  };
  for (const auto& c : cases) {
    const PaintPlacement placement = paint_placement(c.view_width, c.view_height, c.width, c.height);
    EXPECT_DOUBLE_EQ(placement.scale, c.scale) << c.view_width << "x" << c.view_height;
    EXPECT_EQ(placement.origin_x, c.origin_x) << c.view_width << "x" << c.view_height;
    EXPECT_EQ(placement.origin_y, c.origin_y) << c.view_width << "x" << c.view_height;
    EXPECT_EQ(placement.graphics_width, c.graphics_width) << c.view_width << "x" << c.view_height;
    EXPECT_EQ(placement.graphics_height, c.graphics_height) << c.view_width << "x" << c.view_height;
  }
}

TEST(PaintPlacement, PauseIsWholeMillisecondsFromOneMillisecondOn) {
  // The rows just below a full millisecond tell cutting from rounding: 1999 has to give 1, not 2.
  const std::vector<std::pair<std::uint32_t, std::uint32_t>> cases = {
      {0, 0}, {999, 0}, {1000, 1}, {1999, 1}, {2000, 2}, {65000, 65}, {66666, 66}};
  for (const auto& [interval, pause] : cases) EXPECT_EQ(pause_milliseconds(interval), pause) << interval;
}

TEST(PaintPlacement, OnlyBgraFramesMakeBgraImages) {
  using business::parameter_launching::service_parameter::ServiceParameterRequest_VideoBufferFormat;
  const std::vector<std::pair<int, PP_ImageDataFormat>> cases = {
      {1, PP_IMAGEDATAFORMAT_BGRA_PREMUL}, {2, PP_IMAGEDATAFORMAT_RGBA_PREMUL}};
  for (const auto& [format, expected] : cases) {
    VezuduParameterRequest parameter;
    parameter.set_video_buffer_format(static_cast<ServiceParameterRequest_VideoBufferFormat>(format));
    EXPECT_EQ(get_format(parameter), expected) << format;
  }
  // A parameter with no format set has to give BGRA too, so the default must not fall in with
  // format 2.
  EXPECT_EQ(get_format(VezuduParameterRequest()), PP_IMAGEDATAFORMAT_BGRA_PREMUL);
}

}  // namespace
