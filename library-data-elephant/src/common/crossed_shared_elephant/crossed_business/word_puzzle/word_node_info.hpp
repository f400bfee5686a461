#pragma once

#include <memory>
#include <string>

#include "crossed_shared_elephant/crossed_business/word_puzzle/word_direction_enum.hpp"

namespace crossed_shared_elephant::crossed_business::word_puzzle {

// One filled cell; never changes after creation and is shared by the grid's maps and copies.
struct WordNodeInfo {
  std::string content;
  MatrixUsize coordinate;

  static std::shared_ptr<const WordNodeInfo> from_coordinate(MatrixUsize coordinate, std::string content);
};

using WordNodeInfoRef = std::shared_ptr<const WordNodeInfo>;

}  // namespace crossed_shared_elephant::crossed_business::word_puzzle
