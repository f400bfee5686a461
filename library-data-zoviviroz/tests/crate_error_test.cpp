/*
 * Tests the error chain, the source locations put in front of its texts, and the conversion of an
 * empty optional into such an error. A chain keeps texts and nested chains in order and prints
 * them one after another. Several tests depend on the position of lines in this file: one computes
 * the line of its call from the line above it, and the last function sits behind a line directive
 * that renames all that follows, so it has to stay at the end.
 */
#include <gtest/gtest.h>

#include <optional>
#include <regex>

#include "crossed_shared_zoviviroz/crossed_error_system/crate_error.hpp"
#include "crossed_shared_zoviviroz/crossed_system_trait/trait_option_result.hpp"

using crossed_shared_zoviviroz::crossed_error_system::CrateError;
using crossed_shared_zoviviroz::crossed_system_trait::value_unwrap_position;
namespace pe = crate_zoviviroz::private_export;

TEST(CrateErrorChain, EmptyChainPrintsNothing) {
  CrateError error;
  EXPECT_TRUE(error.is_empty());
  EXPECT_EQ(error.err_len(), 0u);
  EXPECT_EQ(error.to_string(), "");
  EXPECT_EQ(static_cast<std::string>(CrateError{}), "");
}

TEST(CrateErrorChain, TextsJoinWithoutSeparator) {
  CrateError error = CrateError::from_str("a");
  // add_str extends the chain in place, while str further down is called on a moved chain and
  // hands it on, so the variable is not used after that.
  error.add_str("b");
  EXPECT_EQ(error.to_string(), "ab");
  EXPECT_EQ(error.err_len(), 2u);
  EXPECT_EQ(std::move(error).str("c").to_string(), "abc");
}

TEST(CrateErrorChain, NestedChainIsOneElementAndCloneFlattensIt) {
  CrateError inner = CrateError::from_str("y").str("z");
  // The inner chain goes in as a single element: "x" plus the chain of "y" and "z" has length 2,
  // not 3, though it prints "xyz".
  CrateError outer = CrateError::from_str("x").err(std::move(inner));
  EXPECT_EQ(outer.to_string(), "xyz");
  EXPECT_EQ(outer.err_len(), 2u);
  EXPECT_TRUE(outer.element_is_chain(1));

  // The clone replaces the nested chain by its text "yz", so the length stays 2 but the second
  // element is no longer a chain.
  CrateError copy = outer.clone();
  EXPECT_EQ(copy.to_string(), "xyz");
  EXPECT_EQ(copy.err_len(), 2u);
  EXPECT_FALSE(copy.element_is_chain(1));

  CrateError deep = outer;  // a plain copy keeps the structure
  EXPECT_TRUE(deep.element_is_chain(1));
  EXPECT_EQ(deep.to_string(), "xyz");
}

TEST(CrateErrorChain, TakeErrLeavesSourceEmptyAndUsable) {
  CrateError error = CrateError::from_str("1").str("2").str("3");
  // Taking moves all three elements out and leaves a valid empty chain, from which taking again
  // gives an empty one.
  CrateError taken = error.take_err();
  EXPECT_EQ(taken.err_len(), 3u);
  EXPECT_EQ(error.err_len(), 0u);
  EXPECT_TRUE(error.take_err().is_empty());
  error.add_str("again");
  EXPECT_EQ(error.to_string(), "again");
}

TEST(CrateErrorLocation, SuffixStringCases) {
  struct Case {
    const char* text;
    const char* marker;
    const char* expected;
  };
  // The markers are consumed from left to right without overlap, and what follows the last one is
  // returned. In "xaaay" the marker "aa" matches at index 1, and the rest "ay" holds no further
  // match; a search from the right would give "y" instead. Without a marker the text comes back
  // whole.
  const Case cases[] = {
      {"a/orvel-b/orvel-c", "orvel-", "c"},
      {"no marker here", "orvel-", "no marker here"},
      {"ends in library-data-", "library-data-", ""},
      {"aaaa", "aa", ""},
      {"xaaay", "aa", "ay"},
  };
  for (const auto& c : cases) EXPECT_EQ(pe::suffix_string(c.text, c.marker), c.expected) << c.text;
}

