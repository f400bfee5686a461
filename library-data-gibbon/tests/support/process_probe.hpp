#pragma once

// The common libraries' fresh-process scenarios (linked from their support library).
#include "../../../library-data-zoviviroz/tests/support/process_probe.hpp"
