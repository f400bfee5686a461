/*
 * Walks a word over signed cells, handing out one cell per call. Each call starts from
 * last_position and, once it succeeds, records the new cell there and in occupied_position, so the
 * calls for one word must go to one generator in letter order. A straight walk keeps its first
 * drawn step, while a bending one draws again for each letter after the first.
 */
#include "crossed_shared_elephant/crossed_business/word_puzzle/word_direction_generator.hpp"

#include <fmt/format.h>

#include "crossed_shared_zoviviroz/crossed_system_math/trait_random_cloned.hpp"

namespace crossed_shared_elephant::crossed_business::word_puzzle {

using crossed_shared_zoviviroz::crossed_system_math::TraitRandomCloned;
using crossed_system_math::CrateResult;

namespace {
constexpr int MAX_BENDING_DRAWS = 16;

CrateResult<MatrixIsize> moved(const MatrixIsize& from, const MatrixIsize& step) {
  return crossed_system_math::matrix_add(from, step);
}

std::string point_text(const MatrixIsize& point) {
  return fmt::format("MatrixGeneric {{ size_row: {}, size_column: {}, element_vec: [{}] }}", point.size_row,
                     point.size_column, fmt::join(point.element_vec, ", "));
}
}  // namespace

CrateResult<MatrixIsize> WordDirectionGenerator::next_position(WordDirectionEnum direction) {
  const auto steps = const_direction_matrix(direction);
  MatrixIsize cell = last_position;
  if (!is_bending(direction)) {
    if (!last_direction) {
      auto drawn = TraitRandomCloned::random_cloned(steps);
      if (!drawn) return std::unexpected(std::move(drawn.error()));
      last_direction = std::move(*drawn);
    }
    // Only the first call finds its cell unused and returns the start itself; later calls step on
    // from the last letter.
    if (occupied_position.contains(cell)) {
      auto next = moved(last_position, *last_direction);
      if (!next) return next;
      cell = std::move(*next);
    }
  } else if (occupied_position.contains(cell)) {
    bool found = false;
    // A step onto a used cell is discarded and drawn anew, so the path never crosses itself. A
    // walk that has closed itself in uses up its draws and ends with an error, as can an unlucky
    // one that still has a free neighbour.
    for (int draw = 0; draw < MAX_BENDING_DRAWS && !found; ++draw) {
      auto step = TraitRandomCloned::random_cloned(steps);
      if (!step) return std::unexpected(std::move(step.error()));
      auto next = moved(last_position, *step);
      if (!next) return next;
      if (!occupied_position.contains(*next)) {
        cell = std::move(*next);
        found = true;
      }
    }
    if (!found) return crossed_shared_zoviviroz::crossed_error_system::located_error(fmt::format("count reached max: {}", MAX_BENDING_DRAWS));
  }
  occupied_position.insert(cell);
  last_position = cell;
  return cell;
}

std::string WordDirectionGenerator::debug_string() const {
  std::vector<std::string> occupied;
  for (const auto& point : occupied_position) occupied.push_back(point_text(point));
  return fmt::format("WordDirectionGenerator {{ last_position: {}, last_direction: {}, occupied_position: {{{}}} }}",
                     point_text(last_position),
                     last_direction ? fmt::format("Some({})", point_text(*last_direction)) : std::string("None"),
                     fmt::join(occupied, ", "));
}

}  // namespace crossed_shared_elephant::crossed_business::word_puzzle
