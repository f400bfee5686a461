#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>

#include "crossed_shared_elephant/crossed_business/word_puzzle/word_table.hpp"

namespace crossed_shared_elephant::crossed_business::word_puzzle {

// A cell's colour (none for fillers) and its letter.
using WordPaintCell = std::pair<std::optional<std::uint32_t>, std::string>;

// One entry per filled cell; a word's cells take from_hsv(rate, 0.5, 1.0) of its colour rate.
std::unordered_map<MatrixUsize, WordPaintCell> to_paint_info(const WordTable& table);
MatrixUsize to_table_size(const WordTable& table);

}  // namespace crossed_shared_elephant::crossed_business::word_puzzle
