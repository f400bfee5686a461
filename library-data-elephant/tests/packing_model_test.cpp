/*
 * Tests the rectangle packing model from single points up to the painted picture. A box is placed
 * at a free point, the placed box offers new free points, and a container returns one candidate
 * container for each free point where the next box overlaps nothing. Candidates carry a score and
 * are ranked by a fixed chain of keys, so the order inside the point and box sets affects results
 * and is tested as well. The painter draws the free points first and the box outlines after them,
 * on a canvas that covers both.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "crossed_shared_elephant/crossed_business/rectangle_packing/packing_struct/container_rectangle.hpp"
#include "crossed_shared_elephant/crossed_business/rectangle_packing/packing_struct/container_rectangle_painter.hpp"
#include "crossed_shared_zoviviroz/crossed_system_math/trait_color_convert.hpp"

namespace {

namespace packing = crossed_shared_elephant::crossed_business::rectangle_packing::packing_struct;
using crossed_shared_elephant::crossed_system_math::MatrixUsize;
using crossed_shared_elephant::crossed_system_vision::BufferedImage;
using crossed_shared_zoviviroz::crossed_system_math::TraitColorConvert;
using packing::ContainerRectangle;
using packing::PointAvailable;
using packing::PointAvailableSet;
using packing::PointU64;
using packing::RectangleBox;
using packing::RectangleBoxPlaced;
using packing::RectangleExtraInfo;
using packing::StateScore;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using U64 = std::uint64_t;

constexpr U64 u64_max = std::numeric_limits<U64>::max();

RectangleBox box(U64 width, U64 height, U64 id = 0) { return RectangleBox(PointU64{width, height}, RectangleExtraInfo::from_id(id)); }
RectangleBoxPlaced placed(U64 x, U64 y, U64 width, U64 height, U64 id = 0) { return RectangleBoxPlaced::at({x, y}, box(width, height, id)); }

// Copies the points in set order, so comparisons on the result also test the sorting and not just
// the membership.
std::vector<PointU64> points_of(const ContainerRectangle& container) {
  std::vector<PointU64> points;
  for (const auto& available : container.available_point_set) points.push_back(available.point());
  return points;
}

// Emplacing turns each plain point into the set's element type; the order of the arguments does
// not matter, since the set sorts them.
PointAvailableSet point_set(std::initializer_list<PointU64> points) {
  PointAvailableSet set;
  for (const auto& point : points) set.emplace(point);
  return set;
}

// Points sort by x² + y², then by x and y. (2, 2) has 8 and comes before (0, 3) with 9; (1, 2) and
// (2, 1) both have 5, so x decides. For x = 2^32 the square is 2^64, which would become 0 in 64
// bits and sort before (1, 0).
TEST(PackingPoint, OrderBySquareSumThenElements) {
  EXPECT_LT(PointAvailable({1, 2}), PointAvailable({2, 1}));
  EXPECT_LT(PointAvailable({2, 2}), PointAvailable({0, 3}));
  EXPECT_LT(PointAvailable({0, 0}), PointAvailable({0, 1}));
  // Far coordinates do not wrap their squares.
  EXPECT_LT(PointAvailable({1, 0}), PointAvailable({U64{1} << 32, 0}));
  EXPECT_EQ(PointAvailable(), PointAvailable({0, 0}));
  EXPECT_EQ(PointAvailable::from_matrix_usize(MatrixUsize::from_xy(3, 4))->point(), (PointU64{3, 4}));
  EXPECT_THAT(PointAvailable::from_matrix_usize(MatrixUsize{1, 2, {3, 4}}).error().to_string(), HasSubstr("size_column != 1"));
}

TEST(PackingBox, PlacingGivesTheInclusiveCorner) {
  auto from_matrix = RectangleBox::from_size_indexed(7, MatrixUsize::from_xy(4, 3));
  ASSERT_TRUE(from_matrix.has_value());
  EXPECT_EQ(from_matrix->max_edge_size(), 4u);
  auto at = from_matrix->origin_with(MatrixUsize::from_xy(2, 5));
  ASSERT_TRUE(at.has_value());
  // The corner is the last covered pixel, origin + size - 1: 2 + 4 - 1 = 5 and 5 + 3 - 1 = 7.
  EXPECT_EQ(at->corner(), (PointU64{5, 7}));
  EXPECT_EQ(at->right_bottom(), MatrixUsize::from_xy(5, 7));
  EXPECT_EQ(at->size_matrix(), MatrixUsize::from_xy(4, 3));
  EXPECT_EQ(at->info().rectangle_indexed_id, 7u);
  EXPECT_FALSE(RectangleBox::from_size_indexed(1, MatrixUsize{1, 1, {4}}).has_value());
  // This origin claims three rows but holds one element. The missing y makes it fail.
  EXPECT_FALSE(RectangleBoxPlaced::from_origin_box(MatrixUsize{3, 1, {1}}, *from_matrix).has_value());
  const auto image_box = RectangleBox::from_buffered_image_indexed(3, BufferedImage::sized(30, 10).value());
  EXPECT_EQ(image_box.size(), (PointU64{30, 10}));
  EXPECT_EQ(at->debug_string(),
            "RectangleBoxPlaced { origin_coordinate: (2, 5), corner_coordinate: (5, 7), size: (4, 3), "
            "info: RectangleExtraInfo { rectangle_indexed_id: 7 } }");
}

TEST(PackingBox, GeometryTestsAreInclusive) {
  // A size of 4 at origin 0 covers columns and rows 0 to 3. A neighbour starting at 3 therefore
  // overlaps and one starting at 4 just touches.
  const auto a = placed(0, 0, 4, 4);
  EXPECT_TRUE(a.crossed(placed(3, 0, 2, 2)));   // shares column 3
  EXPECT_TRUE(a.crossed(placed(1, 1, 1, 1)));   // inside
  EXPECT_FALSE(a.crossed(placed(4, 0, 2, 2)));  // side by side, no gap
  EXPECT_FALSE(a.crossed(placed(0, 4, 2, 2)));
  // The same relation asked from the other box; both share pixel (3, 3).
  EXPECT_TRUE(placed(3, 3, 2, 2).crossed(a));

  for (const auto& [x, y] : std::vector<std::pair<U64, U64>>{{0, 0}, {3, 0}, {0, 3}, {3, 3}, {2, 0}, {0, 2}}) {
    EXPECT_TRUE(a.contains_point(MatrixUsize::from_xy(x, y)).value()) << x << ", " << y;
  }
  for (const auto& [x, y] : std::vector<std::pair<U64, U64>>{{4, 0}, {0, 4}, {4, 4}}) {
    EXPECT_FALSE(a.contains_point(MatrixUsize::from_xy(x, y)).value()) << x << ", " << y;
  }
  // A point without a y is an error, which is different from the answer false.
  EXPECT_FALSE(a.contains_point(MatrixUsize{1, 1, {0}}).has_value());
}

TEST(PackingBox, ClosenessLooksLeftThenUp) {
  // The box covers 2 to 3 on both axes. For (4, 4) the pixel to the left is (3, 4) and the one
  // above is (4, 3), both outside, so touching a corner diagonally does not count as close.
  const auto a = placed(2, 2, 2, 2);
  EXPECT_TRUE(a.closed_to_point(MatrixUsize::from_xy(4, 2)).value());   // pixel to the left is in the box
  EXPECT_TRUE(a.closed_to_point(MatrixUsize::from_xy(3, 4)).value());   // pixel above is in the box
  EXPECT_FALSE(a.closed_to_point(MatrixUsize::from_xy(4, 4)).value());  // only diagonal
  EXPECT_FALSE(a.closed_to_point(MatrixUsize::from_xy(5, 2)).value());
  // A coordinate of 0 tests its own column (or row): (0, y) itself first.
  const auto left_edge = placed(0, 0, 1, 6);
  // There is no column to the left of x = 0, and subtracting 1 would wrap, so the point's own
  // column is tested: (0, 5) lies in the box, whose rows run from 0 to 5.
  EXPECT_TRUE(left_edge.closed_to_point(MatrixUsize::from_xy(0, 5)).value());
  EXPECT_TRUE(placed(0, 0, 6, 1).closed_to_point(MatrixUsize::from_xy(5, 0)).value());
  EXPECT_FALSE(left_edge.closed_to_point(MatrixUsize{1, 2, {0, 0}}).has_value());
}

TEST(PackingBox, OfferedPointsPairTheCandidatesWithExistingPoints) {
  // A 2 x 2 box at (4, 0) offers R = (6, 0) and L = (4, 2); with the existing point (0, 4) the
  // pairs add (0, 0) from (R, E) and (E, R), and (0, 2) from (L, E) and (E, L).
  const auto offered = placed(4, 0, 2, 2).available_point(point_set({{0, 4}}));
  std::vector<PointU64> points;
  for (const auto& available : offered) points.push_back(available.point());
  // Sorted by squared distance: 0, 4, 20 and 36. The added points mix coordinates, such as x from
  // (0, 4) with y from (6, 0). The existing point is not offered again, and neither is the outward
  // mix (6, 4).
  EXPECT_THAT(points, ElementsAre(PointU64{0, 0}, PointU64{0, 2}, PointU64{4, 2}, PointU64{6, 0}));
  // R = (2, 0) and L = (0, 2), with (5, 1) as the existing point E.
  const auto below = placed(0, 0, 2, 2).available_point(point_set({{5, 1}}));
  std::vector<PointU64> below_points;
  for (const auto& available : below) below_points.push_back(available.point());
  // (R, E) gives (2, 1) and (5, 0); (L, E) and (E, L) both give (0, 1); (E, R) gives nothing.
  EXPECT_THAT(below_points, ElementsAre(PointU64{0, 1}, PointU64{0, 2}, PointU64{2, 0}, PointU64{2, 1}, PointU64{5, 0}));
  // Without existing points there is nothing to pair, so just the two candidates beside and below
  // the box remain: (3, 0) and (0, 5).
  EXPECT_EQ(placed(0, 0, 3, 5).available_point({}).size(), 2u);
}

TEST(PackingContainer, DefaultContainer) {
  ContainerRectangle container;
  EXPECT_TRUE(container.placed_box_set.empty());
  EXPECT_THAT(points_of(container), ElementsAre(PointU64{0, 0}));
  // The largest possible numbers stand for no score yet, so any real score compares as better.
  EXPECT_EQ(container.state_score, (StateScore{u64_max, u64_max, u64_max}));
  // The free point (0, 0) occupies a pixel, so an empty container still measures 1 x 1.
  EXPECT_EQ(container.edge_size(), MatrixUsize::from_xy(1, 1));
  EXPECT_EQ(container.max_edge_size(), 1u);
  // The filter normally wants a box next to each point. With no boxes the starting point has to
  // survive, or the first box could never be placed.
  container.filtered_available_point_mut();
  EXPECT_THAT(points_of(container), ElementsAre(PointU64{0, 0}));
}

TEST(PackingContainer, InsertingIntoTheDefaultContainer) {
  struct Case {
    RectangleBox box;
    PointU64 corner;
    std::vector<PointU64> points;
    StateScore score;
  };
  // In both cases the last two score numbers equal the longer and shorter side of the occupied
  // area. The first is 100 for the square and rises to 200 for the stretched 4 x 1 box, so lower
  // is better.
  const std::vector<Case> cases{
      {box(4, 4), {3, 3}, {{0, 4}, {4, 0}}, {100, 4, 4}},
      {box(4, 1), {3, 0}, {{0, 1}, {4, 0}}, {200, 4, 1}},
  };
  for (const auto& c : cases) {
    const auto candidates = ContainerRectangle{}.insert_rectangle_box(c.box);
    // One free point gives at most one candidate.
    ASSERT_EQ(candidates.size(), 1u);
    const auto& only = candidates.front();
    ASSERT_EQ(only.placed_box_set.size(), 1u);
    EXPECT_EQ(only.placed_box_set.begin()->origin(), (PointU64{0, 0}));
    EXPECT_EQ(only.placed_box_set.begin()->corner(), c.corner);
    EXPECT_EQ(points_of(only), c.points);
    EXPECT_EQ(only.state_score, c.score);
  }
}

TEST(PackingContainer, SecondBoxCandidatesTieUpToTheirFreePoints) {
  const auto first = ContainerRectangle{}.insert_rectangle_box(box(4, 4, 0)).front();
  // The call leaves its own container alone and returns new ones, one with the box below the first
  // and one with it to the right.
  const auto candidates = first.insert_rectangle_box(box(4, 4, 1));
  ASSERT_EQ(candidates.size(), 2u);
  // In free-point order: (0, 4) before (4, 0).
  EXPECT_EQ(std::next(candidates[0].placed_box_set.begin())->origin(), (PointU64{0, 4}));
  EXPECT_EQ(std::next(candidates[1].placed_box_set.begin())->origin(), (PointU64{4, 0}));
  EXPECT_THAT(points_of(candidates[0]), ElementsAre(PointU64{4, 0}, PointU64{4, 4}, PointU64{0, 8}));
  EXPECT_THAT(points_of(candidates[1]), ElementsAre(PointU64{0, 4}, PointU64{4, 4}, PointU64{8, 0}));
  // Stacking and placing side by side give mirrored 4 x 8 and 8 x 4 areas, so the scores are
  // equal. The final key then compares the first free points, (4, 0) and (0, 4): both have square
  // sum 16, and x = 0 wins.
  for (const auto& candidate : candidates) EXPECT_EQ(candidate.state_score, (StateScore{144, 8, 4}));
  // Keys 1 to 7 tie; the free points put the candidate at (4, 0) first.
  EXPECT_TRUE(std::is_lt(packing::container_order(candidates[1], candidates[0])));
  EXPECT_TRUE(std::is_gt(packing::container_order(candidates[0], candidates[1])));
  EXPECT_TRUE(std::is_eq(packing::container_order(candidates[0], candidates[0])));
}

TEST(PackingContainer, NoCandidateWhereTheBoxOverlapsEverywhere) {
  ContainerRectangle container;
  // The boxes cover columns 0 to 1 and 3 to 4, leaving a gap one column wide at the free point. A
  // box 2 wide would take column 3 and collide; one of width 1 fits. Finding no place gives an
  // empty list, not an error.
  container.placed_box_set = {placed(0, 0, 2, 2, 0), placed(3, 0, 2, 10, 1)};
  container.available_point_set = point_set({{2, 0}});
  EXPECT_TRUE(container.insert_rectangle_box(box(2, 2)).empty());
  EXPECT_EQ(container.insert_rectangle_box(box(1, 2)).size(), 1u);
}

TEST(PackingContainer, FilterKeepsUncoveredPointsNextToABox) {
  ContainerRectangle container;
  container.placed_box_set = {placed(0, 0, 2, 2)};
  // (1, 1) is covered, (2, 2) touches the box just diagonally, and (5, 0) and (0, 7) are too far
  // away. The two survivors have a box pixel directly to their left or above.
  container.available_point_set = point_set({{1, 1}, {2, 0}, {0, 2}, {2, 2}, {5, 0}, {0, 7}});
  container.filtered_available_point_mut();
  EXPECT_THAT(points_of(container), ElementsAre(PointU64{0, 2}, PointU64{2, 0}));
}

// Sets the score by hand, unrelated to the boxes, so each ranking key can be varied alone. The
// boxes stand 10 apart with their own ids, and the default free point is cleared first because it
// would add one to the requested number.
ContainerRectangle scored(U64 rate, std::size_t boxes, std::size_t points) {
  ContainerRectangle container;
  container.state_score = StateScore{rate, 10, 10};
  for (std::size_t i = 0; i < boxes; ++i) container.placed_box_set.insert(placed(i * 10, 0, 5, 5, i));
  container.available_point_set.clear();
  for (std::size_t i = 0; i < points; ++i) container.available_point_set.emplace(PointU64{i, 100});
  return container;
}

TEST(PackingContainer, OrderKeys) {
  // Key 1: round(200 / sqrt(4)) = 100 before round(150 / sqrt(2)) = 106.
  EXPECT_EQ(scored(200, 4, 1).rank_key(), 100u);
  // Box counts below two are treated as two in the root. That is why one box gives 150 / 1.414 =
  // 106.07, rounded to 106, and why the comparison of two boxes with one below ties on this key
  // and falls through to the box count.
  EXPECT_EQ(scored(150, 1, 1).rank_key(), 106u);
  EXPECT_TRUE(std::is_lt(packing::container_order(scored(200, 4, 1), scored(150, 1, 1))));
  // Equal scores: more boxes first, then fewer free points.
  EXPECT_TRUE(std::is_lt(packing::container_order(scored(150, 2, 1), scored(150, 1, 1))));
  // Score and box count agree here, so one free point beats three.
  EXPECT_TRUE(std::is_lt(packing::container_order(scored(150, 2, 1), scored(150, 2, 3))));
  // Then the free points, element by element.
  auto fewer = scored(150, 2, 1);
  // Despite the names, both containers end up with two points, so the count ties. Each also holds
  // (0, 100), with square sum 10000, which sorts last; the first difference is (50, 50) with 5000
  // against (60, 60) with 7200.
  auto more = scored(150, 2, 1);
  more.available_point_set.emplace(PointU64{50, 50});
  fewer.available_point_set.emplace(PointU64{60, 60});
  EXPECT_TRUE(std::is_lt(packing::container_order(more, fewer)));
  // The default score saturates key 1.
  EXPECT_EQ(ContainerRectangle{}.rank_key(), static_cast<U64>(std::round(static_cast<double>(u64_max) / std::sqrt(2.0))));
}

TEST(PackingContainer, PlacedBoxOrderIgnoresCornerAndSize) {
  // The origins (3, 4) and (5, 0) both have square sum 25 and the ids match, so the boxes count as
  // equal although position and size differ.
  EXPECT_TRUE(std::is_eq(packing::placed_box_order(placed(3, 4, 1, 1, 2), placed(5, 0, 9, 9, 2))));
  EXPECT_TRUE(std::is_lt(packing::placed_box_order(placed(3, 4, 1, 1, 1), placed(5, 0, 9, 9, 2))));
  // The origin's distance outranks the id: 0 against 1 decides before id 5 is compared with id 0.
  EXPECT_TRUE(std::is_lt(packing::placed_box_order(placed(0, 0, 9, 9, 5), placed(0, 1, 1, 1, 0))));
  // Equivalent boxes are both kept.
  packing::PlacedBoxSet boxes{placed(3, 4, 1, 1, 2), placed(5, 0, 9, 9, 2)};
  // The set has to keep equivalent boxes. Dropping one would lose a placed rectangle and free its
  // area for another.
  EXPECT_EQ(boxes.size(), 2u);
}

TEST(PackingPainter, DefaultContainerIsOnePixelOfTheFirstHue) {
  const auto image = ContainerRectangle{}.template_png().value();
  EXPECT_EQ(image.width(), 1u);
  EXPECT_EQ(image.height(), 1u);
  // The lone free point is painted, not a box: there are none.
  EXPECT_EQ(image.element_vec()[0], TraitColorConvert::from_hsv(0.0, 0.5, 0.5));
}

TEST(PackingPainter, PointsThenOutlines) {
  auto container = ContainerRectangle{}.insert_rectangle_box(box(4, 3)).front();
  const auto image = container.template_png().value();
  // The canvas covers the free points (4, 0) and (0, 3).
  EXPECT_EQ(image.width(), 5u);
  EXPECT_EQ(image.height(), 4u);
  // The first box and the first free point share hue 0, so this colour alone does not tell which
  // of them was painted.
  const std::uint32_t box_colour = TraitColorConvert::from_hsv(0.0, 0.5, 0.5);
  EXPECT_EQ(*image.index_xy(0, 3), TraitColorConvert::from_hsv(0.0, 0.5, 0.5));  // first point (0, 3)
  // The points are painted in set order: (0, 3) with square sum 9 comes before (4, 0) with 16, and
  // the second one gets the hue 0.45.
  EXPECT_EQ(*image.index_xy(4, 0), TraitColorConvert::from_hsv(0.45, 0.5, 0.5));  // second point
  // The box is 3 high, so y = 0 and y = 2 are its top and bottom edges; the single row between
  // them is painted at its two ends and left at 0 inside.
  for (U64 x = 0; x < 4; ++x) {
    EXPECT_EQ(*image.index_xy(x, 0), box_colour);
    EXPECT_EQ(*image.index_xy(x, 2), box_colour);
  }
  EXPECT_EQ(*image.index_xy(0, 1), box_colour);
  EXPECT_EQ(*image.index_xy(3, 1), box_colour);
  EXPECT_EQ(*image.index_xy(1, 1), 0u);  // inside the outline
  EXPECT_EQ(*image.index_xy(4, 3), 0u);
}

TEST(PackingPainter, PixelOutsideTheCanvasIsADrawError) {
  auto canvas = BufferedImage::sized(2, 2).value();
  EXPECT_TRUE(packing::paint_pixel(canvas, MatrixUsize::from_xy(1, 1), 7).has_value());
  EXPECT_EQ(*canvas.index_xy(1, 1), 7u);
  // In row-major order (2, 0) would have flat index 2, which exists in a 2 x 2 image as pixel (0,
  // 1). The column must be tested by itself, or the wrong pixel would be painted.
  auto outside = packing::paint_pixel(canvas, MatrixUsize::from_xy(2, 0), 7);
  ASSERT_FALSE(outside.has_value());
  EXPECT_THAT(outside.error().to_string(),
              MatchesRegex(".* is empty at position: elephant/src/common/crossed_shared_elephant/crossed_business/"
                           "rectangle_packing/packing_struct/container_rectangle_painter\\.cpp:[0-9]+: draw error: "
                           "MatrixGeneric<.*> \\{ size_row: 2, size_column: 1, size_element_vec: 2 \\}"));
  // The outline calls back in its order and stops at the first failure.
  std::vector<PointU64> visited;
  // For each column the outline visits top then bottom, and after that for each row left then
  // right, so the corners are visited twice. A callback must tolerate repeated points.
  auto drawn = placed(0, 0, 2, 3).draw_with_closure(9, [&](const MatrixUsize& point, std::uint32_t colour) -> packing::CrateVoid {
    EXPECT_EQ(colour, 9u);
    visited.push_back(PointU64::from_matrix(point).value());
    // Failing on the sixth call, in the middle of the second pass, shows that no seventh call
    // follows and that the callback's own error is handed back unchanged.
    if (visited.size() == 6) return std::unexpected(packing::CrateError::from_str("stop"));
    return {};
  });
  ASSERT_FALSE(drawn.has_value());
  EXPECT_EQ(drawn.error().to_string(), "stop");
  EXPECT_THAT(visited, ElementsAre(PointU64{0, 0}, PointU64{0, 2}, PointU64{1, 0}, PointU64{1, 2}, PointU64{0, 0},
                                   PointU64{1, 0}));
}

}  // namespace
