#pragma once

#include <string>
#include <unordered_map>
#include <vector>

#include "crossed_shared_elephant/crossed_business/word_puzzle/word_direction_enum.hpp"

namespace crossed_shared_elephant::crossed_business::word_puzzle {

// A walked word, laid out relative to its own top-left corner before it is placed.
struct WordBlock {
  std::vector<std::string> word_vec;
  // The walk's cells in letter order, the first letter at (0, 0).
  std::vector<MatrixIsize> position_vec;
  // The same cells shifted so that the smallest x and y are 0.
  std::vector<MatrixUsize> origin_position_vec;
  std::uint64_t size_y = 1;
  std::uint64_t size_x = 1;

  static crossed_system_math::CrateResult<WordBlock> from_word_and_direction(std::vector<std::string> word_vec,
                                                                             WordDirectionEnum direction);
  // Absolute cell → letter, for the block placed with its corner at `origin`.
  [[nodiscard]] crossed_system_math::CrateResult<std::unordered_map<MatrixUsize, std::string>>
  to_node_info_vec_origin_with(const MatrixUsize& origin) const;
};

}  // namespace crossed_shared_elephant::crossed_business::word_puzzle
