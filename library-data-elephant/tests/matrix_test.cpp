/*
 * Pins down the behaviour of the generic row-major matrix: checked construction, element-wise
 * arithmetic that wraps, access to a 2 x 1 matrix as an x, y point, pasting, hashing and debug
 * text. Failures are returned as values, and the tests match their text, file name and order of
 * checks, because several inputs break more than one rule at once. Matrices can also be built
 * directly from rows, columns and elements without a check, which the tests use to create
 * inconsistent operands. Pasting changes its target in place and is not undone on failure.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <unordered_set>

#include "crossed_shared_elephant/crossed_system_math/matrix_generic.hpp"
#include "crossed_shared_elephant/crossed_system_math/matrix_generic_abs.hpp"

namespace {

using crossed_shared_elephant::crossed_system_math::abs;
using crossed_shared_elephant::crossed_system_math::matrix_add;
using crossed_shared_elephant::crossed_system_math::matrix_sub;
using crossed_shared_elephant::crossed_system_math::MatrixGeneric;
using crossed_shared_elephant::crossed_system_math::MatrixIsize;
using crossed_shared_elephant::crossed_system_math::MatrixUsize;
using crossed_shared_elephant::crossed_system_math::wrapping_sub;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::Not;
using U64 = std::uint64_t;
using I64 = std::int64_t;

constexpr U64 u64_max = std::numeric_limits<U64>::max();

// "elephant/src/common/.../<file>.cpp:<line>: <detail>"
std::string located_in(const std::string& file, const std::string& detail) {
  // Builds a regular expression, so the dot before cpp is escaped while file and detail go in as
  // they are. A detail holding characters special to regular expressions would need its own
  // escapes.
  return "elephant/src/common/crossed_shared_elephant/crossed_system_math/" + file + "\\.cpp:[0-9]+: " + detail;
}

TEST(MatrixConstruction, FromElementVecIsRowMajor) {
  auto matrix = MatrixUsize::from_element_vec(2, 3, {10, 11, 12, 13, 14, 15});
  ASSERT_TRUE(matrix.has_value());
  EXPECT_EQ(matrix->size_row, 2u);
  EXPECT_EQ(matrix->size_column, 3u);
  // Row 1, column 0 sits at 1 * 3 + 0 = 3, the first element of the second row.
  EXPECT_EQ(matrix->element_vec[1 * matrix->size_column + 0], 13u);
}

TEST(MatrixConstruction, FromElementVecFailures) {
  struct Case {
    U64 rows;
    U64 columns;
    std::vector<U64> elements;
    std::string expected;
  };
  // The size comparison comes before the emptiness check: 0 rows with one element is reported as
  // different. With no elements, 0 * 4 = 0 does match, so a separate rule refuses the empty
  // matrix.
  const std::vector<Case> cases{
      {2, 3, {1, 2, 3, 4, 5}, located_in("matrix_generic", "size different: row: 2, column: 3, element: 5")},
      {0, 4, {}, located_in("matrix_generic", "element_vec empty: row: 0, column: 4, element: 0")},
      {0, 4, {7}, located_in("matrix_generic", "size different: row: 0, column: 4, element: 1")},
      // A product that overflows counts as different.
      {u64_max, 2, {1, 2}, located_in("matrix_generic", "size different: row: 18446744073709551615, column: 2, element: 2")},
  };
  for (const auto& c : cases) {
    auto matrix = MatrixUsize::from_element_vec(c.rows, c.columns, c.elements);
    ASSERT_FALSE(matrix.has_value()) << c.expected;
    EXPECT_THAT(matrix.error().to_string(), MatchesRegex(c.expected));
  }
}

TEST(MatrixOperator, SumAndDifferenceWrap) {
  const auto a = MatrixUsize::from_xy(3, 4);
  const auto b = MatrixUsize::from_xy(1, 2);
  EXPECT_EQ(*matrix_add(a, b), MatrixUsize::from_xy(4, 6));
  EXPECT_EQ(*matrix_sub(a, b), MatrixUsize::from_xy(2, 2));
  // Unsigned 0 - 1 wraps to the largest value instead of failing, so callers get no error for a
  // negative difference.
  EXPECT_EQ(*matrix_sub(MatrixUsize::from_xy(0, 0), MatrixUsize::from_xy(1, 1)), MatrixUsize::from_xy(u64_max, u64_max));
  EXPECT_EQ(*matrix_sub(MatrixIsize::from_xy(-3, 5), MatrixIsize::from_xy(2, 7)), MatrixIsize::from_xy(-5, -2));
}

TEST(MatrixOperator, SignedSumAndDifferenceWrapWithoutOverflow) {
  // This file traps on signed overflow (see CMakeLists.txt): an overflow would end the program.
  constexpr I64 max = std::numeric_limits<I64>::max();
  constexpr I64 min = std::numeric_limits<I64>::min();
  struct Case {
    I64 a, b, sum, difference;
  };
  // The last two cases go through the full range: max + max is 2^64 - 2, which reads as -2, and
  // min - max is 1 - 2^64, which wraps to 1.
  const Case cases[] = {{max, 1, min, max - 1}, {min, -1, max, min + 1}, {max, max, -2, 0}, {min, max, -1, 1}};
  for (const auto& c : cases) {
    // The operands are mirrored, so one call tests a + b and b + a together, and both elements
    // must give the same sum.
    EXPECT_EQ(*matrix_add(MatrixIsize::from_xy(c.a, c.b), MatrixIsize::from_xy(c.b, c.a)),
              MatrixIsize::from_xy(c.sum, c.sum));
    // The mirrored element is b - a. It needs the wrapping helper, since a plain max - min in the
    // fourth case would overflow in the test itself.
    EXPECT_EQ(*matrix_sub(MatrixIsize::from_xy(c.a, c.b), MatrixIsize::from_xy(c.b, c.a)),
              MatrixIsize::from_xy(c.difference, wrapping_sub(c.b, c.a)));
  }
  // Here min - 1 wraps to max, and 0 - min is 2^63, which does not fit and comes back as min.
  EXPECT_EQ(*matrix_sub(MatrixIsize::from_xy(min, 0), MatrixIsize::from_xy(1, min)), MatrixIsize::from_xy(max, min));
}

// Rows are compared first, then columns, then element counts. The first case differs in rows and
// columns but reports rows; the second differs in columns and element count but reports columns.
// Left's number comes first in the text.
TEST(MatrixOperator, ShapeChecksInOrder) {
  struct Case {
    MatrixUsize left;
    MatrixUsize right;
    std::string expected;
  };
  const std::vector<Case> cases{
      {MatrixUsize::from_xy(1, 2), MatrixUsize{1, 2, {1, 2}}, located_in("matrix_generic", "size_row different: 2, 1")},
      {MatrixUsize::from_xy(1, 2), MatrixUsize{2, 2, {1, 2, 3, 4}}, located_in("matrix_generic", "size_column different: 1, 2")},
      {MatrixUsize{2, 1, {1, 2}}, MatrixUsize{2, 1, {1, 2, 3}}, located_in("matrix_generic", "element_vec size different: 2, 3")},
  };
  for (const auto& c : cases) {
    auto combined = matrix_add(c.left, c.right);
    ASSERT_FALSE(combined.has_value());
    EXPECT_THAT(combined.error().to_string(), MatchesRegex(c.expected));
  }
  // Two empty operands of equal sizes give an empty result of those sizes.
  auto empty = matrix_add(MatrixUsize{0, 3, {}}, MatrixUsize{0, 3, {}});
  // Checked construction refuses empty matrices, but an element-wise operation on two of them
  // succeeds.
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(*empty, (MatrixUsize{0, 3, {}}));
}

TEST(MatrixOperator, OperationMayChangeTheElementType) {
  const auto sizes = MatrixUsize::from_xy(3, 4);
  // The result's element type follows the return type of the lambda, which receives left before
  // right. Converting before the division matters: as integers 3 / 2 would give 1, not 1.5.
  auto halves = sizes.object_operator(MatrixUsize::from_xy(2, 2), [](U64 a, U64 b) { return double(a) / double(b); });
  ASSERT_TRUE(halves.has_value());
  EXPECT_EQ(halves->element_vec, (std::vector<double>{1.5, 2.0}));
}

TEST(MatrixPoint, AccessChecksColumnsThenElement) {
  // x of a 1 x 2 matrix fails although element 0 exists.
  const MatrixUsize wide{1, 2, {5, 6}};
  // The column count is tested before the element is looked up, so a row of two is refused as a
  // point even though its data could serve.
  ASSERT_FALSE(wide.x().has_value());
  EXPECT_THAT(wide.x().error().to_string(), MatchesRegex(located_in("matrix_generic_self", "size_column != 1")));

  // A 1 x 1 matrix has an x but no y; the error names the line of the y read.
  const MatrixUsize single{1, 1, {9}};
  EXPECT_EQ(*single.x(), 9u);
  ASSERT_FALSE(single.y().has_value());
  const std::string y_error = single.y().error().to_string();
  EXPECT_THAT(y_error, HasSubstr(" is empty at position: elephant/src/common/crossed_shared_elephant/crossed_system_math/"
                                 "matrix_generic_self.cpp:"));
  // The message spells out the C++ type, and which built-in type std::uint64_t names depends on
  // the platform; this text holds where it is unsigned long.
  EXPECT_THAT(y_error, HasSubstr("std::optional<unsigned long>"));

  // The four reads are told apart by their lines.
  MatrixUsize empty_column{0, 1, {}};
  // A set drops equal strings, so it reaches four entries just when the const and mutable reads of
  // x and y all produce different texts. The matrix has one column so that each read passes the
  // shape check and fails on the missing element.
  std::set<std::string> positions{empty_column.x().error().to_string(), empty_column.y().error().to_string()};
  positions.insert(empty_column.x_mut().error().to_string());
  positions.insert(empty_column.y_mut().error().to_string());
  EXPECT_EQ(positions.size(), 4u);

  // Elements past the second are ignored; size_row is not consulted.
  const MatrixUsize tall{5, 1, {1, 2, 3, 4, 5}};
  EXPECT_EQ(*tall.y(), 2u);
}

TEST(MatrixPoint, MutableAccessChangesTheMatrix) {
  auto point = MatrixUsize::from_xy(1, 2);
  // The accessor yields a reference wrapper inside a checked result, so assigning through get()
  // writes into the matrix and not into a copy.
  point.x_mut()->get() = 9;
  point.y_mut()->get() = 8;
  EXPECT_EQ(point, MatrixUsize::from_xy(9, 8));
}

TEST(MatrixAbs, AbsoluteValuesKeepTheMostNegative) {
  EXPECT_EQ(abs(MatrixIsize::from_xy(-3, 5)), MatrixIsize::from_xy(3, 5));
  const auto lowest = std::numeric_limits<std::int64_t>::min();
  // The magnitude of the lowest value, 2^63, has no signed 64-bit form, so the value stays
  // negative. Callers cannot assume that the result is never below zero.
  EXPECT_EQ(abs(MatrixIsize::from_xy(lowest, -1)), MatrixIsize::from_xy(lowest, 1));
}

// A 4 x 4 matrix of zeros with a 2 x 2 matrix of 1, 2 / 3, 4 pasted at `point`.
MatrixGeneric<std::uint32_t> zeros_4x4() { return MatrixGeneric<std::uint32_t>{4, 4, std::vector<std::uint32_t>(16, 0)}; }
// Shared by the paste tests and never changed; its four distinct nonzero values show which source
// element landed where.
const MatrixGeneric<std::uint32_t> block{2, 2, {1, 2, 3, 4}};

TEST(MatrixPaste, PastesInsideAndClipsAtTheRightEdge) {
  struct Case {
    U64 x;
    U64 y;
    std::vector<std::uint32_t> expected;
  };
  // At (1, 2) the first row starts at index 2 * 4 + 1 = 9. At (3, 0) one column fits, so 1 and 3
  // land at indexes 3 and 7, while 2 and 4 are dropped and do not spill into the next row. At x =
  // 4 nothing fits, which still counts as success.
  const std::vector<Case> cases{
      {1, 2, {0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 0, 0, 3, 4, 0}},
      {3, 0, {0, 0, 0, 1, 0, 0, 0, 3, 0, 0, 0, 0, 0, 0, 0, 0}},
      {4, 0, std::vector<std::uint32_t>(16, 0)},
      {0, 0, {1, 2, 0, 0, 3, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    // Pasting edits its target, so each case needs a fresh one.
    auto target = zeros_4x4();
    ASSERT_TRUE(target.paste_other_at(block, MatrixUsize::from_xy(c.x, c.y)).has_value());
    EXPECT_EQ(target.element_vec, c.expected) << c.x << ", " << c.y;
  }
}

TEST(MatrixPaste, RowsPastedBeforeAFailureStay) {
  auto target = zeros_4x4();
  // The bottom edge is not clipped like the right one. Row 3 receives 1 and 2, then row 4 does not
  // exist and the call fails with that row number, leaving the first row written.
  auto pasted = target.paste_other_at(block, MatrixUsize::from_xy(0, 3));
  ASSERT_FALSE(pasted.has_value());
  EXPECT_THAT(pasted.error().to_string(),
              HasSubstr("matrix_generic_self_mut.cpp:"));
  EXPECT_THAT(pasted.error().to_string(), EndsWith(": index self error: 4"));
  EXPECT_EQ(target.element_vec, (std::vector<std::uint32_t>{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 0, 0}));

  // A row past the end of the other matrix's elements.
  const MatrixGeneric<std::uint32_t> short_other{2, 2, {1, 2, 3}};
  // Row 1 of the source needs elements 2 and 3, but element 3 is missing; the number in the
  // message is the source row.
  auto source_missing = zeros_4x4().paste_other_at(short_other, MatrixUsize::from_xy(0, 0));
  ASSERT_FALSE(source_missing.has_value());
  EXPECT_THAT(source_missing.error().to_string(), EndsWith(": index other error: 1"));

  // A y so large that the target row wraps is outside.
  auto wrapped = zeros_4x4().paste_other_at(block, MatrixUsize::from_xy(0, u64_max));
  // The first block row aims at row u64_max and the second would wrap to row 0, a real row that
  // must not be overwritten by accident.
  ASSERT_FALSE(wrapped.has_value());
  EXPECT_THAT(wrapped.error().to_string(), HasSubstr("index self error: "));
}

TEST(MatrixPaste, PointIsReadOnlyForRows) {
  auto target = zeros_4x4();
  const MatrixUsize not_a_point{1, 2, {0, 0}};
  // A source without rows never reaches the point, so even a badly shaped point succeeds and the
  // target stays as it was.
  EXPECT_TRUE(target.paste_other_at(MatrixGeneric<std::uint32_t>{0, 3, {}}, not_a_point).has_value());
  EXPECT_EQ(target, zeros_4x4());
  auto failed = target.paste_other_at(block, not_a_point);
  ASSERT_FALSE(failed.has_value());
  EXPECT_THAT(failed.error().to_string(), HasSubstr("size_column != 1"));
  // y is read before x: a point without y fails on y.
  auto without_y = target.paste_other_at(block, MatrixUsize{1, 1, {0}});
  ASSERT_FALSE(without_y.has_value());
  // The message must come from the failed y read and not from the row bounds check. Both
  // coordinates are obtained before anything is written, so the target below is still all zeros.
  EXPECT_THAT(without_y.error().to_string(), Not(HasSubstr("index self error")));
  EXPECT_EQ(target, zeros_4x4());
}

TEST(MatrixDebug, NamesShapeAndNotElements) {
  // 7 and 8 do not occur among the sizes 2, 1 and 2, so finding either digit would mean that an
  // element leaked into the text.
  const std::string text = MatrixUsize::from_xy(7, 8).debug_string();
  EXPECT_THAT(text, MatchesRegex("MatrixGeneric<[a-z0-9_]+> \\{ size_row: 2, size_column: 1, size_element_vec: 2 \\}"));
  EXPECT_THAT(text, Not(HasSubstr("7")));
  EXPECT_THAT(text, Not(HasSubstr("8")));
}

TEST(MatrixHash, EqualMatricesHashAlike) {
  // Three points go in and two remain, which needs equal matrices to have equal hashes as well as
  // comparing equal.
  std::unordered_set<MatrixIsize> points{MatrixIsize::from_xy(1, 2), MatrixIsize::from_xy(1, 2), MatrixIsize::from_xy(2, 1)};
  EXPECT_EQ(points.size(), 2u);
  EXPECT_TRUE(points.contains(MatrixIsize::from_xy(2, 1)));
  // The same two elements in another shape are a different matrix, so comparing the elements alone
  // would not be enough.
  EXPECT_NE(MatrixUsize::from_xy(1, 2), (MatrixUsize{1, 2, {1, 2}}));
}

}  // namespace
