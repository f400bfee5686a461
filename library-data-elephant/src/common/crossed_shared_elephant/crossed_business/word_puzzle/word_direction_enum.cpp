/*
 * Maps a walk kind to the two properties that steer a walk, the steps it may draw from and whether
 * it draws again for each further letter, and to a text for debugging.
 */
#include "crossed_shared_elephant/crossed_business/word_puzzle/word_direction_enum.hpp"

#include <array>
#include <utility>

namespace crossed_shared_elephant::crossed_business::word_puzzle {

namespace {
// The four straight steps must stay in front, because the kinds without diagonals take just the
// first 4 entries of this table.
constexpr std::array<std::pair<std::int64_t, std::int64_t>, 8> STEPS{
    {{-1, 0}, {0, -1}, {1, 0}, {0, 1}, {-1, -1}, {1, -1}, {1, 1}, {-1, 1}}};

bool is_three(WordDirectionEnum direction) {
  return direction == WordDirectionEnum::ThreeD || direction == WordDirectionEnum::ThreeExtraD;
}
}  // namespace

std::vector<MatrixIsize> const_direction_matrix(WordDirectionEnum direction) {
  const std::size_t count = is_three(direction) ? 8 : 4;
  std::vector<MatrixIsize> steps;
  steps.reserve(count);
  for (std::size_t i = 0; i < count; ++i) steps.push_back(MatrixIsize::from_xy(STEPS[i].first, STEPS[i].second));
  return steps;
}

bool is_bending(WordDirectionEnum direction) {
  return direction == WordDirectionEnum::TwoExtraD || direction == WordDirectionEnum::ThreeExtraD;
}

std::string_view debug_name(WordDirectionEnum direction) {
  switch (direction) {
    case WordDirectionEnum::TwoD: return "TwoD";
    case WordDirectionEnum::ThreeD: return "ThreeD";
    case WordDirectionEnum::TwoExtraD: return "TwoExtraD";
    case WordDirectionEnum::ThreeExtraD: return "ThreeExtraD";
  }
  // Reached only by a value outside the four enumerators, such as one cast from another number.
  return "TwoD";
}

}  // namespace crossed_shared_elephant::crossed_business::word_puzzle
