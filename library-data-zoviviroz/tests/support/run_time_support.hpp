#pragma once

#include <chrono>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

// A probe scenario's check: on failure the scenario prints the condition and ends with `code`.
#define NIMBO_CHECK_OR_RETURN(condition, code)             \
  do {                                                     \
    if (!(condition)) {                                    \
      std::cout << "failed: " #condition << std::endl;     \
      return code;                                         \
    }                                                      \
  } while (false)

namespace nimbo_test {

// Points CRISP_DATA_ROOT at a temporary directory of this process (made on the first call), so
// that logging set up by the code under test never writes below the home directory. Returns it.
const std::string& use_temporary_data_root();

// The text of every log file below the directory, one after another.
std::string log_text_below(const std::string& directory);

// The names of this process's threads, as the system keeps them.
std::vector<std::string> thread_names();

// Polls `done` until it holds or the limit passes; whether it held.
bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(10));

}  // namespace nimbo_test
