/*
 * Lays words into a grid by random trial. A word goes through simple_within, which calls
 * once_within for a run of attempts; each attempt builds a WordBlock, draws a corner and merges
 * the letters into a copy of the grid, which replaces the real one only on success. When a run
 * fails, the grid is cleared and its words are laid out again, longest first, under one shared
 * attempt budget. Fillers go in after the words, and the printing methods read the cells row by
 * row.
 */
#include "crossed_shared_elephant/crossed_business/word_puzzle/word_table.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include <fmt/format.h>

#include "crossed_shared_zoviviroz/crossed_system_log/base_log.hpp"
#include "crossed_shared_zoviviroz/crossed_system_log/base_log_builder.hpp"
#include "crossed_shared_zoviviroz/crossed_system_math/crate_random.hpp"
#include "crossed_shared_zoviviroz/crossed_system_math/saturating_cast.hpp"
#include "crossed_shared_zoviviroz/crossed_system_trait/trait_option_result.hpp"
#include "crossed_shared_zoviviroz/crossed_system_trait/utf8_text.hpp"

namespace crossed_shared_elephant::crossed_business::word_puzzle {

namespace {

using crossed_shared_zoviviroz::crossed_error_system::CrateError;
using crossed_shared_zoviviroz::crossed_error_system::located_error;
using crossed_shared_zoviviroz::crossed_system_log::BaseLogBuilder;
using crossed_shared_zoviviroz::crossed_system_math::CrateRandom;
using crossed_shared_zoviviroz::crossed_system_math::saturating_unsigned;

// Placement attempts left for one top-level word, shared by its nested re-layouts, so a grid
// too small for its words ends instead of multiplying its re-layouts.
struct AttemptBudget {
  std::uint64_t left = 0;
};

std::uint64_t saturating_square(std::uint64_t value) {
  std::uint64_t square = 0;
  return __builtin_mul_overflow(value, value, &square) ? UINT64_MAX : square;
}

// Bounds the attempts of a run, the passes and the corner redraws alike: 48 for a 24x24 grid, 0
// for a 0x0 grid, where no attempt is made.
std::uint64_t limit_of(const WordTable& table) {
  std::uint64_t sum = 0;
  return __builtin_add_overflow(table.size_x, table.size_y, &sum) ? UINT64_MAX : sum;
}

// ceil(draw x (grid - block)), the block's corner along one axis.
std::uint64_t draw_origin_axis(std::uint64_t grid, std::uint64_t block) {
  // The block must not be larger than the grid, or the unsigned difference would wrap. With grid
  // 24 and block 5 the difference is 19, so a draw of 0.5 gives ceil(9.5) = 10 and the block
  // covers 10 to 14. Equal sizes give 0.
  return saturating_unsigned(std::ceil(CrateRandom::random_f64() * static_cast<double>(grid - block)));
}

MatrixUsize draw_origin(const WordTable& table, const WordBlock& block) {
  const auto x = draw_origin_axis(table.size_x, block.size_x);
  const auto y = draw_origin_axis(table.size_y, block.size_y);
  return MatrixUsize::from_xy(x, y);
}

// Tells a run that failed at its own limit, after which a fresh layout may help, from one that
// found the shared budget empty and must end the search.
struct OnceOutcome {
  CrateVoid result;
  bool budget_spent = false;
};

OnceOutcome once_within(WordTable& table, const std::vector<std::string>& letters, AttemptBudget& budget) {
  const std::uint64_t limit = limit_of(table);
  std::uint64_t attempts = 0;
  bool budget_spent = false;
  while (attempts < limit) {
    // Checked before the decrement, since the unsigned count would wrap below 0.
    if (budget.left == 0) {
      budget_spent = true;
      break;
    }
    --budget.left;
    ++attempts;
    // The table is passed by value, so a failed attempt spoils only its copy and the grid stays as
    // it was.
    auto placed = WordTable::try_generate_node_with_input_string(table, letters);
    if (placed) {
      table = std::move(*placed);
      return {{}, false};
    }
    BaseLogBuilder::check_log_init();
    NIMBO_LOG_ERROR("{}", placed.error().to_string());
  }
  return {located_error(fmt::format("generate_node_with_input_string_once reached max count: {}", attempts)),
          budget_spent};
}

void lower_ascii(std::vector<std::string>& letters) {
  for (auto& letter : letters) {
    for (auto& byte : letter) {
      if (byte >= 'A' && byte <= 'Z') byte = static_cast<char>(byte - 'A' + 'a');
    }
  }
}

// Lays the grid out afresh after a failed run, then tries the new word again in the next pass. The
// recursion hands on the same budget, which bounds the attempts of all levels together. A nested
// failure is returned at once, so after an error the grid can hold fewer words than before.
CrateVoid simple_within(WordTable& table, std::vector<std::string> letters, AttemptBudget& budget) {
  lower_ascii(letters);
  const std::uint64_t limit = limit_of(table);
  std::uint64_t passes = 0;
  while (passes < limit) {
    ++passes;
    auto once = once_within(table, letters, budget);
    if (once.result) return {};
    if (once.budget_spent) break;
    // Only the words in word_node_map are carried over; fillers belong to no word, so the reset
    // drops them.
    std::vector<std::vector<std::string>> saved;
    for (const auto& [word, nodes] : table.word_node_map) saved.push_back(word);
    // Long words go first, while the grid still has the most room; equal lengths keep the map's
    // key order.
    std::stable_sort(saved.begin(), saved.end(),
                     [](const auto& left, const auto& right) { return left.size() > right.size(); });
    table = WordTable::from_size_and_direction(table.size_x, table.size_y, table.word_direction);
    for (auto& word : saved) {
      auto again = simple_within(table, std::move(word), budget);
      if (!again) return again;
    }
  }
  return located_error(fmt::format("generate_node_with_input_string reached max count: {}", passes));
}

const std::vector<std::string_view>& example_words() {
  static const std::vector<std::string_view> words{"hello",     "child",      "yield",      "will",
                                                   "should",    "target",     "deprecated", "yesterday",
                                                   "afternoon", "expression", "opposition", "elephant",
                                                   "unfortunately", "particular"};
  return words;
}

}  // namespace

std::vector<std::string> split_word_letters(std::string_view word) {
  namespace text = crossed_shared_zoviviroz::crossed_system_trait;
  const std::string valid = text::utf8_lossy(word);
  std::vector<std::string> letters;
  for (std::size_t at = 0; at < valid.size();) {
    std::string letter;
    // utf8_next moves the offset past the character it reads, which is the loop's only advance;
    // "né" gives two letters from three bytes.
    text::utf8_append(letter, text::utf8_next(valid, at));
    letters.push_back(std::move(letter));
  }
  return letters;
}

WordTable WordTable::from_size_and_direction(std::uint64_t size_x, std::uint64_t size_y,
                                             WordDirectionEnum direction) {
  WordTable table;
  table.size_x = size_x;
  table.size_y = size_y;
  table.word_direction = direction;
  return table;
}

// Records a new cell in both node maps or, if the cell is taken, in neither. word_node_map is left
// to the caller, which is why a filler has a node but no word.
CrateResult<WordNodeInfoRef> WordTable::insert_new_node_info(MatrixUsize cell, std::string content) {
  if (node_info_map.contains(cell)) {
    return located_error(fmt::format("already exists: {}, x: {}, y: {}", content, cell.element_vec[0],
                                     cell.element_vec[1]));
  }
  auto node = WordNodeInfo::from_coordinate(cell, content);
  node_info_map.emplace(std::move(cell), node);
  content_node_map[std::move(content)].push_back(node);
  return node;
}

CrateResult<WordTable> WordTable::try_generate_node_with_input_string(WordTable table,
                                                                      std::vector<std::string> letters) {
  auto block = WordBlock::from_word_and_direction(letters, table.word_direction);
  if (!block) return std::unexpected(std::move(block.error()));
  // Must come before draw_origin, whose unsigned subtraction needs a block no larger than the
  // grid.
  if (block->size_x > table.size_x || block->size_y > table.size_y) {
    return located_error(fmt::format("block larger than table: block {}x{}, table {}x{}", block->size_x,
                                     block->size_y, table.size_x, table.size_y));
  }
  MatrixUsize origin = draw_origin(table, *block);
  auto first = crossed_shared_zoviviroz::crossed_system_trait::value_unwrap_position(
      letters.empty() ? std::optional<std::string>{} : std::optional<std::string>{letters.front()},
      [] { return CrateError::located("first letter of the word").to_string(); });
  if (!first) return std::unexpected(std::move(first.error()));

  // Redraws while the corner cell is filled with something other than the word's first letter.
  // This is only a filter: after the last pass the corner is used as drawn, and the loop over the
  // cells below decides whether the word fits.
  const std::uint64_t limit = limit_of(table);
  for (std::uint64_t pass = 0; pass < limit;) {
    if (table.node_info_map.empty()) break;
    ++pass;
    const auto found = table.node_info_map.find(origin);
    if (found == table.node_info_map.end() || found->second->content == *first) break;
    origin = draw_origin(table, *block);
  }

  auto cells = block->to_node_info_vec_origin_with(origin);
  if (!cells) return std::unexpected(std::move(cells.error()));
  std::vector<WordNodeInfoRef> word_nodes;
  word_nodes.reserve(cells->size());
  // The cells come from a hash map, so word_nodes is not in letter order.
  for (auto& [cell, letter] : *cells) {
    const auto found = table.node_info_map.find(cell);
    if (found == table.node_info_map.end()) {
      auto inserted = table.insert_new_node_info(cell, letter);
      if (!inserted) return std::unexpected(std::move(inserted.error()));
      word_nodes.push_back(std::move(*inserted));
      continue;
    }
    // Words may cross where their letters agree and then share one node; hello and child can meet
    // in an l. A different letter gives up the attempt, and the cells already inserted vanish with
    // the local table.
    if (found->second->content != letter) {
      return located_error(fmt::format("word carved: {}, {}, x: {}, y: {}", found->second->content, letter,
                                       cell.element_vec[0], cell.element_vec[1]));
    }
    word_nodes.push_back(found->second);
  }
  // Laying the same word again replaces its node list, while the cells of the earlier placement
  // stay in node_info_map.
  table.word_node_map.insert_or_assign(std::move(letters), std::move(word_nodes));
  return table;
}

CrateVoid WordTable::generate_node_with_input_string_once(std::vector<std::string> letters) {
  AttemptBudget budget{limit_of(*this)};
  return once_within(*this, letters, budget).result;
}

CrateVoid WordTable::generate_node_with_word_simple(std::vector<std::string> letters) {
  // For a 24x24 grid this is 48 x 48 = 2304 attempts, for the word and the re-layouts it sets off.
  AttemptBudget budget{saturating_square(limit_of(*this))};
  return simple_within(*this, std::move(letters), budget);
}

CrateVoid WordTable::generate_node_with_word_splitting(std::string_view word) {
  return generate_node_with_word_simple(split_word_letters(word));
}

// Belongs after the last word, as a filled cell clashes with any letter other than #.
CrateVoid WordTable::filled_with_empty_blank() {
  for (std::uint64_t y = 0; y < size_y; ++y) {
    for (std::uint64_t x = 0; x < size_x; ++x) {
      auto cell = MatrixUsize::from_xy(x, y);
      if (node_info_map.contains(cell)) continue;
      auto inserted = insert_new_node_info(std::move(cell), "#");
      if (!inserted) return std::unexpected(std::move(inserted.error()));
    }
  }
  return {};
}

std::string WordTable::console_log_content() const {
  std::string text;
  for (std::uint64_t y = 0; y < size_y; ++y) {
    for (std::uint64_t x = 0; x < size_x; ++x) {
      const auto found = node_info_map.find(MatrixUsize::from_xy(x, y));
      text += found == node_info_map.end() ? std::string(" ") : found->second->content;
    }
    text += '\n';
  }
  return std::string(crossed_shared_zoviviroz::crossed_system_trait::trim_unicode_white_space(text));
}

// Expects a filled grid: where console_log_content shows a space, this passes on an empty optional
// with an error text naming the cell's x and y.
CrateResult<std::string> WordTable::print_content_to_string() const {
  std::string text;
  for (std::uint64_t y = 0; y < size_y; ++y) {
    for (std::uint64_t x = 0; x < size_x; ++x) {
      const auto found = node_info_map.find(MatrixUsize::from_xy(x, y));
      auto node = crossed_shared_zoviviroz::crossed_system_trait::value_unwrap_position(
          found == node_info_map.end() ? std::optional<WordNodeInfoRef>{} : std::optional{found->second},
          [x, y] { return CrateError::located(fmt::format("cell x: {}, y: {}", x, y)).to_string(); });
      if (!node) return std::unexpected(std::move(node.error()));
      text += (*node)->content;
    }
    text += '\n';
  }
  text += '\n';
  return text;
}

// With 4 words, a cell of the third gives 2 / 4 x 0.8 = 0.4, and rates stay below 0.8. A cell of
// no word gives nullopt. The count is never 0 in the division, as the loop does not run without
// words.
std::optional<double> WordTable::get_index_rate(const MatrixUsize& cell) const {
  const auto count = static_cast<double>(word_node_map.size());
  std::size_t index = 0;
  for (const auto& [word, nodes] : word_node_map) {
    const bool holds = std::any_of(nodes.begin(), nodes.end(), [&cell](const auto& node) { return node->coordinate == cell; });
    if (holds) return static_cast<double>(index) / count * 0.8;
    ++index;
  }
  return std::nullopt;
}

CrateResult<WordTable> WordTable::example_word_table_console() {
  auto table = from_size_and_direction(24, 24, WordDirectionEnum::TwoExtraD);
  for (const auto word : example_words()) {
    auto added = table.generate_node_with_word_splitting(word);
    if (!added) return std::unexpected(std::move(added.error()));
  }
  auto filled = table.filled_with_empty_blank();
  if (!filled) return std::unexpected(std::move(filled.error()));
  BaseLogBuilder::check_log_init();
  NIMBO_LOG_INFO("{}", table.console_log_content());
  return table;
}

}  // namespace crossed_shared_elephant::crossed_business::word_puzzle
