#pragma once

// The address the page tests give their placeholder pictures (nothing is fetched from it), set
// for the test process and the programs it starts before any test runs.

#include <cstdlib>
#include <regex>
#include <string>

namespace picture_base {

inline const std::string kBase = "http://127.0.0.1:9/page-pictures";

inline const bool kSet = ::setenv("NIMBO_PAGE_PICTURE_BASE", kBase.c_str(), 1) == 0;

// One of the 77 placeholders under `base`.
inline std::regex placeholder_under(const std::string& base) {
  return std::regex(std::regex_replace(base, std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)") + R"(/picture-(0[1-9]|[1-6][0-9]|7[0-7])\.png)");
}

}  // namespace picture_base
