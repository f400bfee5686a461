#pragma once

#include <optional>
#include <string>
#include <unordered_set>

#include "crossed_shared_elephant/crossed_business/word_puzzle/word_direction_enum.hpp"

namespace crossed_shared_elephant::crossed_business::word_puzzle {

// The state of one walk: the cell of the last letter, the step of a straight walk once drawn and
// the cells used so far.
struct WordDirectionGenerator {
  MatrixIsize last_position = MatrixIsize::from_xy(0, 0);
  std::optional<MatrixIsize> last_direction;
  std::unordered_set<MatrixIsize> occupied_position;

  // The cell of the next letter, added to the walk; fails after 16 draws that all hit used cells.
  crossed_system_math::CrateResult<MatrixIsize> next_position(WordDirectionEnum direction);
  [[nodiscard]] std::string debug_string() const;
};

}  // namespace crossed_shared_elephant::crossed_business::word_puzzle
