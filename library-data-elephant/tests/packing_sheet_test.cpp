/*
 * Packs pictures into one sheet and verifies the outcome pixel by pixel. Test pictures carry their
 * id and position in every pixel, so after packing, each pixel can be looked up at the place that
 * the id map gives and compared with the value it must have. The tests also cover the border
 * around a picture, the repeated passes for many pictures, the elongation keys and the debug
 * outline. Some checks read the log, which is why the suite sets the data root and builds the
 * logger before anything is packed.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "crossed_shared_elephant/crossed_business/rectangle_packing/packing_export/rectangle_opt_element.hpp"
#include "crossed_shared_elephant/crossed_business/rectangle_packing/packing_struct/container_rectangle_painter.hpp"
#include "crossed_shared_zoviviroz/crossed_system_log/base_log_builder.hpp"
#include "crossed_shared_zoviviroz/crossed_system_run_time/const_run_time_native.hpp"
#include "support/test_process.hpp"

namespace {

namespace sheet = crossed_shared_elephant::crossed_business::rectangle_packing::packing_export;
namespace packing = crossed_shared_elephant::crossed_business::rectangle_packing::packing_struct;
using crossed_shared_elephant::crossed_system_math::MatrixGeneric;
using crossed_shared_elephant::crossed_system_math::MatrixUsize;
using crossed_shared_elephant::crossed_system_vision::BufferedImage;
using crossed_shared_zoviviroz::crossed_system_run_time::ConstRunTimeNative;
using sheet::RectangleOptElement;
using sheet::RectanglePlace;
using ::testing::HasSubstr;
using U64 = std::uint64_t;

class SheetPacking : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    elephant_test::temporary_data_root();
    // The logger is built after the data root is set, so that its files land where logged_text
    // looks. The Trace level lets the progress lines through that the tests wait for.
    crossed_shared_zoviviroz::crossed_system_log::BaseLogBuilder().build_with_level_filter(
        crossed_shared_zoviviroz::crossed_system_log::LevelFilter::Trace);
  }
  static void TearDownTestSuite() { elephant_test::end_run_time(); }
};

// A picture whose every pixel names its id and position, so that its pixels can be found again.
std::uint32_t picture_word(U64 id, U64 x, U64 y) { return static_cast<std::uint32_t>(id << 20 | (y & 0x3FF) << 10 | (x & 0x3FF)); }

// Makes an unpacked element: one picture that fills its own image. picture_word keeps 10 bits each
// for x and y and leaves 12 for the id, so words are distinct for sides up to 1024 and ids below
// 4096. For example, id 2 at x = 1, y = 3 gives 0x200C01.
RectangleOptElement picture(U64 id, U64 width, U64 height) {
  std::vector<std::uint32_t> words;
  // Rows are the outer loop because the matrix below takes height before width and stores row
  // after row: in a picture 7 wide, (3, 1) is word 1 * 7 + 3 = 10.
  for (U64 y = 0; y < height; ++y) {
    for (U64 x = 0; x < width; ++x) words.push_back(picture_word(id, x, y));
  }
  sheet::RectangleIdMap map;
  // The place starts at (0, 0) and spans the whole image; packing later moves it to the picture's
  // position in the sheet.
  map.emplace(id, RectanglePlace{MatrixUsize::from_xy(0, 0), MatrixUsize::from_xy(width, height)});
  return RectangleOptElement::from_map_and_image(
      std::move(map), BufferedImage::from_matrix(MatrixGeneric<std::uint32_t>{height, width, std::move(words)}));
}

// Blocks until the recursive packing is done; the elements are moved in, so callers that need the
// originals must build them again.
sheet::CrateResult<RectangleOptElement> merged(std::vector<RectangleOptElement> elements) {
  return ConstRunTimeNative::block_on_future(RectangleOptElement::solve_buffered_recursion(std::move(elements)));
}

// Every picture of the map lies at its place with all its pixels, and no two places overlap.
void expect_pictures_in_place(const RectangleOptElement& element, const std::map<U64, std::pair<U64, U64>>& sizes) {
  // With equal counts and at() throwing on an unknown id below, the map must hold exactly the
  // expected ids.
  ASSERT_EQ(element.rectangle_id_map().size(), sizes.size());
  std::vector<packing::RectangleBoxPlaced> places;
  for (const auto& [id, place] : element.rectangle_id_map()) {
    const U64 origin_x = *place.origin.x();
    const U64 origin_y = *place.origin.y();
    ASSERT_EQ(place.size, MatrixUsize::from_xy(sizes.at(id).first, sizes.at(id).second));
    for (U64 y = 0; y < sizes.at(id).second; ++y) {
      for (U64 x = 0; x < sizes.at(id).first; ++x) {
        const std::uint32_t* word = element.merged_buffered_image().index_xy(origin_x + x, origin_y + y);
        // index_xy gives null outside the image, so a place that sticks out of the sheet stops
        // here before the pointer is read.
        ASSERT_NE(word, nullptr);
        ASSERT_EQ(*word, picture_word(id, x, y)) << id << " at " << x << ", " << y;
      }
    }
    // The places are turned into placed boxes so that the packing's own crossed() can test them
    // for overlap.
    places.push_back(packing::RectangleBoxPlaced::at(
        {origin_x, origin_y}, packing::RectangleBox({sizes.at(id).first, sizes.at(id).second}, packing::RectangleExtraInfo::from_id(id))));
  }
  for (std::size_t a = 0; a < places.size(); ++a) {
    for (std::size_t b = a + 1; b < places.size(); ++b) ASSERT_FALSE(places[a].crossed(places[b]));
  }
}

// Waits up to ten seconds for a text and returns as soon as it appears. It searches the whole log
// of the process, lines from earlier tests included.
bool logged_eventually(const std::string& text) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (elephant_test::logged_text().find(text) == std::string::npos) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

TEST_F(SheetPacking, OnePictureIsPastedTwoPixelsInsideItsBox) {
  std::vector<RectangleOptElement> one;
  one.push_back(picture(5, 30, 10));
  // solve_buffered_image packs even a single element, whereas the recursive variant hands a single
  // element back untouched.
  auto packed = ConstRunTimeNative::block_on_future(RectangleOptElement::solve_buffered_image(std::move(one)));
  ASSERT_TRUE(packed.has_value()) << packed.error();
  // Box 40 x 20 at (0, 0) and the free points (40, 0) and (0, 20) on the canvas.
  const BufferedImage& image = packed->merged_buffered_image();
  // The box is 10 larger than the picture on each axis, and a free point takes one pixel of its
  // own: x runs from 0 to 40, which makes 41, and y from 0 to 20, which makes 21.
  EXPECT_EQ(image.width(), 41u);
  EXPECT_EQ(image.height(), 21u);
  ASSERT_EQ(packed->rectangle_id_map().size(), 1u);
  EXPECT_EQ(packed->rectangle_id_map().at(5), (RectanglePlace{MatrixUsize::from_xy(2, 2), MatrixUsize::from_xy(30, 10)}));
  expect_pictures_in_place(*packed, {{5, {30, 10}}});
  const std::uint32_t box_colour = packing::item_colour(0, 1);
  // (0, 0) and (39, 19) are opposite corners of the 40 x 20 box and carry its colour.
  EXPECT_EQ(*image.index_xy(0, 0), box_colour);
  EXPECT_EQ(*image.index_xy(39, 19), box_colour);
  // The picture covers x from 2 to 31 and y from 2 to 11, so (1, 1) and (32, 12) touch its corners
  // from outside. They must stay 0, which shows that the paste does not spill over.
  EXPECT_EQ(*image.index_xy(1, 1), 0u);
  EXPECT_EQ(*image.index_xy(32, 12), 0u);
  EXPECT_TRUE(logged_eventually("solving part"));
  EXPECT_TRUE(logged_eventually("finish solving"));
  EXPECT_TRUE(logged_eventually("template_png size: 41, 21"));
}

TEST_F(SheetPacking, OneElementIsReturnedUnpackedAndNoneGivesOnePixel) {
  std::vector<RectangleOptElement> one;
  one.push_back(picture(3, 7, 2));
  auto unchanged = merged(std::move(one));
  ASSERT_TRUE(unchanged.has_value());
  // The first picture was moved away, so an equal one is built for the comparison. Equality also
  // shows that no border was added.
  EXPECT_EQ(unchanged->merged_buffered_image(), picture(3, 7, 2).merged_buffered_image());
  EXPECT_EQ(unchanged->rectangle_id_map(), picture(3, 7, 2).rectangle_id_map());

  auto nothing = merged({});
  ASSERT_TRUE(nothing.has_value()) << nothing.error();
  EXPECT_TRUE(nothing->rectangle_id_map().empty());
  // An empty input still yields a drawable image: one pixel in the colour of item 0 of 1, not an
  // image of size zero.
  EXPECT_EQ(nothing->merged_buffered_image().width(), 1u);
  EXPECT_EQ(nothing->merged_buffered_image().height(), 1u);
  EXPECT_EQ(nothing->merged_buffered_image().element_vec()[0], packing::item_colour(0, 1));
}

TEST_F(SheetPacking, ElongationKeys) {
  // The keys match the longer side divided by the shorter, times 1000, with a ceiling of
  // 1,000,000: 20 x 10 gives 2000 either way round, and 2000 x 1 would give 2,000,000 but is cut.
  // A side of zero takes the ceiling instead of a division.
  const std::vector<std::pair<std::pair<U64, U64>, U64>> cases{
      {{10, 10}, 1000}, {{20, 10}, 2000}, {{10, 20}, 2000}, {{2000, 1}, 1'000'000}, {{0, 5}, 1'000'000}, {{0, 0}, 1'000'000}};
  for (const auto& [size, key] : cases) {
    EXPECT_EQ(sheet::elongation_key(BufferedImage::sized(size.first, size.second).value()), key)
        << size.first << " x " << size.second;
  }
}

TEST_F(SheetPacking, ManyPicturesTakeSeveralPassesAndStayWhole) {
  std::vector<RectangleOptElement> elements;
  std::map<U64, std::pair<U64, U64>> sizes;
  for (U64 id = 0; id < 130; ++id) {
    // 17 and 13 share no factor, so the 130 pictures all differ in size: id 20 is 6 wide and 2 +
    // 140 % 13 = 12 high.
    const U64 width = 3 + id % 17;
    const U64 height = 2 + (id * 7) % 13;
    elements.push_back(picture(id, width, height));
    sizes.emplace(id, std::make_pair(width, height));
  }
  auto sheet_element = merged(std::move(elements));
  ASSERT_TRUE(sheet_element.has_value()) << sheet_element.error();
  // Pictures of the first pass lie in a sheet that is pasted into later sheets, so their places
  // are right only if the offsets add up over all passes.
  expect_pictures_in_place(*sheet_element, sizes);
  // 130: 64, then the sheet with 63, then the sheet with the last three.
  for (const std::string idle : {"solving size idle: 130", "solving size idle: 67", "solving size idle: 4"}) {
    EXPECT_TRUE(logged_eventually(idle)) << idle;
  }
  // A single remaining element ends the recursion without another pass. The newline in the text
  // keeps "idle: 130" from matching.
  EXPECT_THAT(elephant_test::logged_text(), testing::Not(HasSubstr("solving size idle: 1\n")));
}

TEST_F(SheetPacking, DebugOutlineIsDrawnAroundEachRectangle) {
  // A picture whose rectangle is the whole image: the frame lies outside and nothing fails.
  const auto whole = picture(1, 4, 3);
  // The frame would run from (-1, -1) to (4, 3), wholly outside the 4 x 3 image, so drawing must
  // skip those pixels and leave the picture as it was.
  auto outlined_whole = whole.merged_buffered_image_debug();
  ASSERT_TRUE(outlined_whole.has_value()) << outlined_whole.error();
  EXPECT_EQ(*outlined_whole, whole.merged_buffered_image());

  std::vector<RectangleOptElement> one;
  one.push_back(picture(2, 5, 4));
  auto packed = ConstRunTimeNative::block_on_future(RectangleOptElement::solve_buffered_image(std::move(one)));
  ASSERT_TRUE(packed.has_value());
  auto outlined = packed->merged_buffered_image_debug();
  ASSERT_TRUE(outlined.has_value());
  // The picture lies at (2, 2) to (6, 5); its frame runs from (1, 1) to (7, 6).
  for (U64 x = 1; x <= 7; ++x) {
    EXPECT_EQ(*outlined->index_xy(x, 1), 0x000000FFu);
    EXPECT_EQ(*outlined->index_xy(x, 6), 0x000000FFu);
  }
  for (U64 y = 1; y <= 6; ++y) {
    EXPECT_EQ(*outlined->index_xy(1, y), 0x000000FFu);
    EXPECT_EQ(*outlined->index_xy(7, y), 0x000000FFu);
  }
  // The frame is drawn around the picture, not over its edge, so all 5 x 4 pixels keep their
  // words.
  for (U64 y = 0; y < 4; ++y) {
    for (U64 x = 0; x < 5; ++x) EXPECT_EQ(*outlined->index_xy(2 + x, 2 + y), picture_word(2, x, y));
  }
  EXPECT_EQ(*outlined->index_xy(0, 0), *packed->merged_buffered_image().index_xy(0, 0));

  // Origins or sizes that are not points fail.
  sheet::RectangleIdMap bad;
  // One row of two columns holds as many numbers as a point but has the wrong shape. The element
  // accepts it, and the error comes only when the outline is drawn.
  bad.emplace(0, RectanglePlace{MatrixUsize{1, 2, {0, 0}}, MatrixUsize::from_xy(1, 1)});
  auto refused = RectangleOptElement::from_map_and_image(std::move(bad), BufferedImage::sized(2, 2).value()).merged_buffered_image_debug();
  ASSERT_FALSE(refused.has_value());
  EXPECT_THAT(refused.error().to_string(), HasSubstr("size_column != 1"));
}

}  // namespace
