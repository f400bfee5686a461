// The temporary-directory and fresh-process helpers of the common libraries' tests, compiled
// into these tests too.
#include "../../../library-data-zoviviroz/tests/support/process_probe.cpp"
#include "../../../library-data-zoviviroz/tests/support/temp_directory.cpp"
