#pragma once

// The common libraries' fresh-process scenarios (compiled in by borrowed_support.cpp).
#include "../../../library-data-zoviviroz/tests/support/process_probe.hpp"