TEST(CrateErrorLocation, SplitFileNameCutsBothMarkers) {
  // The earlier "library-data-group" is passed over, since the cut falls behind the last
  // occurrence of the marker.
  EXPECT_EQ(pe::split_file_name("/Users/orvel-dev/library-data-group/library-data-zoviviroz/src/a.cpp"),
            "zoviviroz/src/a.cpp");
  EXPECT_EQ(pe::split_file_name("plain/path.cpp"), "plain/path.cpp");
}

TEST(CrateErrorLocation, LocatedTextNamesThisFileAndLine) {
  // The call has to stay on the line directly below, or the computed number no longer fits the
  // recorded one.
  const int line = __LINE__ + 1;
  CrateError error = CrateError::located("probe error: detail");
  EXPECT_EQ(error.to_string(), "zoviviroz/tests/crate_error_test.cpp:" + std::to_string(line) + ": probe error: detail");
}

// Defined at the end of this file, under a recorded path with white space around it.
CrateError located_in_padded_file();

TEST(CrateErrorLocation, WhiteSpaceAroundTheRecordedPathIsRemoved) {
  // The padding is an ideographic space, a tab, a plain space and an em space, so trimming has to
  // know Unicode white space and not just ASCII. The directive gives the line after it the number
  // 7.
  EXPECT_EQ(located_in_padded_file().to_string(), "zoviviroz/src/padded.cpp:7: padded error");
}

TEST(CrateErrorFacts, SourceFacts) {
  EXPECT_EQ(CrateError::struct_name(), "CrateError");
  EXPECT_TRUE(CrateError::struct_name_with_id().starts_with("CrateError::<"));
  EXPECT_TRUE(CrateError::struct_name_with_id().ends_with(">"));
  // The line number is left open, as it moves with edits to the header.
  EXPECT_TRUE(std::regex_match(CrateError::source_path(),
                               std::regex("library-data-zoviviroz/src/common/crossed_shared_zoviviroz/"
                                          "crossed_error_system/crate_error\\.hpp:[0-9]+")))
      << CrateError::source_path();
}

TEST(OptionResult, PresentValueSkipsProducer) {
  bool called = false;
  // The position can be costly to build, so the producer must run only when the value is missing.
  auto result = value_unwrap_position(std::optional<int>(7), [&] {
    called = true;
    return std::string("pos");
  });
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(*result, 7);
  EXPECT_FALSE(called);
}

TEST(OptionResult, AbsentValueNamesTypeAndPosition) {
  // An empty position leaves the message ending at "is empty"; only a text that is not empty adds
  // the "at position:" part. The location in front is that of the helper's own source file, not of
  // this call.
  auto bare = value_unwrap_position(std::optional<int>{}, [] { return std::string(); });
  ASSERT_FALSE(bare.has_value());
  EXPECT_TRUE(std::regex_match(bare.error().to_string(),
                               std::regex("zoviviroz/src/common/crossed_shared_zoviviroz/crossed_system_trait/"
                                          "trait_option_result\\.cpp:[0-9]+: std::optional<int> is empty")))
      << bare.error();
  auto placed = value_unwrap_position(std::optional<int>{}, [] { return std::string("here: new index out: 1, 2"); });
  ASSERT_FALSE(placed.has_value());
  EXPECT_TRUE(placed.error().to_string().ends_with("std::optional<int> is empty at position: here: new index out: 1, 2"));
}

// Last in the file: the line directive renames everything after it.
CrateError located_in_padded_file() {
#line 7 "\u3000\tlibrary-data-group/library-data-zoviviroz/src/padded.cpp \u2003"
  return CrateError::located("padded error");
}
