/*
 * Checks the text that TraitSerdeJsonExtend makes from JSON values and from types with a to_json
 * of their own. pretty_string is compared with exact indented text and json_string with exact
 * one-line text. Two local types feed the tests: one converts normally, the other throws during
 * conversion, which must come back as an error result and not as an exception.
 */
#include <gtest/gtest.h>

#include <regex>
#include <stdexcept>
#include <string>
#include <vector>

#include "crossed_shared_zoviviroz/crossed_system_trait/trait_serde_json_extend.hpp"

namespace json_test {

struct LogHeader {
  std::string time, file, proc, rank;
};
// Found by argument-dependent lookup, so it must stay in the namespace of LogHeader. ordered_json
// keeps insertion order, so the order of the pairs here is the order of the output; a sorting json
// type would give file, proc, rank, time.
inline void to_json(nlohmann::ordered_json& json, const LogHeader& header) {
  json = {{"time", header.time}, {"file", header.file}, {"proc", header.proc}, {"rank", header.rank}};
}

struct Unwritable {};
inline void to_json(nlohmann::ordered_json&, const Unwritable&) { throw std::runtime_error("no form for this value"); }

}  // namespace json_test

namespace {

using crossed_shared_zoviviroz::crossed_system_trait::TraitSerdeJsonExtend;
using nlohmann::ordered_json;

TEST(PrettyJson, Layout) {
  struct Case {
    ordered_json value;
    std::string text;
  };
  // The "bad" literals are split because a hex escape takes every hex digit after it: "\xFFb"
  // would be one escape. The lone byte FF is not valid UTF-8 and is expected as U+FFFD, bytes EF
  // BF BD.
  const Case cases[] = {
      {ordered_json{{"a", 1}}, "{\n    \"a\": 1\n}"},
      {ordered_json{{"outer", {{"inner", true}}}, {"z", nullptr}},
       "{\n    \"outer\": {\n        \"inner\": true\n    },\n    \"z\": null\n}"},
      {ordered_json{{"disk", ordered_json::array({{{"name", "a"}}, {{"name", "b"}}})}},
       "{\n    \"disk\": [\n        {\n            \"name\": \"a\"\n        },\n        {\n            \"name\": "
       "\"b\"\n"
       "        }\n    ]\n}"},
      {ordered_json{{"list", ordered_json::array()}, {"map", ordered_json::object()}},
       "{\n    \"list\": [],\n    \"map\": {}\n}"},
      {ordered_json{{"text", "line\nbreak \"quoted\" \\ \xC3\xA9t\xC3\xA9"}},
       "{\n    \"text\": \"line\\nbreak \\\"quoted\\\" \\\\ \xC3\xA9t\xC3\xA9\"\n}"},
      {ordered_json{{"bad",
                     "a\xFF"
                     "b"}},
       "{\n    \"bad\": \"a\xEF\xBF\xBD"
       "b\"\n}"},
      {ordered_json::object(), "{}"},
  };
  for (const auto& c : cases) EXPECT_EQ(TraitSerdeJsonExtend::pretty_string(c.value).value(), c.text);
}

TEST(PrettyJson, MembersKeepFieldOrder) {
  const json_test::LogHeader header{"2023-09-05T23:02:45.339253+0800", "zoviviroz/src/x.cpp:3", "7-main-1", "INFO"};
  EXPECT_EQ(TraitSerdeJsonExtend::pretty_string(header).value(),
            "{\n    \"time\": \"2023-09-05T23:02:45.339253+0800\",\n    \"file\": \"zoviviroz/src/x.cpp:3\",\n"
            "    \"proc\": \"7-main-1\",\n    \"rank\": \"INFO\"\n}");
  EXPECT_EQ(
      TraitSerdeJsonExtend::json_string(header).value(),
      R"({"time":"2023-09-05T23:02:45.339253+0800","file":"zoviviroz/src/x.cpp:3","proc":"7-main-1","rank":"INFO"})");
  EXPECT_EQ(TraitSerdeJsonExtend::json_string(std::vector<int>{1, 2}).value(), "[1,2]");
}

TEST(PrettyJson, AValueWithoutAFormIsALocatedError) {
  for (const auto& result : {TraitSerdeJsonExtend::pretty_string(json_test::Unwritable{}),
                             TraitSerdeJsonExtend::json_string(json_test::Unwritable{})}) {
    // Stops the test here, since error() below may be read only when there is no value.
    ASSERT_FALSE(result.has_value());
    // regex_match must cover the whole message; only the line number is left open.
    const std::regex form(
        R"(zoviviroz/src/common/crossed_shared_zoviviroz/crossed_system_trait/trait_serde_json_extend\.cpp:\d+: )"
        R"((pretty_string|json_string) to_json error: no form for this value)");
    EXPECT_TRUE(std::regex_match(result.error().to_string(), form)) << result.error();
  }
}

}  // namespace
