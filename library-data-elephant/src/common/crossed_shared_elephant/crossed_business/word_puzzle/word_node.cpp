/*
 * Builds and copies tree nodes; copying child_vec runs the copy constructor for each child, which
 * is how the cleared flag reaches the whole subtree.
 */
#include "crossed_shared_elephant/crossed_business/word_puzzle/word_node.hpp"

#include <utility>

namespace crossed_shared_elephant::crossed_business::word_puzzle {

WordNode::WordNode(WordNodeInfoRef info, std::vector<WordNode> children, std::uint8_t node_flag)
    : node_info(std::move(info)), child_vec(std::move(children)), flag(node_flag) {}

WordNode::WordNode(const WordNode& other) : node_info(other.node_info), child_vec(other.child_vec), flag(0) {}

WordNode& WordNode::operator=(const WordNode& other) {
  // Self-assignment leaves the node alone, its flag included.
  if (this != &other) {
    node_info = other.node_info;
    child_vec = other.child_vec;
    flag = 0;
  }
  return *this;
}

}  // namespace crossed_shared_elephant::crossed_business::word_puzzle
