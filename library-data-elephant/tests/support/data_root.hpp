#pragma once

#include <string>

namespace elephant_test {

// Points CRISP_DATA_ROOT at a directory of this test process under the temporary directory
// (made on the first call, removed at exit), so that the logger never writes below the home
// directory. Call it before the code under test logs. Returns the directory.
const std::string& temporary_data_root();

// Every log file's text below the data root, concatenated.
std::string logged_text();

}  // namespace elephant_test
