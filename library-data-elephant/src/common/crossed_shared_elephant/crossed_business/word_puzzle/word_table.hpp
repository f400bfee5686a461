#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "crossed_shared_elephant/crossed_business/word_puzzle/word_block.hpp"
#include "crossed_shared_elephant/crossed_business/word_puzzle/word_node_info.hpp"

namespace crossed_shared_elephant::crossed_business::word_puzzle {

using crossed_system_math::CrateResult;
using crossed_system_math::CrateVoid;

// A word-search grid: cells filled by words (and "#" fillers), each word laid along a walk.
// A copy copies the maps and shares the immutable nodes.
struct WordTable {
  std::unordered_map<MatrixUsize, WordNodeInfoRef> node_info_map;
  std::unordered_map<std::string, std::vector<WordNodeInfoRef>> content_node_map;
  // Ordered by the letters, byte by byte; a prefix comes first.
  std::map<std::vector<std::string>, std::vector<WordNodeInfoRef>> word_node_map;
  std::uint64_t size_x = 0;
  std::uint64_t size_y = 0;
  WordDirectionEnum word_direction = WordDirectionEnum::TwoD;

  static WordTable from_size_and_direction(std::uint64_t size_x, std::uint64_t size_y, WordDirectionEnum direction);

  CrateResult<WordNodeInfoRef> insert_new_node_info(MatrixUsize cell, std::string content);
  // Splits the word into its characters and adds it with re-layout.
  CrateVoid generate_node_with_word_splitting(std::string_view word);
  // Lower-cases ASCII letters and adds the word, laying every word out afresh when it does not fit.
  CrateVoid generate_node_with_word_simple(std::vector<std::string> letters);
  // At most size_x + size_y placement attempts, each on a copy of the grid.
  CrateVoid generate_node_with_input_string_once(std::vector<std::string> letters);
  // One placement attempt on a grid it takes over.
  static CrateResult<WordTable> try_generate_node_with_input_string(WordTable table, std::vector<std::string> letters);

  CrateVoid filled_with_empty_blank();
  [[nodiscard]] std::string console_log_content() const;
  [[nodiscard]] CrateResult<std::string> print_content_to_string() const;
  // The colour rate of the first word (in key order) holding the cell: index / words x 0.8.
  [[nodiscard]] std::optional<double> get_index_rate(const MatrixUsize& cell) const;

  static CrateResult<WordTable> example_word_table_console();
};

// The characters of a word, one text each; invalid UTF-8 becomes U+FFFD.
std::vector<std::string> split_word_letters(std::string_view word);

}  // namespace crossed_shared_elephant::crossed_business::word_puzzle
