/*
 * Checks scaling, fitting and cropping of BufferedImage against small images whose pixel words
 * encode their own coordinates, so a wrong source pixel shows up as a wrong number. The helpers
 * build such an image, read one pixel back and compare width, height and word count together.
 * Scaling takes a rate, fitting derives one from a target size, and both are expected to give the
 * same pixels for the same rate. Failures come back as values whose text is matched, including the
 * source file that raised them.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "crossed_shared_elephant/crossed_system_vision/buffered_image.hpp"

namespace {

using crossed_shared_elephant::crossed_system_math::MatrixGeneric;
using crossed_shared_elephant::crossed_system_math::MatrixUsize;
using crossed_shared_elephant::crossed_system_vision::BufferedImage;
using crossed_shared_elephant::crossed_system_vision::BufferedImageError;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using Words = std::vector<std::uint32_t>;
using U64 = std::uint64_t;

// Every pixel word names its own position: y * 1000 + x.
BufferedImage numbered(U64 width, U64 height) {
  // Rows form the outer loop because the matrix is row-major; swapping the loops would transpose
  // every expected value. The words stay unique while width is at most 1000: (1, 2) gives 2001.
  Words words;
  for (U64 y = 0; y < height; ++y) {
    for (U64 x = 0; x < width; ++x) words.push_back(static_cast<std::uint32_t>(y * 1000 + x));
  }
  // The matrix takes rows before columns, so height comes first here although the helper's own
  // parameters start with width.
  return BufferedImage::from_matrix(MatrixGeneric<std::uint32_t>{height, width, words});
}

// Dereferences the lookup without checking it, so callers must pass coordinates inside the image.
std::uint32_t pixel(const BufferedImage& image, U64 x, U64 y) { return *image.index_xy(x, y); }

struct Shape {
  U64 width;
  U64 height;
};

// The word count is compared as well, since width and height alone would not reveal a buffer of
// the wrong length. With a side of 0 the product is 0 even if the other side is the largest 64-bit
// value.
void expect_shape(const BufferedImage& image, Shape shape) {
  EXPECT_EQ(image.width(), shape.width);
  EXPECT_EQ(image.height(), shape.height);
  EXPECT_EQ(image.element_vec().size(), shape.width * shape.height);
}

TEST(ImageScale, NearestNeighbourCases) {
  const auto source = numbered(3, 2);
  EXPECT_EQ(source.sizing_rate(1.0).value(), source);

  // At rate 2 each source pixel fills a 2 x 2 block, so integer halving of the target position
  // gives the source position.
  const auto doubled = source.sizing_rate(2.0).value();
  expect_shape(doubled, {6, 4});
  for (U64 y = 0; y < 4; ++y) {
    for (U64 x = 0; x < 6; ++x) EXPECT_EQ(pixel(doubled, x, y), pixel(source, x / 2, y / 2)) << x << ", " << y;
  }
  // The last pixel stated on its own: 5 / 2 = 2 and 3 / 2 = 1, so it must read source pixel (2,
  // 1), the word 1002.
  EXPECT_EQ(pixel(doubled, 5, 3), pixel(source, 2, 1));

  // 1.5 rounds to 2; the result holds the corner pixels.
  const auto halved = numbered(3, 3).sizing_rate(0.5).value();
  expect_shape(halved, {2, 2});
  // Target column 1 reads source column 2, not 1, and rows behave alike. The middle row and column
  // of the 3 x 3 source are therefore skipped.
  EXPECT_EQ(halved.element_vec(), (Words{0, 2, 2000, 2002}));

  // 1 * 1.5 rounds up to 2, and the one source pixel, whose word is 0, has to serve all four
  // targets without a read past the edge.
  const auto single = numbered(1, 1).sizing_rate(1.5).value();
  expect_shape(single, {2, 2});
  EXPECT_EQ(single.element_vec(), (Words{0, 0, 0, 0}));

  // The two rates are independent: 4 * 2 = 8 columns while the 3 rows stay. Column 7 reads source
  // column 3, the last one.
  const auto widened = numbered(4, 3).scale_rate(2.0, 1.0).value();
  expect_shape(widened, {8, 3});
  EXPECT_EQ(pixel(widened, 7, 2), pixel(numbered(4, 3), 3, 2));
}

// A side that comes out as zero, negative or not-a-number becomes 0 and the call still succeeds.
// Rounding can do it too: 3 * 0.1 = 0.3 gives height 0 while width stays 4.
TEST(ImageScale, RatesThatEmptyASide) {
  struct Case {
    double rate_x;
    double rate_y;
    Shape expected;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const std::vector<Case> cases{{0.0, 1.0, {0, 3}}, {-2.0, -2.0, {0, 0}}, {nan, nan, {0, 0}}, {1.0, 0.1, {4, 0}}};
  for (const auto& c : cases) {
    auto scaled = numbered(4, 3).scale_rate(c.rate_x, c.rate_y);
    ASSERT_TRUE(scaled.has_value()) << c.rate_x << ", " << c.rate_y;
    expect_shape(*scaled, c.expected);
    EXPECT_TRUE(scaled->element_vec().empty());
  }
}

TEST(ImageScale, HugeResultsAreRefusedNotAllocated) {
  const double infinity = std::numeric_limits<double>::infinity();
  const auto source = numbered(4, 3);
  // The last rate shows that the pixel total matters, not just one side: 80000 x 60000 is 4.8
  // billion pixels although each side is a modest number.
  for (const double rate : {infinity, 1e12, 20000.0}) {
    auto scaled = source.sizing_rate(rate);
    ASSERT_FALSE(scaled.has_value()) << rate;
    // The code is recovered from the message text, so the marker inside that text is part of what
    // callers rely on.
    EXPECT_EQ(BufferedImageError::code_ident_from_error(scaled.error().to_string()).value(), BufferedImageError::SizeLimited);
  }
  // The 1 must be 64 bits wide before the shift; a plain int cannot be shifted by 40.
  auto fitted = source.sizing_outer(MatrixUsize::from_xy(U64{1} << 40, U64{1} << 40));
  ASSERT_FALSE(fitted.has_value());
  EXPECT_THAT(fitted.error().to_string(), HasSubstr("[s-BIE]SizeLimited[e-BIE]"));

  // Without pixels nothing is allocated: a side of 0 stays 0 and the other may saturate.
  auto empty = numbered(0, 10).sizing_rate(infinity);
  ASSERT_TRUE(empty.has_value());
  expect_shape(*empty, {0, std::numeric_limits<U64>::max()});
}

TEST(ImageFit, OuterCoversAndInnerFits) {
  const auto source = numbered(400, 300);
  // Covering takes the larger ratio: 200/400 = 0.5 and 200/300 = 0.667, so the width is 266.7,
  // rounded to 267, and the height is exactly 200. Fitting inside takes 0.5 and gives 200 x 150.
  const auto outer = source.sizing_outer(MatrixUsize::from_xy(200, 200)).value();
  expect_shape(outer, {267, 200});
  EXPECT_EQ(outer, source.sizing_rate(200.0 / 300.0).value());
  const auto inner = source.sizing_inner(MatrixUsize::from_xy(200, 200)).value();
  expect_shape(inner, {200, 150});

  // The smaller ratio is 0 / 400 = 0, which empties both sides, not just the one whose target is
  // 0.
  expect_shape(source.sizing_inner(MatrixUsize::from_xy(0, 200)).value(), {0, 0});
  // A side of 0 counts as 1 for the ratio and stays 0.
  const auto tall = numbered(0, 10).sizing_outer(MatrixUsize::from_xy(100, 50)).value();
  // Width counts as 1, so the ratios are 100/1 = 100 and 50/10 = 5. The larger one gives height 10
  // * 100 = 1000, while the real width 0 stays 0.
  expect_shape(tall, {0, 1000});
}

// A target must be a 2 x 1 matrix with two elements. Rows are checked first, then columns, then
// the element count: the second case also has too many elements, yet the column error is the one
// reported.
TEST(ImageFit, TargetShapeChecks) {
  struct Case {
    MatrixUsize target;
    std::string expected;
  };
  const std::vector<Case> cases{
      {MatrixUsize{3, 1, {1, 2, 3}}, "size_row different: 2, 3"},
      {MatrixUsize{2, 2, {1, 2, 3, 4}}, "size_column different: 1, 2"},
      {MatrixUsize{2, 1, {1, 2, 3}}, "element_vec size different: 2, 3"},
  };
  for (const auto& c : cases) {
    for (const bool cover : {true, false}) {
      auto fitted = cover ? numbered(4, 4).sizing_outer(c.target) : numbered(4, 4).sizing_inner(c.target);
      ASSERT_FALSE(fitted.has_value()) << c.expected;
      // The pattern must match the whole text, so nothing may follow the detail. The source line
      // number is left open, so edits that move code do not break the test.
      EXPECT_THAT(fitted.error().to_string(),
                  MatchesRegex("elephant/src/common/crossed_shared_elephant/crossed_system_math/matrix_generic\\.cpp:[0-9]+: " +
                               c.expected));
    }
  }
}

TEST(ImageCrop, BoundsAndContents) {
  const auto source = numbered(5, 4);
  // The crop touches both far edges: 3 + 2 = 5 equals the width and 1 + 3 = 4 equals the height,
  // which is still inside.
  const auto corner = source.crop_image(MatrixUsize::from_xy(3, 1), MatrixUsize::from_xy(2, 3)).value();
  expect_shape(corner, {2, 3});
  EXPECT_EQ(corner.element_vec(), (Words{1003, 1004, 2003, 2004, 3003, 3004}));
  EXPECT_EQ(source.crop_image(MatrixUsize::from_xy(0, 0), MatrixUsize::from_xy(5, 4)).value(), source);
  // An empty crop succeeds and keeps its other side, so 0 x 2 does not collapse to 0 x 0.
  for (const auto& size : {MatrixUsize::from_xy(0, 2), MatrixUsize::from_xy(2, 0)}) {
    auto empty = source.crop_image(MatrixUsize::from_xy(1, 1), size).value();
    EXPECT_TRUE(empty.element_vec().empty());
    EXPECT_EQ(empty.width(), size.element_vec[0]);
    EXPECT_EQ(empty.height(), size.element_vec[1]);
  }
}

TEST(ImageCrop, OutsideTheImage) {
  const auto source = numbered(5, 4);
  // Half of the 64-bit range: half + half wraps to 0, which a plain comparison of origin + size
  // with the width 5 would accept.
  const U64 half = U64{1} << 63;
  struct Case {
    MatrixUsize origin;
    MatrixUsize size;
    std::string expected;
  };
  const std::vector<Case> cases{
      {MatrixUsize::from_xy(4, 0), MatrixUsize::from_xy(2, 1), "size error: crop_x: 2, origin_x: 4, width: 5"},
      {MatrixUsize::from_xy(0, 2), MatrixUsize::from_xy(1, 3), "size error: crop_y: 3, origin_y: 2, height: 4"},
      // A sum that would wrap to a small number is still outside.
      {MatrixUsize::from_xy(half, 0), MatrixUsize::from_xy(half, 1),
       "size error: crop_x: 9223372036854775808, origin_x: 9223372036854775808, width: 5"},
      {MatrixUsize::from_xy(1, std::numeric_limits<U64>::max()), MatrixUsize::from_xy(1, 2),
       "size error: crop_y: 2, origin_y: 18446744073709551615, height: 4"},
  };
  for (const auto& c : cases) {
    auto cropped = source.crop_image(c.origin, c.size);
    ASSERT_FALSE(cropped.has_value()) << c.expected;
    EXPECT_THAT(cropped.error().to_string(),
                MatchesRegex("elephant/src/common/crossed_shared_elephant/crossed_system_vision/"
                             "buffered_image_geometry\\.cpp:[0-9]+: " + c.expected));
  }
  // A size stored as one row of two has the right element count but the wrong shape, and is
  // refused by its column count.
  auto bad_size = source.crop_image(MatrixUsize::from_xy(0, 0), MatrixUsize{1, 2, {1, 1}});
  ASSERT_FALSE(bad_size.has_value());
  EXPECT_THAT(bad_size.error().to_string(), EndsWith("size_column != 1"));
  // This origin has an x but no y, so the failure arises in the matrix accessor and its file is
  // named, not the crop code's.
  auto no_origin_y = source.crop_image(MatrixUsize{1, 1, {0}}, MatrixUsize::from_xy(1, 1));
  ASSERT_FALSE(no_origin_y.has_value());
  EXPECT_THAT(no_origin_y.error().to_string(), HasSubstr("matrix_generic_self.cpp"));
}

TEST(ImageGeometry, MissingSourcePixelsAreReported) {
  // A 3 x 2 image whose second row is incomplete.
  const auto broken = BufferedImage::from_matrix(MatrixGeneric<std::uint32_t>{2, 3, Words{1, 2, 3, 4}});
  // Building the broken image raises no error; the gap is found when pixels are read, even at rate
  // 1. The reported position 0, 1 is the start of row 1, although that row's first word, 4, is
  // present.
  auto scaled = broken.sizing_rate(1.0);
  ASSERT_FALSE(scaled.has_value());
  EXPECT_THAT(scaled.error().to_string(), HasSubstr(" is empty at position: "));
  EXPECT_THAT(scaled.error().to_string(), EndsWith(": src index out: 0, 1"));
  // The crop starts at column 1, so its first row reads the words 2 and 3 and succeeds. Its second
  // row starts at (1, 1), flat index 4, just past the four words.
  auto cropped = broken.crop_image(MatrixUsize::from_xy(1, 0), MatrixUsize::from_xy(2, 2));
  ASSERT_FALSE(cropped.has_value());
  EXPECT_THAT(cropped.error().to_string(), EndsWith(": src index out: 1, 1"));
}

}  // namespace
