#pragma once

// The common libraries' temporary-directory helpers (linked from their support library).
#include "../../../library-data-zoviviroz/tests/support/temp_directory.hpp"
