/*
 * Walks a word letter by letter and turns the signed cells into a block whose corner is (0, 0).
 * Placing the block then means adding one origin to the shifted cells. A failing step of the walk
 * or a failing addition ends the call with that error.
 */
#include "crossed_shared_elephant/crossed_business/word_puzzle/word_block.hpp"

#include <algorithm>
#include <utility>

#include "crossed_shared_elephant/crossed_business/word_puzzle/word_direction_generator.hpp"

namespace crossed_shared_elephant::crossed_business::word_puzzle {

using crossed_system_math::CrateResult;

CrateResult<WordBlock> WordBlock::from_word_and_direction(std::vector<std::string> word_vec,
                                                          WordDirectionEnum direction) {
  WordDirectionGenerator walk;
  std::vector<MatrixIsize> positions;
  positions.reserve(word_vec.size());
  for (std::size_t i = 0; i < word_vec.size(); ++i) {
    auto cell = walk.next_position(direction);
    if (!cell) return std::unexpected(std::move(cell.error()));
    positions.push_back(std::move(*cell));
  }
  // Starting from 0 is right because the walk's first cell is (0, 0). Three letters walked left
  // have x of 0, -1 and -2, so min_x is -2, the shifted x are 2, 1 and 0, and size_x becomes 3.
  std::int64_t min_x = 0;
  std::int64_t min_y = 0;
  for (const auto& position : positions) {
    min_x = std::min(min_x, position.element_vec[0]);
    min_y = std::min(min_y, position.element_vec[1]);
  }
  WordBlock block{std::move(word_vec), std::move(positions), {}, 1, 1};
  std::uint64_t max_x = 0;
  std::uint64_t max_y = 0;
  for (const auto& position : block.position_vec) {
    const auto x = static_cast<std::uint64_t>(position.element_vec[0] - min_x);
    const auto y = static_cast<std::uint64_t>(position.element_vec[1] - min_y);
    max_x = std::max(max_x, x);
    max_y = std::max(max_y, y);
    block.origin_position_vec.push_back(MatrixUsize::from_xy(x, y));
  }
  // Sizes count cells, hence the 1 added to the largest coordinate; an empty word leaves a 1x1
  // block without cells.
  block.size_x = max_x + 1;
  block.size_y = max_y + 1;
  return block;
}

CrateResult<std::unordered_map<MatrixUsize, std::string>> WordBlock::to_node_info_vec_origin_with(
    const MatrixUsize& origin) const {
  std::unordered_map<MatrixUsize, std::string> cells;
  const std::size_t count = std::min(word_vec.size(), origin_position_vec.size());
  for (std::size_t i = 0; i < count; ++i) {
    auto cell = crossed_system_math::matrix_add(origin_position_vec[i], origin);
    if (!cell) return std::unexpected(std::move(cell.error()));
    cells.insert_or_assign(std::move(*cell), word_vec[i]);
  }
  return cells;
}

}  // namespace crossed_shared_elephant::crossed_business::word_puzzle
