/*
 * Runs the test host as a child process with scripted views, destroys and run times, then checks
 * the JSON events it printed. A test builds a HostRun from command-line words, drives it with
 * finish or wait_for, and compares events, log texts or saved PNGs with numbers worked out by
 * hand. Where real frames are needed, a FrameWriter in the test process supplies them and its
 * reader_info text goes to the host as an argument. The script counts instances from 0 while the
 * events count them from 1, so --view=1 belongs to instance 2.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "crossed_shared_elephant/crossed_system_vision/buffered_image.hpp"
#include "nimbo_test/temporary_data_root.hpp"
#include "pp/pp_c.hpp"
#include "support/host_run.hpp"

namespace {

using crossed_shared_elephant::crossed_system_vision::BufferedImage;
using ::testing::AllOf;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using namespace vezudu_test;

// The writer side of this process logs below a temporary root.
const nimbo_test::TemporaryDataRoot writer_root("vezudu-painter-writer", false);

using PainterHostTest = HostRootTest;

// The const operator[] of the JSON type adds nothing and needs the key to exist, so ask only for
// keys the event carries; a string value throws.
std::int64_t number(const Event& event, const char* key) { return event[key].get<std::int64_t>(); }

std::vector<std::int64_t> values(const std::vector<Event>& events, const char* key) {
  std::vector<std::int64_t> found;
  for (const auto& event : events) found.push_back(number(event, key));
  return found;
}

// Gives the first_pixel text of a pixel whose four bytes are equal: 5 becomes "05050505". With
// equal bytes the channel order cannot matter.
std::string hex_of_byte(std::uint8_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "%02x%02x%02x%02x", value, value, value, value);
  return text;
}

// A failed decode is recorded but does not stop the test; the empty image returned then meets the
// size assertions that callers make before they touch pixels.
BufferedImage read_png(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  // The extra parentheses around the first iterator keep this from being parsed as a function
  // declaration.
  const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  auto image = BufferedImage::from_img_buffer(bytes);
  EXPECT_TRUE(image.has_value()) << path;
  return image ? std::move(*image) : BufferedImage();
}

// The image's pixels of rows [top, top + height) and columns [left, left + width), 4 bytes each.
std::vector<std::uint8_t> region(const std::vector<std::uint8_t>& pixels, std::size_t image_width, std::size_t left,
                                 std::size_t top, std::size_t width, std::size_t height) {
  // The rectangle must lie inside the image, since nothing is clipped here; callers assert the
  // image size first. With image_width 1281, left 0 and top 280, the copy starts at byte 280 *
  // 1281 * 4 = 1434720.
  std::vector<std::uint8_t> out;
  for (std::size_t y = top; y < top + height; ++y) {
    const auto* row = pixels.data() + (y * image_width + left) * 4;
    out.insert(out.end(), row, row + width * 4);
  }
  return out;
}

// The microsecond gaps between an instance's consecutive paints.
std::vector<std::int64_t> paint_gaps(const HostRun& run, int instance) {
  const auto stamps = values(run.named("paint", instance), "t_us");
  std::vector<std::int64_t> gaps;
  // Starting at 1 gives one gap fewer than there are stamps, and no gap for zero or one paint.
  for (std::size_t at = 1; at < stamps.size(); ++at) gaps.push_back(stamps[at] - stamps[at - 1]);
  return gaps;
}

// Follows an instance without any parameters through its whole life: one blank image, one scale
// and one bind for the single view, repeated paints, then the scripted destroy and the host's
// shutdown.
TEST_F(PainterHostTest, WithoutArgumentsTheBlankIsPaintedOnFirstViewAndByTheLoop) {
  HostRun run({"--instance=", "--view=0:640x360@0", "--destroy-after-ms=500", "--run-ms=800", "--capture-log"}, root);
  ASSERT_EQ(run.finish(), 0) << run.errors();

  const auto images = run.named("image", 1);
  ASSERT_EQ(images.size(), 1U);
  EXPECT_EQ(number(images[0], "width"), 256);
  EXPECT_EQ(number(images[0], "height"), 256);
  EXPECT_EQ(number(images[0], "format"), PP_IMAGEDATAFORMAT_BGRA_PREMUL);
  const auto scales = run.named("scale", 1);
  ASSERT_EQ(scales.size(), 1U);
  // The smaller ratio wins so that the image fits: 640 / 256 = 2.5 against 360 / 256 = 1.40625.
  EXPECT_DOUBLE_EQ(scales[0]["scale"].get<double>(), 1.40625);
  const auto binds = run.named("bind", 1);
  ASSERT_EQ(binds.size(), 1U);
  // At this scale the view is 640 / 1.40625 = 455.1 units wide, which leaves (455.1 - 256) / 2 =
  // 99.5, cut to an origin of 99. The bound width is origin plus image plus one, 99 + 256 + 1 =
  // 356; the height is 0 + 256 + 1 = 257.
  EXPECT_EQ(number(binds[0], "width"), 356);
  EXPECT_EQ(number(binds[0], "height"), 257);

  const auto paints = run.named("paint", 1);
  ASSERT_GE(paints.size(), 3U) << "the loop goes on after the first view";
  for (const auto& paint : paints) {
    EXPECT_EQ(number(paint, "x"), 99);
    EXPECT_EQ(number(paint, "y"), 0);
    EXPECT_EQ(paint["first_pixel"], "00000000");
  }
  // The once-paint's flush is still pending when the loop flushes: that flush reports "in
  // progress", its callback still comes, and the loop paints on.
  const auto flushes = values(run.named("flush", 1), "result");
  // Must be an ASSERT, because the next lines index the first three results.
  ASSERT_GE(flushes.size(), 3U);
  EXPECT_EQ(flushes[0], PP_OK_COMPLETIONPENDING);
  EXPECT_EQ(flushes[1], PP_ERROR_INPROGRESS);
  EXPECT_EQ(flushes[2], PP_OK_COMPLETIONPENDING);
  EXPECT_THAT(run.log_texts(""), Contains("once empty_paint_flush: 0"));

  // Destroyed by the script: the host goes on to its end without further paints.
  const auto destroyed = run.named("destroy", 1);
  ASSERT_EQ(destroyed.size(), 1U);
  // The events are in order, so the last paint being earlier than the destroy proves that none
  // came after it.
  EXPECT_LT(number(paints.back(), "t_us"), number(destroyed[0], "t_us"));
  EXPECT_EQ(run.log_texts("").back(), "ExampleInstance dropped");
  ASSERT_FALSE(run.named("shutdown").empty());
  EXPECT_GT(number(run.named("shutdown")[0], "t_us"), number(destroyed[0], "t_us"));
}

// Three instances read the same stream. Two differ only in view shape, which moves the vertical
// origin, and the third is destroyed at 900 ms to show that its end leaves the other two painting.
TEST_F(PainterHostTest, FramesAreScaledToFitAndCentredWhileAnotherInstanceGoes) {
  const FrameWriter writer(11);
  const std::size_t width = 1280, height = 720;
  const auto frame = patterned_frame(width, height);
  writer.write(frame, width, height, 1);
  const std::string common = ",micro_sec=20000,reader_info=" + writer.reader_info();
  HostRun run({"--instance=id=wide,vezudu_arg=" + vezudu_arg(root) + common, "--instance=id=square" + common,
               "--instance=id=gone" + common, "--view=0:640x360@0", "--view=1:640x640@0", "--view=2:320x180@0",
               "--destroy=2@900", "--run-ms=1800", "--image-stride-pad=64", "--fill-uninit=0xCD", "--capture-log",
               "--png=1:" + path("square.png")},
              root);
  ASSERT_EQ(run.finish(), 0) << run.errors();

  struct Expected {
    int instance;
    std::int64_t bind_width, bind_height, origin_y;
  };
  // Both views give scale 640 / 1280 = 0.5. The wide view is 720 units high, so the origin is 0
  // and the bind 1281 x 721. The square one is 640 / 0.5 = 1280 units high, so the origin is (1280
  // - 720) / 2 = 280 and the bind height 280 + 720 + 1 = 1001. The last events are taken because a
  // blank may come before the first frame.
  for (const auto& expected : {Expected{1, 1281, 721, 0}, Expected{2, 1281, 1001, 280}}) {
    const auto images = run.named("image", expected.instance);
    ASSERT_FALSE(images.empty()) << expected.instance;
    EXPECT_EQ(number(images.back(), "width"), 1280);
    // The host is told to pad each row by 64 bytes, so a row takes 5184 bytes instead of 5120, and
    // a copy of the frame as one block would slant the picture.
    EXPECT_EQ(number(images.back(), "stride"), 1280 * 4 + 64);
    const auto scales = run.named("scale", expected.instance);
    ASSERT_FALSE(scales.empty());
    EXPECT_DOUBLE_EQ(scales.back()["scale"].get<double>(), 0.5);
    const auto binds = run.named("bind", expected.instance);
    ASSERT_FALSE(binds.empty());
    EXPECT_EQ(number(binds.back(), "width"), expected.bind_width);
    EXPECT_EQ(number(binds.back(), "height"), expected.bind_height);
    const auto paints = run.named("paint", expected.instance);
    ASSERT_FALSE(paints.empty());
    EXPECT_EQ(number(paints.back(), "x"), 0);
    EXPECT_EQ(number(paints.back(), "y"), expected.origin_y);
  }

  // The removed instance releases everything and the others paint on.
  const auto destroyed = run.named("destroy", 3);
  ASSERT_EQ(destroyed.size(), 1U);
  EXPECT_EQ(number(destroyed[0], "resources_left"), 0);
  const std::int64_t gone_at = number(destroyed[0], "t_us");
  EXPECT_THAT(run.log_texts("gone"), Contains("ExampleInstance dropped"));
  EXPECT_THAT(run.log_texts("gone"), Not(Contains("exit 0")));
  EXPECT_LT(values(run.named("paint", 3), "t_us").back(), gone_at);
  for (const int other : {1, 2}) EXPECT_GT(values(run.named("paint", other), "t_us").back(), gone_at) << other;

  // The padded rows were copied row by row: the PNG of the last flush holds the frame at the origin.
  const BufferedImage png = read_png(path("square.png"));
  ASSERT_EQ(png.width(), 1281U);
  ASSERT_EQ(png.height(), 1001U);
  const auto pixels = png.img_bgra_raw_buffer();
  EXPECT_TRUE(region(pixels, 1281, 0, 280, width, height) == frame);
  // The 280 rows over the centred frame must stay fully transparent, across the extra column as
  // well.
  const auto above = region(pixels, 1281, 0, 0, 1281, 280);
  EXPECT_TRUE(std::all_of(above.begin(), above.end(), [](std::uint8_t byte) { return byte == 0; }));
}

// The interval is cut to whole milliseconds: 999 becomes 0 and 1999 becomes 1. The smallest gap
// tells them apart, since load on the machine can lengthen gaps but a pause of 1 ms keeps each at
// 1000 microseconds or more.
TEST_F(PainterHostTest, IntervalBelowOneMillisecondGivesNoPauseAndAboveWholeMilliseconds) {
  HostRun fast({"--instance=micro_sec=999", "--view=0:64x64@0", "--run-ms=500"}, root);
  ASSERT_EQ(fast.finish(), 0) << fast.errors();
  HostRun paced({"--instance=micro_sec=1999", "--view=0:64x64@0", "--run-ms=500"}, root);
  ASSERT_EQ(paced.finish(), 0) << paced.errors();

  const auto fast_gaps = paint_gaps(fast, 1);
  const auto paced_gaps = paint_gaps(paced, 1);
  ASSERT_GE(fast_gaps.size(), 20U);
  ASSERT_GE(paced_gaps.size(), 20U);
  EXPECT_LT(*std::min_element(fast_gaps.begin(), fast_gaps.end()), 1000);
  EXPECT_GE(*std::min_element(paced_gaps.begin(), paced_gaps.end()), 1000);
}

// Drives a live host step by step instead of waiting for its end. The 30 s run time is only an
// upper bound: finish is not called, and the destructor of HostRun kills the process when the test
// is done.
TEST_F(PainterHostTest, RotationIsPostedOnlyWhenItChanges) {
  const FrameWriter writer(12);
  HostRun run({"--instance=id=turn,micro_sec=1000,vezudu_arg=" + vezudu_arg(root) + ",reader_info=" + writer.reader_info(),
               "--view=0:64x32@0", "--run-ms=30000"},
              root);
  const auto painted = [](const std::string& first_pixel) {
    return [first_pixel](const Event& event) { return event["event"] == "paint" && event["first_pixel"] == first_pixel; };
  };
  // No frame yet: the blank keeps rotation 1.
  ASSERT_TRUE(run.wait_for(painted("00000000")));
  // Each frame is filled with its own value, 1 to 5, so that its arrival shows in first_pixel.
  const std::vector<std::uint32_t> rotations = {1, 1, 3, 3, 0};
  for (std::size_t at = 0; at < rotations.size(); ++at) {
    const auto value = static_cast<std::uint8_t>(at + 1);
    writer.write(filled_frame(64, 32, value), 64, 32, rotations[at]);
    // Waiting for each frame to be painted before writing the next keeps a later write from
    // replacing a frame, and its rotation, before the host has read it.
    ASSERT_TRUE(run.wait_for(painted(hex_of_byte(value)))) << at;
  }
  // Three further paints of the last frame let a surplus message turn up before the list is
  // compared.
  for (int more = 0; more < 3; ++more) ASSERT_TRUE(run.wait_for(painted(hex_of_byte(5))));
  // The starting rotation is 1, so the first two frames post nothing. The step from 1 to 3 posts
  // 3, the repeated 3 nothing, and the step to 0 posts 0.
  EXPECT_THAT(values(run.named("message", 1), "value"), ElementsAre(3, 0));

  // A frame above 8192 pixels a side is read (its rotation counts) but never painted.
  writer.write(filled_frame(8200, 2, 9), 8200, 2, 2);
  // The message proves that the oversized frame was read, so the paints awaited next come after
  // that and must still show the value 5.
  ASSERT_TRUE(run.wait_for([](const Event& event) { return event["event"] == "message" && event["value"] == 2; }));
  for (int more = 0; more < 3; ++more) ASSERT_TRUE(run.wait_for(painted(hex_of_byte(5))));
  for (const auto& image : run.named("image", 1)) EXPECT_NE(image["width"], 8200);
  for (const auto& paint : run.named("paint", 1)) EXPECT_NE(paint["width"], 8200);
}

// Compares three outcomes: a frame just large enough is cleared, one that is too narrow keeps its
// white pixel, and a frame without the option is painted as written. All pixels have four equal
// bytes, so only the format check depends on channel order.
TEST_F(PainterHostTest, WhiteThroughClearsAroundWhitePixelsOfLargeEnoughFrames) {
  const FrameWriter square(13);
  const FrameWriter narrow(14);
  auto centre_white = filled_frame(9, 9, 0x40);
  // Pixel (4, 4) starts at byte (4 * 9 + 4) * 4 = 160. It is the only pixel of a 9 x 9 frame with
  // four neighbours on every side, and clearing four pixels each way from it covers the whole
  // frame.
  std::fill_n(centre_white.begin() + (4 * 9 + 4) * 4, 4, 0xFF);
  square.write(centre_white, 9, 9, 1);
  auto column = filled_frame(8, 100, 0x40);
  // Pixel (4, 50) is far from the top and bottom, but a width of 8 leaves it only three columns on
  // the right, so the frame must stay as it is.
  std::fill_n(column.begin() + (50 * 8 + 4) * 4, 4, 0xFF);
  narrow.write(column, 8, 100, 1);
  // RGBA frames this time: the images are RGBA too.
  HostRun run({"--instance=white_through=,vezudu_arg=" + vezudu_arg(root, 2) + ",reader_info=" + square.reader_info(),
               "--instance=white_through,reader_info=" + narrow.reader_info(),
               "--instance=reader_info=" + square.reader_info(), "--view=0:9x9@0", "--view=1:8x100@0",
               "--view=2:9x9@0", "--run-ms=600", "--png=0:" + path("cleared.png"), "--png=1:" + path("narrow.png"),
               "--png=2:" + path("plain.png")},
              root);
  ASSERT_EQ(run.finish(), 0) << run.errors();
  EXPECT_EQ(number(run.named("image", 1).front(), "format"), PP_IMAGEDATAFORMAT_RGBA_PREMUL);

  struct Case {
    const char* png;
    std::size_t width, height;
    std::vector<std::uint8_t> expected;
  };
  for (const auto& c : {Case{"cleared.png", 9, 9, std::vector<std::uint8_t>(9 * 9 * 4, 0)},
                        Case{"narrow.png", 8, 100, column}, Case{"plain.png", 9, 9, centre_white}}) {
    const BufferedImage png = read_png(path(c.png));
    // The bound surface is one pixel wider than the image, so rows are read with a stride of width
    // + 1 and the extra column is left out.
    ASSERT_EQ(png.width(), c.width + 1) << c.png;
    EXPECT_TRUE(region(png.img_rgba_raw_buffer(), c.width + 1, 0, 0, c.width, c.height) == c.expected) << c.png;
  }
}

// Gives two instances unreadable parameters and checks that both still run on defaults, that each
// log line carries the id of its own instance, and that view changes are reported and acted upon.
TEST_F(PainterHostTest, InitReportViewLinesAndPerInstancePrefix) {
  HostRun run({"--instance=id=a,micro_sec=999,vezudu_arg=ZZ,white_through,other=1", "--instance=id=b,micro_sec=oops,reader_info=00",
               "--view=0:640x360@0", "--view=1:100x100@0", "--view=0:640x360@300", "--view=0:320x200+5+6@600",
               "--run-ms=900", "--capture-log"},
              root);
  ASSERT_EQ(run.finish(), 0) << run.errors();
  const auto a = run.log_texts("a");
  // A parameter text that does not read is no failure: the defaults are kept.
  EXPECT_THAT(a, Contains("init arg:\nid: a\nmicro_sec: 999\nvezudu_arg: ZZ\nwhite_through: \nother: 1\n"));
  EXPECT_THAT(run.log_texts("b"), Contains("init arg:\nid: b\nmicro_sec: oops\nreader_info: 00\n"));
  EXPECT_THAT(run.log_texts("b"), Contains(HasSubstr("micro_sec is not a 32-bit decimal number, 65000 kept: oops")));

  std::vector<std::string> view_lines;
  for (const auto& text : a) {
    if (text.starts_with("did change view") || text.starts_with("view container changed")) view_lines.push_back(text);
  }
  // The expected counts fit one counter shared by both instances. A view prints the count before
  // it in "did change view" and the count after it in "view container changed": a takes 0 and 1, b
  // ends at 2, the repeated size of a prints only 2, and its new size prints 3 and 4.
  EXPECT_THAT(view_lines, ElementsAre("did change view, count: 0",
                                      "view container changed: width: 640, height: 360, x: 0, y: 0, count: 1",
                                      "did change view, count: 2", "did change view, count: 3",
                                      "view container changed: width: 320, height: 200, x: 5, y: 6, count: 4"));
  EXPECT_THAT(run.log_texts("b"), Contains("view container changed: width: 100, height: 100, x: 0, y: 0, count: 2"));
  // A reader that cannot be opened leaves the blank.
  ASSERT_FALSE(run.named("paint", 2).empty());
  // Width 256 together with a zero pixel identifies the blank, as in the run without arguments.
  EXPECT_EQ(run.named("paint", 2).back()["first_pixel"], "00000000");
  EXPECT_EQ(run.named("paint", 2).back()["width"], 256);
  // The same size again makes no new image; the new size does.
  EXPECT_EQ(run.named("image", 1).size(), 2U);

  // The default sink writes every line into the process log.
  const std::string log = log_files_text(root);
  EXPECT_THAT(log, AllOf(HasSubstr("a: init arg:"), HasSubstr("b: init arg:"), HasSubstr("a: ExampleInstance dropped")));
}

}  // namespace
