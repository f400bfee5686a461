#pragma once

#include <string>

namespace elephant_test {

// Points CRISP_DATA_ROOT at a directory of this test process under the temporary directory
// (made on the first call, removed at exit), so that the logger never writes below the home
// directory. Call it before the code under test logs. Returns the directory.
const std::string& temporary_data_root();

// Every log file's text below the data root, concatenated.
std::string logged_text();

// The end of a test process that ran tasks: the final wait collects every recorded task and
// shuts the runtime down, so that no task outlives the process's globals. Call it once, last.
void end_run_time();

}  // namespace elephant_test
