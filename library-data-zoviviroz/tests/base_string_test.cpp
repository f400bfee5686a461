/*
 * Checks the text helpers for type names, paths, file names and UTF-8, mostly by tables of input
 * and expected output. Short type names are also compared with literal_last_type, a slow reference
 * form, which is first held to the same table and then used on random texts. The path helpers
 * touch the file system and print their failures, so those tests work in a temporary directory and
 * capture stdout around each call. The exit case needs a process of its own and runs as a probe.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <map>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include "crossed_shared_zoviviroz/crossed_system_trait/trait_base_string.hpp"
#include "crossed_shared_zoviviroz/crossed_system_trait/utf8_text.hpp"
#include "support/process_probe.hpp"
#include "support/temp_directory.hpp"
#include "nimbo_test/console_capture.hpp"

namespace named {
struct Config {};
// A type can supply short_type_name itself, and that text is used instead of one derived from the
// full name.
struct Explicit {
  static constexpr std::string_view short_type_name = "ExplicitName";
};
}  // namespace named

namespace {

using crossed_shared_zoviviroz::crossed_system_trait::full_type_name;
using crossed_shared_zoviviroz::crossed_system_trait::last_type_name;
using crossed_shared_zoviviroz::crossed_system_trait::TraitBaseString;

// The short type name computed step by step as described: cut at the last separator, again
// and again. Exponential in the number of separators; kept only to check the library against.
std::string literal_last_type(std::string s) {
  std::erase(s, ' ');
  // The range runs from the first opening sign to the last closing one, without pairing them. In
  // "B<D>,F<H>" the inner text is therefore "D>,F<H", not two separate arguments. If the closing
  // sign comes first, as in "x)(y", nothing is done.
  const auto bracket = [&](char open, char close) {
    const auto first = s.find(open);
    const auto last = s.rfind(close);
    if (first != std::string::npos && last != std::string::npos && last > first) {
      s = s.substr(0, first + 1) + literal_last_type(s.substr(first + 1, last - first - 1)) + s.substr(last);
    }
  };
  bracket('(', ')');
  bracket('<', '>');
  // The placeholders let the loop end: a separator already handled no longer matches the search.
  // They are turned back before the next row.
  const std::pair<std::string, std::string> rows[] = {{",", "[Comma]"}, {"->", "[Rocket]"}};
  for (const auto& [separator, placeholder] : rows) {
    for (auto at = s.rfind(separator); at != std::string::npos; at = s.rfind(separator)) {
      // Only the right side is shortened here; the left side is cut by the "::" step at the end.
      // "a::b,c::d" becomes "a::b,d" and then "b,d".
      s = s.substr(0, at) + placeholder + literal_last_type(s.substr(at + separator.size()));
    }
    // A placeholder that was in the input is turned into its separator as well, so "x::[Comma]y"
    // ends as ",y".
    for (auto at = s.find(placeholder); at != std::string::npos; at = s.find(placeholder, at + separator.size())) {
      s.replace(at, placeholder.size(), separator);
    }
  }
  std::vector<std::string> pieces;
  std::size_t start = 0;
  for (auto at = s.find("::"); at != std::string::npos; at = s.find("::", start)) {
    pieces.push_back(s.substr(start, at - start));
    start = at + 2;
  }
  pieces.push_back(s.substr(start));
  // A trailing "::" leaves an empty last piece, which is dropped once: "a::b::" gives "b", and
  // "::" alone gives an empty text.
  if (pieces.back().empty()) pieces.pop_back();
  return pieces.empty() ? "" : pieces.back();
}

struct TextCase {
  std::string text;
  std::string expected;
};

// Some rows look odd but are part of the contract. "(a::B<c::D>, e::F<g::H>)" gives "(B<D>,H>)":
// the angle range spans both arguments, and the cut at "::" inside it takes the F away.
// "a::Pair<b::Key" has no closing sign, so it is simply cut to "Key".
const std::vector<TextCase> last_type_cases = {
    {"crossed_system_log::base_log::BaseLog", "BaseLog"},
    {"a::b::Pair<c::Key, d::Value>", "Pair<Key,Value>"},
    {"a::Shared<b::Lock<c::Config>>", "Shared<Lock<Config>>"},
    {"(a::Text, b::Count)", "(Text,Count)"},
    {"callback(a::Request) -> b::Outcome<c::Reply, d::CrateError>", "callback(Request)->Outcome<Reply,CrateError>"},
    {"(a::B<c::D>, e::F<g::H>)", "(B<D>,H>)"},
    {"shared a::Text", "Text"},
    {"a::b::", "b"},
    {"", ""},
    {"a::Config", "Config"},
    {"b::Config", "Config"},
    {"a::Shared<b::Config>", "Shared<Config>"},
    {"c::Shared<d::Config>", "Shared<Config>"},
    {"a::Pair<b::Key", "Key"},
    {"x)(y", "x)(y"},
    {"a::f()", "f()"},
    {"x::[Comma]y", ",y"},
    {"::", ""},
};

TEST(ShortTypeName, MatchesTheTable) {
  for (const auto& c : last_type_cases) {
    EXPECT_EQ(TraitBaseString::s_0_last_type(c.text), c.expected) << c.text;
    // The reference form is held to the same table, so the random comparison below has a checked
    // basis.
    EXPECT_EQ(literal_last_type(c.text), c.expected) << c.text;
  }
}

TEST(ShortTypeName, AgreesWithTheStepByStepFormOnRandomTexts) {
  // Loose parts such as "-" and ":" are included because they can join with a neighbour into a
  // separator: "-" followed by ">" makes "->".
  const std::vector<std::string> tokens = {"a", "b::", "::", "c",       ",",        ", ", "->", "<",   ">",
                                           "(", ")",   " ",  "[Comma]", "[Rocket]", ":",  "-",  "d::e"};
  // A fixed seed lets a failing text be met again on the next run. At most 14 tokens keep the
  // exponential reference form quick enough for 20000 rounds.
  std::mt19937 generator(20230905);
  std::uniform_int_distribution<std::size_t> pick(0, tokens.size() - 1);
  std::uniform_int_distribution<int> length(0, 14);
  for (int round = 0; round < 20000; ++round) {
    std::string text;
    for (int i = length(generator); i > 0; --i) text += tokens[pick(generator)];
    ASSERT_EQ(TraitBaseString::s_0_last_type(text), literal_last_type(text)) << text;
  }
}

TEST(ShortTypeName, LongGenericNamesStayFast) {
  // Many separators at one level would take the step-by-step form billions of calls.
  std::string text = "std::tuple<";
  // With the last name added below, one argument list holds 201 names and 200 commas.
  for (int i = 0; i < 200; ++i) text += "ns::T" + std::to_string(i) + ", ";
  text += "ns::Last>";
  const std::string shortened = TraitBaseString::s_0_last_type(text);
  EXPECT_TRUE(shortened.starts_with("tuple<T0,T1,T2,")) << shortened;
  EXPECT_TRUE(shortened.ends_with(",T199,Last>")) << shortened;
}

TEST(ShortTypeName, OfTypes) {
  EXPECT_EQ(last_type_name<named::Config>(), "Config");
  using ConfigMap = std::map<int, named::Config>;
  // The full name includes the map's default arguments, whose spelling depends on the standard
  // library, so the expected text is computed rather than written out.
  EXPECT_EQ(last_type_name<ConfigMap>(), literal_last_type(full_type_name<ConfigMap>()));
  EXPECT_TRUE(last_type_name<ConfigMap>().starts_with("map<int,Config,")) << last_type_name<ConfigMap>();
  EXPECT_EQ(last_type_name<named::Explicit>(), "ExplicitName");
  // Equal addresses show that the name is made once and handed out by reference, not built anew
  // for each call.
  EXPECT_EQ(&last_type_name<named::Config>(), &last_type_name<named::Config>());
}

using LongNamedType = std::map<std::string, std::vector<named::Config>>;

// An exit handler registered before the names are first made runs after whatever the process
// destroys at its end, as a plugin's thread may call in then.
NIMBO_PROBE_SCENARIO(type_names_at_exit) {
  std::atexit([] {
    std::cout << "full=[" << full_type_name<LongNamedType>() << "]\n"
              << "last=[" << last_type_name<LongNamedType>() << "]" << std::endl;
  });
  (void)full_type_name<LongNamedType>();
  (void)last_type_name<LongNamedType>();
  // std::exit runs exit handlers and the destructors of static objects in reverse order of their
  // set-up. Names held in ordinary statics would be gone before the handler reads them.
  std::exit(0);
}

TEST(ShortTypeName, NamesStayReadableWhileTheProcessEnds) {
  const auto result = nimbo_test::run_probe("type_names_at_exit");
  EXPECT_EQ(result.exit_code, 0) << result.output;
  EXPECT_EQ(nimbo_test::printed(result.output, "full"), full_type_name<LongNamedType>());
  EXPECT_EQ(nimbo_test::printed(result.output, "last"), last_type_name<LongNamedType>());
}

TEST(StandardPath, Table) {
  // Backslashes become slashes and a run of either collapses to one, also at the start. The parts
  // "." and ".." are kept, so no path is resolved here.
  const std::vector<TextCase> cases = {{"C:\\Users\\me\\\\data\\", "C:/Users/me/data/"},
                                       {"a//b///c", "a/b/c"},
                                       {"//srv/share", "/srv/share"},
                                       {"a/./b/../c", "a/./b/../c"},
                                       {"a\\/b", "a/b"},
                                       {"", ""}};
  for (const auto& c : cases) EXPECT_EQ(TraitBaseString::s_1_std_path(c.text), c.expected) << c.text;
}

TEST(PathNames, LastAndDropped) {
  struct Case {
    std::string text, last, dropped;
  };
  // A trailing separator does not count as an empty last name: "a/b/" gives "b" and "a/b". A text
  // without a separator is returned whole by both functions, while "/x" drops to an empty text.
  const std::vector<Case> cases = {{"a/b/c.txt", "c.txt", "a/b"},
                                   {"a\\b\\", "b", "a/b"},
                                   {"name", "name", "name"},
                                   {"/x", "x", ""},
                                   {"/", "", ""},
                                   {"", "", ""},
                                   {"a/b/", "b", "a/b"}};
  for (const auto& c : cases) {
    EXPECT_EQ(TraitBaseString::s_2_last_name(c.text), c.last) << c.text;
    EXPECT_EQ(TraitBaseString::s_2_drop_name(c.text), c.dropped) << c.text;
  }
}

TEST(ValidFileName, Table) {
  // A run of unwanted characters becomes one hyphen, so " (" in the first row yields a single one.
  // Hyphens and dots are then stripped from both ends, but underscores stay: "-_-" gives "_". A
  // byte that is not valid UTF-8 counts as unwanted too.
  const std::vector<TextCase> cases = {
      {"My Video (1).mp4", "My-Video-1-.mp4"},
      {"  report\t2023/05\\final..  ", "report-2023-05-final"},
      {"C:\\dir\\file name.txt", "C-dir-file-name.txt"},
      {"__init__.py", "__init__.py"},
      {"--a--b--", "a-b"},
      {"..hidden", "hidden"},
      {"\xC3\xA9t\xC3\xA9 2023", "\xC3\xA9t\xC3\xA9-2023"},
      {"...", ""},
      {"-_-", "_"},
      {"a.b.c", "a.b.c"},
      {" - . ", ""},
      // No-break space and ideographic space are white space; Greek and CJK letters are letters.
      {"a\xC2\xA0\xE3\x80\x80\xCE\xB2", "a-\xCE\xB2"},
      {"\xE6\x97\xA5\xE6\x9C\xAC/\xE2\x85\xA2", "\xE6\x97\xA5\xE6\x9C\xAC-\xE2\x85\xA2"},
      {"a\xFF"
       "b",
       "a-b"},
  };
  for (const auto& c : cases) EXPECT_EQ(TraitBaseString::s_2_valid_file_name(c.text), c.expected) << c.text;
}

// Matching the whole output against this pattern also proves that there is just one line, because
// the dot does not match a line break.
const std::regex located_line(
    R"(zoviviroz/src/common/crossed_shared_zoviviroz/crossed_system_trait/trait_base_string\.cpp:\d+: Os \{ code: 2, kind: NotFound, message: "No such file or directory" \}: .*\n)");

TEST(PathSpread, ResolvableAndMissingPaths) {
  nimbo_test::TempDirectory root;
  nimbo_test::capture_stdout();
  EXPECT_EQ(TraitBaseString::s_2_spread(root.path() + "//"), root.path() + "/");
  EXPECT_EQ(nimbo_test::captured_stdout(), "");

  nimbo_test::capture_stdout();
  // A path that cannot be resolved still yields its standard form; the failure is printed and not
  // returned. The message shows the path as it was passed in, with its backslashes.
  EXPECT_EQ(TraitBaseString::s_2_spread(root / "missing\\\\x"), root.path() + "/missing/x");
  const std::string printed = nimbo_test::captured_stdout();
  EXPECT_TRUE(std::regex_match(printed, located_line)) << printed;
  EXPECT_NE(printed.find(root.path() + "/missing\\\\x"), std::string::npos) << printed;

  nimbo_test::capture_stdout();
  EXPECT_EQ(TraitBaseString::s_2_spread(""), "");
  EXPECT_TRUE(std::regex_match(nimbo_test::captured_stdout(), located_line));
}

TEST(PathSpread, RelativePathStaysRelative) {
  nimbo_test::TempDirectory root;
  // The working directory belongs to the whole process, so it is put back before the temporary
  // directory goes away and before other tests run.
  const std::string before = std::filesystem::current_path();
  std::filesystem::current_path(root.path());
  ::mkdir("sub", 0755);
  nimbo_test::capture_stdout();
  EXPECT_EQ(TraitBaseString::s_2_spread("sub//"), "sub/");
  EXPECT_EQ(nimbo_test::captured_stdout(), "");
  std::filesystem::current_path(before);
}

TEST(PathCreateDirectory, NewNestedAndExisting) {
  nimbo_test::TempDirectory root;
  const std::string nested = root / "a\\b//c";
  nimbo_test::capture_stdout();
  // The missing path is reported once before it is created, along with its parents. The second
  // call finds the directory and prints nothing.
  EXPECT_EQ(TraitBaseString::s_3_and_create_dir(nested), root.path() + "/a/b/c");
  const std::string first = nimbo_test::captured_stdout();
  EXPECT_TRUE(std::regex_match(first, located_line)) << first;
  EXPECT_TRUE(std::filesystem::is_directory(root / "a/b/c"));

  nimbo_test::capture_stdout();
  EXPECT_EQ(TraitBaseString::s_3_and_create_dir(root / "a/b/c"), root.path() + "/a/b/c");
  EXPECT_EQ(nimbo_test::captured_stdout(), "");
}

TEST(PathCreateDirectory, AFileInTheWayIsReported) {
  nimbo_test::TempDirectory root;
  nimbo_test::write_text_file(root / "file", "x");
  nimbo_test::capture_stdout();
  // The path comes back even though no directory could be made there, so the printed error is the
  // one sign of failure.
  EXPECT_EQ(TraitBaseString::s_3_and_create_dir(root / "file"), root / "file");
  const std::string printed = nimbo_test::captured_stdout();
  EXPECT_NE(printed.find("create_dir_all error: Os { code: 17, kind: AlreadyExists"), std::string::npos) << printed;
}

TEST(Utf8Text, TrimAndCheck) {
  using crossed_shared_zoviviroz::crossed_system_trait::trim_unicode_white_space;
  using crossed_shared_zoviviroz::crossed_system_trait::utf8_check;
  // White space is judged by whole characters: a lone lead byte, as in "x\xC2", is not part of one
  // and stays.
  const std::vector<TextCase> trims = {
      {" \t a b \n", "a b"},
      {"\xC2\xA0\xE3\x80\x80x\xE2\x80\xA9", "x"},
      {"\xC2\xA0", ""},
      {"x\xC2", "x\xC2"},
      {"\xE2\x80\x8B"
       "x",
       "\xE2\x80\x8B"
       "x"},  // zero-width space is not white space
  };
  for (const auto& c : trims) EXPECT_EQ(trim_unicode_white_space(c.text), c.expected) << c.text;

  // The byte count is the length of the well-formed start before the fault: F0 9F 98 is followed
  // by a wrong byte, hence 3, while E2 followed by 28 gives 1. A text that just stops inside a
  // sequence is called incomplete instead.
  const std::vector<TextCase> checks = {
      {"ok \xC3\xA9", ""},
      {"a\xFF", "invalid utf-8 sequence of 1 bytes from index 1"},
      {"\xE2\x28\xA1", "invalid utf-8 sequence of 1 bytes from index 0"},
      {"\xF0\x9F\x98\x28", "invalid utf-8 sequence of 3 bytes from index 0"},
      {"ab\xF0\x9F", "incomplete utf-8 byte sequence from index 2"},
      {"\xC0\x80", "invalid utf-8 sequence of 1 bytes from index 0"},
  };
  for (const auto& c : checks) {
    const auto failure = utf8_check(c.text);
    EXPECT_EQ(failure ? failure->description() : "", c.expected) << c.text;
  }
}

TEST(Utf8Text, QuotesAtMostTheLimit) {
  using crossed_shared_zoviviroz::crossed_system_trait::quoted_at_most;
  const std::string four_kib(4096, 'a');
  const std::string e_acute = "\xC3\xA9";
  // The limit is 4096 bytes, and a text of exactly that size is left whole. With 4095 letters and
  // a two-byte one, the cut falls back to 4095. The total is that of the uncut text: 4094 + 2 +
  // 1048576 = 1052672.
  const std::vector<TextCase> cases = {
      {"", ""},
      {four_kib, four_kib},
      {four_kib + "b", four_kib + "... (cut, 4097 bytes in all)"},
      // The cut would split the two bytes of the last letter: it comes before it.
      {std::string(4095, 'a') + e_acute, std::string(4095, 'a') + "... (cut, 4097 bytes in all)"},
      {std::string(4094, 'a') + e_acute + std::string(1 << 20, 'z'),
       std::string(4094, 'a') + e_acute + "... (cut, 1052672 bytes in all)"},
  };
  for (const auto& c : cases) EXPECT_EQ(quoted_at_most(c.text), c.expected) << c.text.size();
}

TEST(Utf8Text, OutsideTextsKeepUtf8AndEscapeControlAndIllFormedBytes) {
  using crossed_shared_zoviviroz::crossed_system_trait::escaped_outside_text;
  // Well-formed UTF-8 passes through, while control bytes and each byte of an ill-formed sequence
  // turn into \x and two hex digits. Reading resumes right after a bad byte, so a good letter
  // behind FF survives. A backslash already in the text is not escaped, so the result cannot be
  // turned back with certainty.
  const std::vector<TextCase> cases = {
      {"", ""},
      {"plain/path.cpp: f(int) <a, b> \\x0a", "plain/path.cpp: f(int) <a, b> \\x0a"},
      {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
      {"a\nb\rc\td", "a\\x0ab\\x0dc\\x09d"},
      {std::string("\0\x1f\x7f ", 4), "\\x00\\x1f\\x7f "},
      {"\x1b[2Jcleared", "\\x1b[2Jcleared"},
      // A lone continuation, a lead without its continuation, an over-long form, a surrogate.
      {"x\x80y", "x\\x80y"},
      {"x\xC3y", "x\\xc3y"},
      {"\xC0\xAF", "\\xc0\\xaf"},
      {"\xED\xA0\x80", "\\xed\\xa0\\x80"},
      {"\xFF\xC3\xA9", "\\xff\xC3\xA9"},
      // Cut inside a sequence.
      {"end\xE2\x82", "end\\xe2\\x82"},
  };
  for (const auto& c : cases) EXPECT_EQ(escaped_outside_text(c.text), c.expected) << c.text;
}

}  // namespace
