/*
 * Checks how an image is cut into connected white regions. Pixels become flags through
 * GraphSplittingImageGrayed, search_region() numbers the connected flags in a visit matrix, and
 * each region carries an origin and a mask for its bounding box. Small drawn pictures fix single
 * rules, and random images are compared with an independent union-find labelling. The last test
 * takes the same work through string handles, which stay usable until they are released.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "crossed_shared_elephant/crossed_business/graph_splitting/splitting_export.hpp"
#include "crossed_shared_elephant/crossed_business/graph_splitting/splitting_struct.hpp"
#include "crossed_shared_zoviviroz/crossed_system_run_time/const_run_time_native.hpp"
#include "support/test_process.hpp"

namespace {

using namespace crossed_shared_elephant::crossed_business::graph_splitting;
using crossed_shared_zoviviroz::crossed_system_run_time::ConstRunTimeNative;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using U64 = std::uint64_t;

// Words hold red, green, blue and alpha from the highest byte down, so black still has FF in its
// lowest byte.
constexpr std::uint32_t WHITE = 0xFFFFFFFFU;
constexpr std::uint32_t BLACK = 0x000000FFU;

// The grey value must lie in 0 to 255, or its bits would run into the neighbouring channel; 7
// gives 0x070707FF.
std::uint32_t grey_word(std::uint32_t grey) { return grey << 24 | grey << 16 | grey << 8 | 0xFFU; }

// The matrix takes rows before columns, the reverse of this function's width and height. The word
// count is not checked here, which lets tests build images whose size and content disagree.
BufferedImage image_of(U64 width, U64 height, std::vector<std::uint32_t> words) {
  return BufferedImage::from_matrix(MatrixGeneric<std::uint32_t>{height, width, std::move(words)});
}

// 'X' white, anything else black, one text per row.
BufferedImage picture(const std::vector<std::string>& rows) {
  std::vector<std::uint32_t> words;
  for (const auto& row : rows) {
    for (const char cell : row) words.push_back(cell == 'X' ? WHITE : BLACK);
  }
  // The width is taken from the first row, so there must be at least one row and all rows must
  // have the same length.
  return image_of(rows.front().size(), rows.size(), std::move(words));
}

// Returns one number per pixel, row by row: the id of its region, or 0 for a pixel that is not
// white.
std::vector<U64> visit_of(const BufferedImage& image) {
  auto flags = GraphSplittingImageGrayed::from_img(image);
  EXPECT_TRUE(flags.has_value());
  auto search = flags->search_region();
  EXPECT_TRUE(search.has_value());
  return search->visit_matrix.element_vec;
}

// Two-pass union-find labelling, renumbered by first appearance in raster order.
std::vector<U64> reference_labels(const std::vector<std::uint8_t>& flags, U64 width, U64 height) {
  // Each pixel starts as the root of its own set.
  std::vector<U64> parent(flags.size());
  for (U64 i = 0; i < parent.size(); ++i) parent[i] = i;
  // Follows parents up to the root and links each visited pixel to its grandparent on the way,
  // which keeps later searches short.
  auto find = [&](U64 i) {
    while (parent[i] != i) i = parent[i] = parent[parent[i]];
    return i;
  };
  // Looking left and up is enough, because the right and lower neighbours make the same link when
  // their turn comes. The x > 0 test keeps the first pixel of a row from joining the last pixel of
  // the row above.
  for (U64 y = 0; y < height; ++y) {
    for (U64 x = 0; x < width; ++x) {
      const U64 at = y * width + x;
      if (!flags[at]) continue;
      // The roots are linked, not the pixels, so that two whole sets merge.
      if (x > 0 && flags[at - 1]) parent[find(at)] = find(at - 1);
      if (y > 0 && flags[at - width]) parent[find(at)] = find(at - width);
    }
  }
  // Ids wait for a second pass because sets can merge late: in "..X", "X.X", "XXX" the left and
  // right arms only become one set at the last pixel.
  std::vector<U64> labels(flags.size(), 0);
  std::vector<U64> id_of_root(flags.size(), 0);
  // Numbering starts at 1, since 0 marks both a black pixel and a root that has no id yet.
  U64 next = 1;
  for (U64 at = 0; at < flags.size(); ++at) {
    if (!flags[at]) continue;
    U64& id = id_of_root[find(at)];
    if (id == 0) id = next++;
    labels[at] = id;
  }
  return labels;
}

TEST(GraphSplittingFlags, WhiteIsAboveThirtyFivePercentOfTheImagesOwnRange) {
  struct Case {
    std::string name;
    BufferedImage image;
    std::vector<U64> visit;
  };
  // In the first case the channels 10, 20, 30 average 20, the same grey as 20, 20, 20, so the
  // range is zero and nothing lies above it. With greys 0, 7 and 20 the limit is 35 percent of 20,
  // exactly 7, and a pixel has to exceed it. Pixels touching only at a corner stay apart, so just
  // the four side neighbours connect.
  const std::vector<Case> cases{
      {"one grey value", image_of(2, 1, {0x0A141EFFU, 0x141414FFU}), {0, 0}},
      {"one pixel", image_of(1, 1, {WHITE}), {0}},
      {"7 of 20 is not white", image_of(3, 1, {grey_word(0), grey_word(7), grey_word(20)}), {0, 0, 1}},
      {"alpha is ignored", image_of(2, 1, {0xFFFFFF00U, 0x00000000U}), {1, 0}},
      {"corner neighbours are two regions", picture({"X.", ".X"}), {1, 0, 0, 2}},
      {"ids follow the first pixel in raster order", picture({"..X", "X.X", "XXX"}), {0, 0, 1, 1, 0, 1, 1, 1, 1}},
      {"border regions do not wrap", picture({"X..X", "....", "X..X"}), {1, 0, 0, 2, 0, 0, 0, 0, 3, 0, 0, 4}},
  };
  for (const auto& c : cases) EXPECT_EQ(visit_of(c.image), c.visit) << c.name;
}

// The mismatch between size and content surfaces when flags are made, not when the image is built,
// and asking for a handle reports the same error instead of returning one.
TEST(GraphSplittingFlags, MalformedImagesGiveTheMatrixErrors) {
  auto empty = GraphSplittingImageGrayed::from_img(image_of(0, 0, {}));
  ASSERT_FALSE(empty.has_value());
  EXPECT_THAT(empty.error().to_string(), HasSubstr("element_vec empty: row: 0, column: 0, element: 0"));
  auto short_pixels = GraphSplittingImageGrayed::from_img(image_of(2, 2, {WHITE, BLACK, WHITE}));
  ASSERT_FALSE(short_pixels.has_value());
  EXPECT_THAT(short_pixels.error().to_string(), HasSubstr("size different: row: 2, column: 2, element: 3"));
  auto handle = EitherGraphSplitting::either_graph_splitting_pointer_from_image(image_of(0, 0, {}));
  ASSERT_FALSE(handle.has_value());
  EXPECT_THAT(handle.error().to_string(), HasSubstr("element_vec empty: row: "));
}

TEST(GraphSplittingFlags, VisitTestReadsBothMatricesWithinTheirRows) {
  auto flags = GraphSplittingImageGrayed::from_img(picture({"X.", ".."})).value();
  const MatrixUsize visit{2, 2, {0, 0, 0, 0}};
  EXPECT_TRUE(flags.white_and_non_visited(visit, MatrixUsize::from_xy(0, 0)).value());
  EXPECT_FALSE(flags.white_and_non_visited(visit, MatrixUsize::from_xy(1, 0)).value());
  // Position 2 exists in the four stored elements, but x = 2 lies past a row of two and must not
  // slide into the next row.
  auto outside = flags.white_and_non_visited(visit, MatrixUsize::from_xy(2, 0));
  ASSERT_FALSE(outside.has_value());
  EXPECT_THAT(outside.error().to_string(), HasSubstr("visit index xy empty: 2, 0"));
  // The visit matrix holds six elements, so (0, 2) at index 2 * 2 + 0 = 4 can be read from it; the
  // flags have only four, and the error names that matrix.
  auto short_visit = flags.white_and_non_visited(MatrixUsize{2, 2, {0, 0, 0, 0, 0, 0}}, MatrixUsize::from_xy(0, 2));
  ASSERT_FALSE(short_visit.has_value());
  EXPECT_THAT(short_visit.error().to_string(), HasSubstr("gray index xy empty: 0, 2"));
}

TEST(GraphSplittingSearch, MatchesAUnionFindLabellingOnRandomImages) {
  // The fixed seed gives the same hundred images on each run, so a failure can be repeated.
  std::mt19937_64 draw(20261227);
  for (int round = 0; round < 100; ++round) {
    const U64 width = 1 + draw() % 40;
    const U64 height = 1 + draw() % 40;
    std::vector<std::uint32_t> words(width * height);
    // For an image that spans 0 to 255 the limit is 89.25, which makes about 65 percent of the
    // pixels white and leaves a mix of large and small regions.
    for (auto& word : words) word = grey_word(static_cast<std::uint32_t>(draw() % 256));
    const auto image = image_of(width, height, words);
    const auto flags = GraphSplittingImageGrayed::from_img(image).value();
    const auto search = flags.search_region().value();
    ASSERT_EQ(search.visit_matrix.element_vec, reference_labels(flags.gray_matrix.element_vec, width, height));
    U64 white = 0;
    for (const auto& region : search.region_vec) {
      for (U64 r = 0; r < region.mask_matrix.size_row; ++r) {
        for (U64 c = 0; c < region.mask_matrix.size_column; ++c) {
          // The origin stores x first and y second. With origin (1, 1), width 5 and mask cell r =
          // 1, c = 1, the index is (1 + 1) * 5 + 1 + 1 = 12.
          const U64 at = (region.origin.element_vec[1] + r) * width + region.origin.element_vec[0] + c;
          const bool in_mask = region.mask_matrix.element_vec[r * region.mask_matrix.size_column + c] != 0;
          // Checked in both directions: a set cell carries the region's id, and a clear cell
          // inside the box does not, though it may belong to another region.
          EXPECT_EQ(in_mask, search.visit_matrix.element_vec[at] == region.id);
          white += in_mask ? 1 : 0;
        }
      }
    }
    U64 flagged = 0;
    for (const auto flag : flags.gray_matrix.element_vec) flagged += flag;
    // Flags are 0 or 1, so their sum counts the white pixels; equal totals show that no region was
    // left out or listed twice.
    EXPECT_EQ(white, flagged);
  }
}

TEST(GraphSplittingRegion, LShapeGivesItsBoxMaskElementAndText) {
  const auto search = GraphSplittingImageGrayed::from_img(picture({"X.", "XX"})).value().search_region().value();
  ASSERT_EQ(search.region_vec.size(), 1u);
  const auto& region = search.region_vec.front();
  EXPECT_EQ(region.origin, MatrixUsize::from_xy(0, 0));
  EXPECT_EQ(region.mask_matrix, (FlagMatrix{2, 2, {1, 0, 1, 1}}));
  const auto element = region.to_region_opt_element();
  // Cells outside the mask become the word 0, fully transparent, rather than the black of the
  // source picture.
  EXPECT_EQ(element.merged_buffered_image().element_vec(), (std::vector<std::uint32_t>{WHITE, 0, WHITE, WHITE}));
  ASSERT_EQ(element.rectangle_id_map().size(), 1u);
  EXPECT_EQ(element.rectangle_id_map().at(1).origin, MatrixUsize::from_xy(0, 0));
  EXPECT_EQ(element.rectangle_id_map().at(1).size, MatrixUsize::from_xy(2, 2));
  EXPECT_EQ(region.to_debug_string().value(), "id: 1, width: 2, height: 2, origin: (0, 0)");

  GraphSplittingRegionPointSet points;
  // The smallest x and y, 4 and 3, become the origin; relative to it the points are (0, 0), (0, 1)
  // and (1, 1), the same L shape as above.
  points.point_set = {MatrixUsize::from_xy(4, 3), MatrixUsize::from_xy(4, 4), MatrixUsize::from_xy(5, 4)};
  const auto from_points = points.to_region(9).value();
  EXPECT_EQ(from_points.origin, MatrixUsize::from_xy(4, 3));
  EXPECT_EQ(from_points.mask_matrix, region.mask_matrix);
}

// The enclosed black pixel stays 0 in the mask, so a region is described by its pixels and not by
// its outline.
TEST(GraphSplittingRegion, RingHasAHoleInItsMask) {
  const auto search =
      GraphSplittingImageGrayed::from_img(picture({".....", ".XXX.", ".X.X.", ".XXX."})).value().search_region().value();
  ASSERT_EQ(search.region_vec.size(), 1u);
  EXPECT_EQ(search.region_vec.front().origin, MatrixUsize::from_xy(1, 1));
  EXPECT_EQ(search.region_vec.front().mask_matrix, (FlagMatrix{3, 3, {1, 1, 1, 1, 0, 1, 1, 1, 1}}));
}

TEST(GraphSplittingRegion, PaintingStopsAtTheFirstPixelOutsideAndKeepsEarlierColumns) {
  const auto region = GraphSplittingRegion::from_element(1, MatrixUsize::from_xy(1, 0), FlagMatrix{2, 3, {1, 1, 1, 1, 1, 1}});
  auto fits = image_of(4, 2, std::vector<std::uint32_t>(8, 0));
  ASSERT_TRUE(region.set_src_buffered_image(fits).has_value());
  EXPECT_EQ(fits.element_vec(), (std::vector<std::uint32_t>{0, 0xa8c023ffU, 0xa8c023ffU, 0xa8c023ffU, 0, 0xa8c023ffU,
                                                            0xa8c023ffU, 0xa8c023ffU}));
  // The region covers x = 1 to 3, but this image ends at x = 2. Both rows of columns 1 and 2 are
  // painted before (3, 0) fails, which shows that painting goes column by column and that nothing
  // is rolled back.
  auto narrow = image_of(3, 2, std::vector<std::uint32_t>(6, 0));
  auto painted = region.set_src_buffered_image(narrow);
  ASSERT_FALSE(painted.has_value());
  EXPECT_THAT(painted.error().to_string(), HasSubstr("image index xy empty: 3, 0"));
  EXPECT_EQ(narrow.element_vec(), (std::vector<std::uint32_t>{0, 0xa8c023ffU, 0xa8c023ffU, 0, 0xa8c023ffU, 0xa8c023ffU}));
}

// The two static hooks run once around the whole suite, not around each test.
class GraphSplittingHandle : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { elephant_test::temporary_data_root(); }
  static void TearDownTestSuite() { elephant_test::end_run_time(); }
};

TEST_F(GraphSplittingHandle, OperationsAnswerForALiveHandleAndRefuseOthers) {
  auto handle = EitherGraphSplitting::either_graph_splitting_pointer_from_image(picture({"XX..X", ".....", "..XXX"}));
  ASSERT_TRUE(handle.has_value()) << handle.error();
  // A handle is upper-case hexadecimal without a leading zero, so "0" and "12ab", refused further
  // down, do not have this form.
  EXPECT_THAT(*handle, MatchesRegex("[1-9A-F][0-9A-F]*"));

  EXPECT_EQ(ConstRunTimeNative::block_on_future(EitherGraphSplitting::graph_splitting_pointer_region_id_array(*handle))
                .value(),
            (std::vector<U64>{1, 2, 3}));
  const auto places =
      ConstRunTimeNative::block_on_future(EitherGraphSplitting::graph_splitting_pointer_region_id_origin(*handle)).value();
  // The third region is the bottom row's run: it starts at x = 2, y = 2 and is three wide and one
  // high.
  EXPECT_EQ(places.at(3).origin, MatrixUsize::from_xy(2, 2));
  EXPECT_EQ(places.at(3).size, MatrixUsize::from_xy(3, 1));

  const auto png =
      ConstRunTimeNative::block_on_future(EitherGraphSplitting::graph_splitting_pointer_region_debug_image(*handle)).value();
  const auto decoded = BufferedImage::from_img_buffer(png).value();
  // Pixel 0 belongs to the first region and shows the paint colour, while pixel 2 lies between
  // regions and keeps its black. PNG is lossless, so exact words can be compared.
  EXPECT_EQ(decoded.element_vec()[0], 0xa8c023ffU);
  EXPECT_EQ(decoded.element_vec()[2], BLACK);

  const auto sheet_handle = ConstRunTimeNative::block_on_future(
      EitherGraphSplitting::graph_splitting_pointer_generate_rectangle_opt_pointer(*handle));
  ASSERT_TRUE(sheet_handle.has_value()) << sheet_handle.error();
  const auto sheet = EitherGraphSplitting::rectangle_opt_from_pointer(*sheet_handle).value();
  EXPECT_EQ(sheet.rectangle_id_map().size(), 3u);
  // A live handle of the other kind is refused as well, so a handle is checked for what it refers
  // to and not only for being known.
  EXPECT_FALSE(EitherGraphSplitting::rectangle_opt_from_pointer(*handle).has_value());

  ASSERT_TRUE(EitherGraphSplitting::release_graph_splitting_pointer(*handle).has_value());
  ASSERT_TRUE(EitherGraphSplitting::release_graph_splitting_pointer(*sheet_handle).has_value());
  // Covers a handle already released, zero, lower-case digits, a well-formed value that was not
  // handed out here, and empty text. Releasing twice is therefore an error result, not a second
  // release.
  for (const std::string& dead : {*handle, std::string("0"), std::string("12ab"), std::string("DEADBEEF"), std::string("")}) {
    EXPECT_FALSE(
        ConstRunTimeNative::block_on_future(EitherGraphSplitting::graph_splitting_pointer_region_id_array(dead))
            .has_value())
        << dead;
    EXPECT_FALSE(EitherGraphSplitting::release_graph_splitting_pointer(dead).has_value()) << dead;
  }
}

}  // namespace
