/*
 * Creates a cell's node by moving the letter and the coordinate into one shared, constant object,
 * so holders share the node instead of copying it.
 */
#include "crossed_shared_elephant/crossed_business/word_puzzle/word_node_info.hpp"

#include <utility>

namespace crossed_shared_elephant::crossed_business::word_puzzle {

std::shared_ptr<const WordNodeInfo> WordNodeInfo::from_coordinate(MatrixUsize coordinate, std::string content) {
  return std::make_shared<const WordNodeInfo>(WordNodeInfo{std::move(content), std::move(coordinate)});
}

}  // namespace crossed_shared_elephant::crossed_business::word_puzzle
