/*
 * Tests a JSON-backed store through a small sample type, from parsing its text to the state its
 * writes leave on disk. Parsing is checked directly, while loading runs in probe processes started
 * with `run_probe`, each given a data tree rooted in a temporary directory. A scenario prints
 * `key=[value]` lines, and its test reads these back with `printed` and then inspects the files
 * left behind. The program also puts its own `fsync` and `rename` in front of the C library's, so
 * that a scenario can list the calls a load made.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "crossed_shared_zoviviroz/crossed_system_const/const_value_directory.hpp"
#include "crossed_shared_zoviviroz/crossed_system_log/base_log_builder.hpp"
#include "crossed_shared_zoviviroz/crossed_system_smooth/program_input.hpp"
#include "nimbo_shared_zoviviroz/nimbo_trait_storage/trait_basic_storage.hpp"
#include "support/process_probe.hpp"
#include "support/temp_directory.hpp"

namespace {

// The file-system calls that make a write durable, in the order this program made them.
std::mutex g_calls_mutex;
// Guarded by `g_calls_mutex`. It grows with each recorded call until a scenario clears it.
std::vector<std::string> g_calls;

void record_call(std::string call) {
  std::lock_guard guard(g_calls_mutex);
  g_calls.push_back(std::move(call));
}

// Resolves the descriptor through its `/proc/self/fd` link, so the descriptor must still be open.
// A failed lookup yields an empty path instead of an exception, which must not escape into the C
// callers of `fsync`.
std::string path_of_descriptor(int descriptor) {
  std::error_code error;
  return std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(descriptor), error).string();
}

// `RTLD_NEXT` skips this program's own definition; a plain lookup could find the wrapper again and
// recurse without end. The cast is unchecked, so `Function` has to match the C signature exactly.
template <typename Function>
Function* next_definition(const char* name) {
  return reinterpret_cast<Function*>(::dlsym(RTLD_NEXT, name));
}

}  // namespace

// This program's fsync and rename record each call and go on to the C library's.
extern "C" [[gnu::visibility("default")]] int fsync(int descriptor) {
  // Recorded before the real call, so an entry marks an attempt, not a success, and the `errno`
  // set by the real call reaches the caller unchanged.
  record_call("fsync " + path_of_descriptor(descriptor));
  static auto* const next = next_definition<int(int)>("fsync");
  return next(descriptor);
}

extern "C" [[gnu::visibility("default")]] int rename(const char* from, const char* to) {
  record_call(std::string("rename ") + from + " " + to);
  static auto* const next = next_definition<int(const char*, const char*)>("rename");
  return next(from, to);
}

namespace {

using namespace nimbo_shared_zoviviroz::nimbo_trait_storage;
using nimbo_test::printed;
using nimbo_test::rooted_at;
using nimbo_test::run_probe;
using testing::HasSubstr;
using testing::MatchesRegex;
using testing::StartsWith;

namespace fs = std::filesystem;

// A store of the tests' own: each fresh value has a new serial number.
struct SampleStore {
  // These three names decide where the store lives: `prefix_extra` is the folder, and the type
  // name and `suffix_extra` form the file name `SampleStore-1.2.json.txt`.
  static constexpr std::string_view short_type_name = "SampleStore";
  static constexpr std::string_view prefix_extra = "sample-store";
  static constexpr std::string_view suffix_extra = "1.2";
  std::string name;
  std::int64_t number = 0;

  // Every call uses up a number, starting at 1 in each process, so the number in a loaded value
  // reveals how many fresh values were made before it.
  static SampleStore empty() {
    static std::int64_t serial = 0;
    return SampleStore{"fresh", ++serial};
  }
  // Each field is requested by name and by position out of 2, which lets both an object and an
  // array such as `["a", 5]` be read. The first error ends the reading, with `name` examined
  // before `number`.
  static std::expected<SampleStore, std::string> from_store_json(const StoreJsonReader& reader) {
    auto name = reader.field("SampleStore", "name", 0, 2);
    if (!name) return std::unexpected(name.error());
    auto name_text = name->as_string();
    if (!name_text) return std::unexpected(name_text.error());
    auto number = reader.field("SampleStore", "number", 1, 2);
    if (!number) return std::unexpected(number.error());
    auto value = number->as_i64();
    if (!value) return std::unexpected(value.error());
    return SampleStore{*name_text, *value};
  }
};

// The ordered JSON type keeps insertion order, so `name` is written before `number`; the tests
// compare the file text exactly.
void to_json(nlohmann::ordered_json& json, const SampleStore& value) {
  json = nlohmann::ordered_json{{"name", value.name}, {"number", value.number}};
}

using Storage = TraitBasicStorage<SampleStore>;

// The store's folder in a probe's data tree.
std::string store_directory(const nimbo_test::TempDirectory& temp) {
  return temp.path() + "/shared-file-system/crisp-data-root/data-cached/sample-store";
}

void print_loaded(const char* key) {
  const SampleStore loaded = Storage::load_from_file();
  std::printf("%s=[%s %lld]\n", key, loaded.name.c_str(), static_cast<long long>(loaded.number));
}

}  // namespace

TEST(StoreReading, StrictTable) {
  struct Case {
    std::string text;
    std::string outcome;  // "name number", or the start of the error
  };
  // The edges matter here: 9223372036854775807 is the largest value an i64 holds, and one more is
  // rejected, not wrapped. A repeated unknown field is ignored, but a repeated known one is an
  // error. Sixty-four nested arrays pass the depth limit and fail only on length, while 100000 are
  // stopped by the limit.
  const Case cases[] = {
      {R"({"name": "a", "number": 5})", "a 5"},
      {R"({"number": -5, "name": "a"})", "a -5"},
      {R"({"name": "a", "extra": [1, {"x": 2}], "number": 5, "extra": 1})", "a 5"},
      {R"(["a", 9223372036854775807])", "a 9223372036854775807"},
      {" \n\t{\"name\": \"a\", \"number\": 5}\n ", "a 5"},
      {R"({"name": "a", "number": 5, "name": "b"})", "duplicate field `name`"},
      {R"({"name": "a"})", "missing field `number`"},
      {R"(["a", 5, 6])", "invalid length 3, expected struct SampleStore with 2 elements"},
      {R"(["a"])", "invalid length 1, expected struct SampleStore with 2 elements"},
      {R"({"name": "a", "number": 1.5})", "invalid type: floating point `1.5`, expected i64"},
      {R"({"name": "a", "number": 1e30})", "invalid type: floating point"},
      {R"({"name": "a", "number": 9223372036854775808})", "invalid value: integer `9223372036854775808`, expected i64"},
      {R"({"name": 5, "number": 1})", "invalid type: integer `5`, expected a string"},
      {R"("text")", "invalid type: string \"text\", expected struct SampleStore"},
      {R"({"name": "a", "number": 5} x)", "[json.exception.parse_error"},
      {R"({"name": "a", "number": 5)", "[json.exception.parse_error"},
      {"", "[json.exception.parse_error"},
      {std::string(64, '[') + std::string(64, ']'), "invalid length"},
      {std::string(100000, '[') + std::string(100000, ']'), "nesting deeper than 64 levels"},
  };
  for (const auto& c : cases) {
    const auto parsed = Storage::parse_text(c.text);
    const std::string outcome = parsed ? parsed->name + " " + std::to_string(parsed->number) : parsed.error();
    // Only the start is compared, so the details after the JSON library's error prefix are not
    // pinned down. The input is cut to 80 characters to keep a failure readable for the huge
    // nested cases.
    EXPECT_THAT(outcome, StartsWith(c.outcome)) << c.text.substr(0, 80);
  }
}

TEST(StoreReading, NamesOfTheStore) {
  EXPECT_EQ(Storage::suffix(), "SampleStore-1.2.json.txt");
}

NIMBO_PROBE_SCENARIO(store_created_then_reused) {
  crossed_shared_zoviviroz::crossed_system_log::BaseLogBuilder::check_log_init();
  std::printf("path=[%s]\n", Storage::file_path().c_str());
  print_loaded("first");
  print_loaded("second");
  return 0;
}

TEST(StoreLoading, MissingStoreIsWrittenOnceAndReusedByTheNextProcess) {
  nimbo_test::TempDirectory temp;
  const auto first = run_probe("store_created_then_reused", rooted_at(temp.path()));
  ASSERT_EQ(first.exit_code, 0) << first.output;
  const std::string path = store_directory(temp) + "/SampleStore-1.2.json.txt";
  EXPECT_EQ(printed(first.output, "path"), path);
  EXPECT_EQ(printed(first.output, "first"), "fresh 1");
  // Still 1, not 2: the second load read the file that the first one wrote.
  EXPECT_EQ(printed(first.output, "second"), "fresh 1");
  EXPECT_THAT(first.output, MatchesRegex("(.|\n)*\"rank\": \"ERROR\"\n\\}\n[^\n]*No such file or directory[^\n]*"
                                         "SampleStore-1\\.2\\.json\\.txt\n(.|\n)*"));
  EXPECT_EQ(nimbo_test::read_text_file(path), "{\n    \"name\": \"fresh\",\n    \"number\": 1\n}");

  // The reversed fields and the unknown one would not survive a rewrite, so finding this text
  // unchanged proves that the second process only read it.
  nimbo_test::write_text_file(path, "{\"number\": 7, \"unknown\": true, \"name\": \"kept\"}");
  const auto second = run_probe("store_created_then_reused", rooted_at(temp.path()));
  EXPECT_EQ(printed(second.output, "first"), "kept 7");
  EXPECT_THAT(second.output, testing::Not(HasSubstr("\"rank\": \"ERROR\"")));
  EXPECT_EQ(nimbo_test::read_text_file(path), "{\"number\": 7, \"unknown\": true, \"name\": \"kept\"}");
}

NIMBO_PROBE_SCENARIO(store_rewritten_within_a_minute) {
  const std::string path = Storage::file_path();
  nimbo_test::write_text_file(path, "not json");
  print_loaded("first");
  nimbo_test::write_text_file(path, "still not json");
  print_loaded("second");
  // Printed before the next write, to capture what the second load left in the file.
  std::printf("file=[%s]\n", nimbo_test::read_text_file(path).c_str());
  nimbo_test::write_text_file(path, R"({"name": "other writer", "number": 40})");
  nimbo_test::write_text_file(path + ".broken", "");
  print_loaded("third");
  return 0;
}

TEST(StoreLoading, FailingLoadsWithinAMinuteWriteOnceAndAgreeWithTheFile) {
  nimbo_test::TempDirectory temp;
  const auto result = run_probe("store_rewritten_within_a_minute", rooted_at(temp.path()));
  ASSERT_EQ(result.exit_code, 0) << result.output;
  EXPECT_EQ(printed(result.output, "first"), "fresh 1");
  // Not written again; the value last written is handed out, not a third one.
  EXPECT_EQ(printed(result.output, "file"), "still not json");
  // The second load also fails to parse, but gives back the value written by the first.
  EXPECT_EQ(printed(result.output, "second"), "fresh 1");
  EXPECT_EQ(printed(result.output, "third"), "other writer 40");
}

NIMBO_PROBE_SCENARIO(store_write_fails) {
  const std::string path = Storage::file_path();
  const auto pid = crossed_shared_zoviviroz::crossed_system_smooth::CrossedProcess::process_id();
  const auto tid = crossed_shared_zoviviroz::crossed_system_smooth::CrossedProcess::thread_id();
  // This must equal the temporary name the store builds for this process and thread. A directory
  // under that name makes opening it for writing fail with "Is a directory".
  const std::string temporary = path + "." + std::to_string(pid) + "." + std::to_string(tid) + ".tmp";
  // Creates only the last level, so the store's folder has to exist by now.
  fs::create_directory(temporary);
  crossed_shared_zoviviroz::crossed_system_log::BaseLogBuilder::check_log_init();
  print_loaded("failed");
  std::printf("exists=[%d]\n", fs::exists(path) ? 1 : 0);
  fs::remove(temporary);
  print_loaded("written");
  std::printf("exists=[%d]\n", fs::exists(path) ? 1 : 0);
  return 0;
}

TEST(StoreLoading, FailedWriteIsLoggedAndRetriedAtOnce) {
  nimbo_test::TempDirectory temp;
  const auto result = run_probe("store_write_fails", rooted_at(temp.path()));
  ASSERT_EQ(result.exit_code, 0) << result.output;
  // The failed write hands out another fresh value; the next load writes at once.
  EXPECT_EQ(printed(result.output, "failed"), "fresh 2");
  EXPECT_THAT(result.output, HasSubstr("exists=[0]"));
  EXPECT_EQ(printed(result.output, "written"), "fresh 3");
  EXPECT_THAT(result.output, HasSubstr("exists=[1]"));
  EXPECT_THAT(result.output, MatchesRegex("(.|\n)*\"rank\": \"ERROR\"\n\\}\n[^\n]*Is a directory[^\n]*\n(.|\n)*"));
}

// The disk fills up while the new text is written: writes beyond a few bytes fail.
NIMBO_PROBE_SCENARIO(store_write_cut_short) {
  const std::string path = Storage::file_path();
  // By default this signal ends the process; once ignored, an oversized write returns an error
  // instead.
  std::signal(SIGXFSZ, SIG_IGN);
  rlimit limit{};
  ::getrlimit(RLIMIT_FSIZE, &limit);
  // Only the soft limit drops, since a lowered hard limit could not be raised again without
  // privileges. The fresh value takes 40 bytes as text, so 8 bytes cut it short.
  const rlimit small{8, limit.rlim_max};
  if (::setrlimit(RLIMIT_FSIZE, &small) != 0) return 2;
  print_loaded("loaded");
  ::setrlimit(RLIMIT_FSIZE, &limit);
  return 0;
}

TEST(StoreLoading, WriteCutShortLeavesNoPartialFile) {
  nimbo_test::TempDirectory temp;
  const auto result = run_probe("store_write_cut_short", rooted_at(temp.path()));
  ASSERT_EQ(result.exit_code, 0) << result.output;
  EXPECT_EQ(printed(result.output, "loaded"), "fresh 2");
  // An empty list means that the temporary file was removed as well.
  EXPECT_EQ(nimbo_test::files_below(store_directory(temp)), std::vector<std::string>{});
}

NIMBO_PROBE_SCENARIO(store_replaced_whole) {
  const std::string path = Storage::file_path();
  // Valid JSON, but without `number`, so the load fails and rewrites the file.
  nimbo_test::write_text_file(path, "{\"name\": \"old\"}");
  // Opened before the load and read only after it. The stream stays attached to the old file
  // across a rename, whereas truncation in place would lose the old text.
  std::ifstream old_file(path);
  print_loaded("loaded");
  const std::string old_text(std::istreambuf_iterator<char>(old_file), {});
  std::printf("old=[%s]\nnew=[%s]\n", old_text.c_str(), nimbo_test::read_text_file(path).c_str());
  return 0;
}

TEST(StoreLoading, RewriteReplacesTheFileWithoutTruncatingIt) {
  nimbo_test::TempDirectory temp;
  const auto result = run_probe("store_replaced_whole", rooted_at(temp.path()));
  ASSERT_EQ(result.exit_code, 0) << result.output;
  // A reader of the old file still sees all of it: the new text was put in place by a rename.
  EXPECT_EQ(printed(result.output, "old"), "{\"name\": \"old\"}");
  EXPECT_EQ(printed(result.output, "new"), "{\n    \"name\": \"fresh\",\n    \"number\": 1\n}");
  EXPECT_EQ(nimbo_test::files_below(store_directory(temp)), std::vector<std::string>{"SampleStore-1.2.json.txt"});
}

namespace {

NIMBO_PROBE_SCENARIO(store_written_durably) {
  const std::string path = Storage::file_path();
  {
    // Drops calls made before the load. The inner block releases the mutex first, because the
    // load's own `fsync` and `rename` lock it again and would deadlock.
    std::lock_guard guard(g_calls_mutex);
    g_calls.clear();
  }
  print_loaded("loaded");
  std::lock_guard guard(g_calls_mutex);
  for (const auto& call : g_calls) {
    // Keeps only calls on paths that contain the store's folder name.
    if (call.find("sample-store") != std::string::npos) std::printf("call=%s\n", call.c_str());
  }
  return 0;
}

TEST(StoreLoading, AWriteReachesTheDiskBeforeAndAfterItsRename) {
  nimbo_test::TempDirectory temp;
  const auto result = run_probe("store_written_durably", rooted_at(temp.path()));
  ASSERT_EQ(result.exit_code, 0) << result.output;
  const std::string folder = store_directory(temp);
  const std::string temporary = folder + "/SampleStore-1\\.2\\.json\\.txt\\.[0-9]+\\.[0-9]+\\.tmp";
  // The three calls must follow each other directly. Syncing the temporary file first puts the
  // content on disk before the final name refers to it; syncing the folder afterwards makes the
  // rename itself last through a crash.
  EXPECT_THAT(result.output, MatchesRegex("(.|\n)*call=fsync " + temporary + "\n" +
                                          "call=rename " + temporary + " " + folder + "/SampleStore-1\\.2\\.json\\.txt\n" +
                                          "call=fsync " + folder + "\n(.|\n)*"));
}

}  // namespace
