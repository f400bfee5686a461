// Every test program of this library keeps its data tree below a temporary data root, never
// below the home directory. A root handed down by a parent test process is kept.
#include "nimbo_test/temporary_data_root.hpp"

namespace {

const nimbo_test::TemporaryDataRoot data_root("gibbon-test", true);

}  // namespace
