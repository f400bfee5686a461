/*
 * Turns a grid into colours and letters for drawing, in two passes: first a rate for each cell of
 * a word, then one paint entry per filled cell. Collecting the rates up front saves a
 * get_index_rate search per cell, but the two formulas must stay alike.
 */
#include "crossed_shared_elephant/crossed_business/word_puzzle/word_table_paint.hpp"

#include "crossed_shared_zoviviroz/crossed_system_math/trait_color_convert.hpp"

namespace crossed_shared_elephant::crossed_business::word_puzzle {

std::unordered_map<MatrixUsize, WordPaintCell> to_paint_info(const WordTable& table) {
  // The rate of each word's cells, the first word in key order winning, as get_index_rate gives it.
  std::unordered_map<MatrixUsize, double> rate_of_cell;
  const auto count = static_cast<double>(table.word_node_map.size());
  std::size_t index = 0;
  for (const auto& [word, nodes] : table.word_node_map) {
    // Of 5 words the last gets 4 / 5 x 0.8 = 0.64.
    const double rate = static_cast<double>(index) / count * 0.8;
    // try_emplace keeps a rate already there, so a cell where words cross takes the colour of the
    // first.
    for (const auto& node : nodes) rate_of_cell.try_emplace(node->coordinate, rate);
    ++index;
  }
  std::unordered_map<MatrixUsize, WordPaintCell> paint;
  paint.reserve(table.node_info_map.size());
  for (const auto& [cell, node] : table.node_info_map) {
    std::optional<std::uint32_t> colour;
    if (const auto found = rate_of_cell.find(cell); found != rate_of_cell.end()) {
      colour = crossed_shared_zoviviroz::crossed_system_math::TraitColorConvert::from_hsv(found->second, 0.5, 1.0);
    }
    paint.emplace(cell, WordPaintCell{colour, node->content});
  }
  return paint;
}

MatrixUsize to_table_size(const WordTable& table) { return MatrixUsize::from_xy(table.size_x, table.size_y); }

}  // namespace crossed_shared_elephant::crossed_business::word_puzzle
