#include <dlfcn.h>

#include <cstdint>
#include <functional>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "crossed_shared_zoviviroz/crossed_system_log/back_trace_text.hpp"
#include "crossed_shared_zoviviroz/crossed_system_trait/utf8_text.hpp"
#include "forged_names.h"
#include "forged_names_copy.hpp"
#include "support/temp_directory.hpp"

namespace {

using crossed_shared_zoviviroz::crossed_system_log::BackTraceText;

// The back trace named below a frame of the library's function.
std::string named_through(CallThroughForgedNames call) {
  std::string trace;
  call([](void* data) { *static_cast<std::string*>(data) = BackTraceText::named_now(); }, &trace);
  return trace;
}

// Lines "0: ...", "1: ...", ... one after another, each ended by a line break, and no other
// byte below 0x20 or 0x7f, nor bytes that are no UTF-8; else what is wrong.
std::string frame_lines_fault(const std::string& trace) {
  if (trace.empty() || !trace.ends_with('\n')) return "no line break at the end";
  if (crossed_shared_zoviviroz::crossed_system_trait::utf8_check(trace)) return "not UTF-8";
  for (const char byte : trace) {
    if ((static_cast<unsigned char>(byte) < 0x20 && byte != '\n') || byte == 0x7f) return "a control byte";
  }
  std::istringstream lines(trace);
  int number = 0;
  for (std::string line; std::getline(lines, line); ++number) {
    if (!line.starts_with(std::to_string(number) + ": ")) return "line " + std::to_string(number) + " is " + line;
  }
  return {};
}

// A library whose function and file names (from its line table and its symbol table) and whose
// path hold line breaks, forged frames and records, control bytes and bytes that are no UTF-8:
// its frame stays one line, those bytes escaped, UTF-8 kept.
TEST(BackTraceText, NamesFromAModulesFilesCannotBreakOrForgeItsLines) {
  struct Case {
    const char* copy;
    bool with_lines;
    // What the module's frame shows after the function's name.
    std::function<std::string(const std::string& directory)> shown_after_function;
  };
  const Case cases[] = {
      {"with its line table", true, [](const std::string&) { return " at "; }},
      {"without", false,
       [](const std::string& directory) { return " in " + directory + "/" + std::string(forged_names::shown_module_name); }},
  };
  for (const auto& c : cases) {
    const nimbo_test::TempDirectory temp;
    const auto copy = forged_names::forged_copy(temp.path(), c.with_lines);
    ASSERT_TRUE(copy) << c.copy;
    void* library = ::dlopen(copy->c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << ::dlerror();
    const auto call = reinterpret_cast<CallThroughForgedNames>(::dlsym(library, "call_through_forged_names"));
    ASSERT_NE(call, nullptr) << c.copy;
    const std::string trace = named_through(call);
    EXPECT_EQ(frame_lines_fault(trace), "") << c.copy << ":\n" << trace;
    const std::string frame = std::string(forged_names::shown_function_name) + c.shown_after_function(temp.path());
    EXPECT_NE(trace.find(frame), std::string::npos) << c.copy << ":\n" << trace;
    // The file's name lies in the folder it was built in.
    if (c.with_lines) {
      EXPECT_NE(trace.find("/" + std::string(forged_names::shown_file_name) + ":"), std::string::npos) << trace;
    }
    ::dlclose(library);
  }
}

}  // namespace
