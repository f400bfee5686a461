// The benchmarks log like the system does; keep their log files out of the home directory.
#include "nimbo_test/temporary_data_root.hpp"

namespace {

const nimbo_test::TemporaryDataRoot data_root("elephant-benchmark", true);

}  // namespace
