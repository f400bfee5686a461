#pragma once

// The common libraries' temporary-directory helpers (compiled in by borrowed_support.cpp).
#include "../../../library-data-zoviviroz/tests/support/temp_directory.hpp"
