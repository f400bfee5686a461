// The temporary-directory helpers of the common libraries' tests, compiled into these tests too.
#include "../../../library-data-zoviviroz/tests/support/temp_directory.cpp"
