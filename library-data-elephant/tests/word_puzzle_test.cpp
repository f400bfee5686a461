/*
 * Checks how words are laid into a letter grid, from the path of a single word, over the filling
 * and printing of a table, to the colours for painting it. A block holds the relative cells of one
 * word, the table tries to fit such blocks onto free or equal cells within a limited number of
 * attempts, and the paint functions read the finished table. Placement is random, so the tests
 * mostly check what must hold for any layout. The thread's generator is seeded anew before each
 * fixture test.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <string>
#include <unordered_set>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "crossed_shared_elephant/crossed_business/word_puzzle/word_block.hpp"
#include "crossed_shared_elephant/crossed_business/word_puzzle/word_node.hpp"
#include "crossed_shared_elephant/crossed_business/word_puzzle/word_table.hpp"
#include "crossed_shared_elephant/crossed_business/word_puzzle/word_table_paint.hpp"
#include "crossed_shared_zoviviroz/crossed_system_math/crate_random.hpp"
#include "crossed_shared_zoviviroz/crossed_system_math/trait_color_convert.hpp"
#include "support/test_process.hpp"

namespace {

using namespace crossed_shared_elephant::crossed_business::word_puzzle;
using crossed_shared_zoviviroz::crossed_system_math::CrateRandomNative;
using crossed_shared_zoviviroz::crossed_system_math::TraitColorConvert;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;

using Letters = std::vector<std::string>;

// Set-up runs for each test, so that the random sequence does not depend on which tests ran
// before. Asking for the data root again is harmless, as it is made only once.
class WordPuzzle : public ::testing::Test {
 protected:
  void SetUp() override {
    elephant_test::temporary_data_root();
    CrateRandomNative::seed_this_thread(7);
  }
};

// Counts steps along the axes: 1 means that two cells share a side, while a diagonal neighbour has
// 2. The casts come before the subtraction because unsigned coordinates would wrap for 0 - 1.
std::int64_t distance(const MatrixUsize& a, const MatrixUsize& b) {
  return std::llabs(static_cast<std::int64_t>(a.element_vec[0]) - static_cast<std::int64_t>(b.element_vec[0])) +
         std::llabs(static_cast<std::int64_t>(a.element_vec[1]) - static_cast<std::int64_t>(b.element_vec[1]));
}

// The cells of a laid word in letter order: its nodes as stored follow the hash map of the
// attempt, so the path is rebuilt by walking from the first letter through 4-neighbours.
bool traceable_as_path(const Letters& word, const std::vector<WordNodeInfoRef>& nodes, std::size_t at,
                       const MatrixUsize* previous, std::set<const WordNodeInfo*>& used) {
  if (at == word.size()) return true;
  for (const auto& node : nodes) {
    // Cells are marked by address, so one cell cannot stand for two letters of the same word.
    if (used.contains(node.get()) || node->content != word[at]) continue;
    // The first letter has no predecessor and may lie anywhere.
    if (previous != nullptr && distance(*previous, node->coordinate) != 1) continue;
    used.insert(node.get());
    if (traceable_as_path(word, nodes, at + 1, &node->coordinate, used)) return true;
    // Undoes the choice and tries the next cell. With repeated letters, such as the two o in
    // "afternoon", the first matching cell can be a dead end even though a path exists.
    used.erase(node.get());
  }
  return false;
}

TEST_F(WordPuzzle, ExampleGridHoldsEveryWordAsAPathAndFillsTheRest) {
  auto table = WordTable::example_word_table_console();
  ASSERT_TRUE(table.has_value()) << table.error();
  auto printed = table->print_content_to_string();
  ASSERT_TRUE(printed.has_value());
  // 24 rows of 24 one-byte letters with a newline each make 600, and the closing newline makes
  // 601.
  EXPECT_EQ(printed->size(), 601u);
  EXPECT_EQ(table->word_node_map.size(), 14u);
  std::unordered_set<MatrixUsize> word_cells;
  for (const auto& [word, nodes] : table->word_node_map) {
    // The entry has one node per letter, also where a cell is shared with another word.
    EXPECT_EQ(nodes.size(), word.size());
    std::set<const WordNodeInfo*> used;
    EXPECT_TRUE(traceable_as_path(word, nodes, 0, nullptr, used)) << fmt::format("{}", fmt::join(word, ""));
    for (const auto& node : nodes) word_cells.insert(node->coordinate);
  }
  for (const auto& [cell, node] : table->node_info_map) {
    // Only cells outside all words have to be fillers; these were added after the words were laid.
    if (!word_cells.contains(cell)) {
      EXPECT_EQ(node->content, "#");
    }
  }
  EXPECT_THAT(elephant_test::logged_text(), HasSubstr(table->console_log_content()));
}

TEST_F(WordPuzzle, PaintInfoColoursWordsByKeyOrderAndLeavesFillersPlain) {
  auto table = WordTable::example_word_table_console();
  ASSERT_TRUE(table.has_value());
  const auto paint = to_paint_info(*table);
  EXPECT_EQ(paint.size(), 576u);
  std::size_t index = 0;
  for (const auto& [word, nodes] : table->word_node_map) {
    // The rate spreads the 14 words evenly below 0.8: index 1 gives about 0.057 and index 13 about
    // 0.743. It depends on the map's key order, not on the order in which words were added.
    const double rate = static_cast<double>(index) / 14.0 * 0.8;
    for (const auto& node : nodes) {
      const auto expected_rate = table->get_index_rate(node->coordinate);
      ASSERT_TRUE(expected_rate.has_value());
      EXPECT_LE(*expected_rate, rate);  // a shared cell takes the earlier word's rate
      // The rate serves as the hue, with saturation and value fixed, so words differ in hue alone.
      EXPECT_EQ(paint.at(node->coordinate).first, TraitColorConvert::from_hsv(*expected_rate, 0.5, 1.0));
    }
    ++index;
  }
  EXPECT_EQ(table->word_node_map.begin()->first, (Letters{"a", "f", "t", "e", "r", "n", "o", "o", "n"}));
  for (const auto& node : table->word_node_map.begin()->second) {
    // The first key has rate 0, hence hue 0: full red with green and blue at half, which is FF,
    // 80, 80, followed by FF.
    EXPECT_EQ(paint.at(node->coordinate).first, 0xFF8080FFu);
  }
  for (const auto& [cell, entry] : paint) {
    if (entry.second == "#") {
      // A filler has an empty colour, not a default one, which lets a painter tell it from a
      // word's cell.
      EXPECT_FALSE(entry.first.has_value());
    }
  }
  EXPECT_EQ(to_table_size(*table), MatrixUsize::from_xy(24, 24));
}

TEST_F(WordPuzzle, LimitErrorsCountWhatWasTried) {
  struct Case {
    std::uint64_t size_x;
    std::uint64_t size_y;
    WordDirectionEnum direction;
    std::string word;
    std::string expected;
  };
  // The exact counts, 0 for 0 x 0 and 5 for 3 x 2, agree with the sum of the sides. An empty word
  // fails as well. The last two words have 6 and 10 different letters for 4 cells, so no attempt
  // can succeed; their count is left open.
  const std::vector<Case> cases{
      {0, 0, WordDirectionEnum::TwoD, "a", "generate_node_with_input_string reached max count: 0"},
      {3, 2, WordDirectionEnum::TwoD, "", "generate_node_with_input_string reached max count: 5"},
      {2, 2, WordDirectionEnum::TwoD, "abcdef", "generate_node_with_input_string reached max count: "},
      {2, 2, WordDirectionEnum::ThreeExtraD, "abcdefghij", "generate_node_with_input_string reached max count: "},
  };
  for (const auto& c : cases) {
    auto table = WordTable::from_size_and_direction(c.size_x, c.size_y, c.direction);
    auto added = table.generate_node_with_word_splitting(c.word);
    ASSERT_FALSE(added.has_value()) << c.word;
    EXPECT_THAT(added.error().to_string(), HasSubstr(c.expected)) << c.word;
    // Failed attempts must not leave cells outside the grid; for the 0 x 0 table this means that
    // no cell may exist at all.
    for (const auto& [cell, node] : table.node_info_map) {
      EXPECT_LT(cell.element_vec[0], c.size_x);
      EXPECT_LT(cell.element_vec[1], c.size_y);
    }
  }
}

TEST_F(WordPuzzle, TooManyWordsForTheGridEndWithinTheSharedBudget) {
  auto table = WordTable::from_size_and_direction(3, 3, WordDirectionEnum::TwoExtraD);
  bool failed = false;
  for (int i = 0; i < 30 && !failed; ++i) {
    // Up to i = 6 the words need w, x and the digits 0 to 8. That is 11 different letters for 9
    // cells that hold one letter each, so a failure must come well before the 30th word.
    failed = !table.generate_node_with_word_splitting(fmt::format("w{}x{}", i, i * 7)).has_value();
  }
  EXPECT_TRUE(failed);
}

TEST_F(WordPuzzle, EmptyGridTextsAndFilling) {
  auto table = WordTable::from_size_and_direction(3, 2, WordDirectionEnum::TwoD);
  EXPECT_EQ(table.console_log_content(), "");
  // Printing needs a node in each cell, so an unfilled table gives an error rather than gaps.
  auto unfilled = table.print_content_to_string();
  ASSERT_FALSE(unfilled.has_value());
  EXPECT_THAT(unfilled.error().to_string(), HasSubstr(" is empty"));
  ASSERT_TRUE(table.filled_with_empty_blank().has_value());
  // Each row ends in a newline and one more closes the grid.
  EXPECT_EQ(table.print_content_to_string().value(), "###\n###\n\n");
  // The map by letter lists all 3 x 2 filler cells under one key.
  EXPECT_EQ(table.content_node_map.at("#").size(), 6u);
  // Without rows there is no cell to miss, so printing succeeds unfilled and only the closing
  // newline remains.
  EXPECT_EQ(WordTable::from_size_and_direction(4, 0, WordDirectionEnum::TwoD).print_content_to_string().value(), "\n");
}

TEST_F(WordPuzzle, LettersAreLowerCasedInAsciiOnlyAndSplitPerCharacter) {
  auto table = WordTable::from_size_and_direction(8, 8, WordDirectionEnum::TwoD);
  ASSERT_TRUE(table.generate_node_with_word_splitting("Hello").has_value());
  ASSERT_TRUE(table.generate_node_with_word_splitting("Ärger").has_value());
  EXPECT_TRUE(table.word_node_map.contains(Letters{"h", "e", "l", "l", "o"}));
  // The umlaut takes two bytes in UTF-8 but stays one letter, and it keeps its upper case because
  // only ASCII is lowered.
  EXPECT_TRUE(table.word_node_map.contains(Letters{"Ä", "r", "g", "e", "r"}));
  // The byte FF cannot occur in UTF-8 and becomes the replacement character U+FFFD. The z after it
  // ends the hex escape; a letter from a to f there would be read as part of it.
  EXPECT_EQ(split_word_letters("a\xffz"), (Letters{"a", "\xEF\xBF\xBD", "z"}));
}

TEST_F(WordPuzzle, StraightWordsLieOnOneLineAndBendingWordsStepToNeighbours) {
  for (const auto direction : {WordDirectionEnum::TwoD, WordDirectionEnum::ThreeD, WordDirectionEnum::TwoExtraD,
                               WordDirectionEnum::ThreeExtraD}) {
    for (int round = 0; round < 50; ++round) {
      auto block = WordBlock::from_word_and_direction(Letters{"a", "b", "c", "d", "e"}, direction);
      // A bending path can run into itself and give up after 16 tries, so an error is accepted for
      // the two bending directions only. A straight word must always succeed.
      if (!block) {
        EXPECT_TRUE(direction == WordDirectionEnum::TwoExtraD || direction == WordDirectionEnum::ThreeExtraD);
        EXPECT_THAT(block.error().to_string(), HasSubstr("count reached max: 16"));
        continue;
      }
      const auto& path = block->position_vec;
      std::unordered_set<MatrixIsize> seen(path.begin(), path.end());
      // A path never visits a cell twice; the set would be smaller than the path if it did.
      EXPECT_EQ(seen.size(), path.size());
      // Positions are relative to the first letter and signed, since a word may run left or up
      // from it.
      EXPECT_EQ(path.front(), MatrixIsize::from_xy(0, 0));
      const bool diagonal_allowed = direction == WordDirectionEnum::ThreeD || direction == WordDirectionEnum::ThreeExtraD;
      for (std::size_t i = 1; i < path.size(); ++i) {
        const auto dx = path[i].element_vec[0] - path[i - 1].element_vec[0];
        const auto dy = path[i].element_vec[1] - path[i - 1].element_vec[1];
        EXPECT_LE(std::llabs(dx), 1);
        EXPECT_LE(std::llabs(dy), 1);
        // Without diagonals a step changes exactly one axis; the limits above alone would also
        // admit (1, 1).
        if (!diagonal_allowed) {
          EXPECT_EQ(std::llabs(dx) + std::llabs(dy), 1);
        }
        // A straight word repeats its first step throughout, so each later step is compared with
        // the one from cell 0 to cell 1.
        if (!is_bending(direction) && i > 1) {
          EXPECT_EQ(dx, path[1].element_vec[0] - path[0].element_vec[0]);
          EXPECT_EQ(dy, path[1].element_vec[1] - path[0].element_vec[1]);
        }
      }
      EXPECT_GE(block->size_x, 1u);
      // These cells have to fit a box of size_x by size_y, unlike the signed path above.
      for (const auto& cell : block->origin_position_vec) {
        EXPECT_LT(cell.element_vec[0], block->size_x);
        EXPECT_LT(cell.element_vec[1], block->size_y);
      }
    }
  }
  auto single = WordBlock::from_word_and_direction(Letters{"q"}, WordDirectionEnum::TwoD).value();
  EXPECT_EQ(single.size_x, 1u);
  EXPECT_EQ(single.size_y, 1u);
  auto empty = WordBlock::from_word_and_direction(Letters{}, WordDirectionEnum::TwoExtraD).value();
  EXPECT_TRUE(empty.origin_position_vec.empty());
  // An empty word is no error here and still reports a width of 1, not 0.
  EXPECT_EQ(empty.size_x, 1u);
}

TEST_F(WordPuzzle, CellsAreTakenOnceAndWordsCrossOnlyAtEqualLetters) {
  auto table = WordTable::from_size_and_direction(4, 4, WordDirectionEnum::TwoD);
  ASSERT_TRUE(table.insert_new_node_info(MatrixUsize::from_xy(1, 2), "p").has_value());
  // A taken cell refuses a second insertion, and the first letter stays in place.
  auto again = table.insert_new_node_info(MatrixUsize::from_xy(1, 2), "q");
  ASSERT_FALSE(again.has_value());
  EXPECT_THAT(again.error().to_string(),
              MatchesRegex(".*word_puzzle/word_table\\.cpp:[0-9]+: already exists: q, x: 1, y: 2"));
  EXPECT_EQ(table.node_info_map.at(MatrixUsize::from_xy(1, 2))->content, "p");

  // A one-letter grid fully taken by "z" accepts "z" again and refuses anything else.
  auto tiny = WordTable::from_size_and_direction(1, 1, WordDirectionEnum::TwoD);
  ASSERT_TRUE(tiny.generate_node_with_input_string_once(Letters{"z"}).has_value());
  // The only possible place is the taken cell, and it is accepted because the letters are equal:
  // the word crosses itself.
  ASSERT_TRUE(tiny.generate_node_with_input_string_once(Letters{"z"}).has_value());
  // A single attempt reports the reason itself: the held letter, the wanted letter and the cell.
  auto carved = WordTable::try_generate_node_with_input_string(tiny, Letters{"y"});
  ASSERT_FALSE(carved.has_value());
  EXPECT_THAT(carved.error().to_string(), HasSubstr("word carved: z, y, x: 0, y: 0"));
  auto once = tiny.generate_node_with_input_string_once(Letters{"y"});
  ASSERT_FALSE(once.has_value());
  // This call makes several attempts and returns only their number; the reason for each refusal
  // goes to the log, which is checked below.
  EXPECT_THAT(once.error().to_string(), HasSubstr("generate_node_with_input_string_once reached max count: 2"));
  EXPECT_EQ(tiny.node_info_map.size(), 1u);
  EXPECT_THAT(elephant_test::logged_text(), HasSubstr("word carved: z, y"));
}

TEST_F(WordPuzzle, SameWordTwiceKeepsTheSecondPlaceAsItsEntry) {
  auto table = WordTable::from_size_and_direction(6, 6, WordDirectionEnum::TwoD);
  ASSERT_TRUE(table.generate_node_with_word_splitting("abc").has_value());
  ASSERT_TRUE(table.generate_node_with_word_splitting("abc").has_value());
  // Words are keyed by their letters, so the second laying replaces the first entry instead of
  // adding one.
  EXPECT_EQ(table.word_node_map.size(), 1u);
  // The lookup starts from a cell of the stored entry. As the only word it has index 0, hence rate
  // 0.0.
  EXPECT_EQ(table.get_index_rate(table.word_node_map.begin()->second.front()->coordinate), 0.0);
}

// Plain TEST is enough, as copying a node needs neither the data root nor random numbers.
TEST(WordNodeCopy, SharesTheCellAndClearsFlags) {
  auto info = WordNodeInfo::from_coordinate(MatrixUsize::from_xy(1, 1), "a");
  WordNode child(info, {}, 3);
  WordNode parent(info, {child}, 5);
  WordNode copy = parent;
  // The flags belong to a node and not to its cell: the copy starts at 0, in its children too,
  // while it points to the same cell object.
  EXPECT_EQ(copy.flag, 0);
  EXPECT_EQ(copy.child_vec.at(0).flag, 0);
  EXPECT_EQ(copy.node_info.get(), info.get());
}

}  // namespace
