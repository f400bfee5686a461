#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "crossed_shared_elephant/crossed_system_math/matrix_generic.hpp"

namespace crossed_shared_elephant::crossed_business::word_puzzle {

using crossed_system_math::MatrixIsize;
using crossed_system_math::MatrixUsize;

// Which steps a word may take and whether its path bends at every letter.
enum class WordDirectionEnum : std::uint8_t { TwoD = 0, ThreeD = 1, TwoExtraD = 2, ThreeExtraD = 3 };

// The kind's steps (dx, dy): left, up, right, down, then for the Three kinds up-left, up-right,
// down-right, down-left.
std::vector<MatrixIsize> const_direction_matrix(WordDirectionEnum direction);
bool is_bending(WordDirectionEnum direction);
std::string_view debug_name(WordDirectionEnum direction);

}  // namespace crossed_shared_elephant::crossed_business::word_puzzle
