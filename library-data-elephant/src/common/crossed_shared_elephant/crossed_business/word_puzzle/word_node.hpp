#pragma once

#include <cstdint>
#include <vector>

#include "crossed_shared_elephant/crossed_business/word_puzzle/word_node_info.hpp"

namespace crossed_shared_elephant::crossed_business::word_puzzle {

// A tree node over cells. A copy shares the cell, copies the children deeply and clears the flag
// of every node it makes.
struct WordNode {
  WordNodeInfoRef node_info;
  std::vector<WordNode> child_vec;
  std::uint8_t flag = 0;

  WordNode() = default;
  WordNode(WordNodeInfoRef info, std::vector<WordNode> children, std::uint8_t node_flag);
  WordNode(const WordNode& other);
  WordNode& operator=(const WordNode& other);
  WordNode(WordNode&&) noexcept = default;
  WordNode& operator=(WordNode&&) noexcept = default;
  ~WordNode() = default;
};

}  // namespace crossed_shared_elephant::crossed_business::word_puzzle
