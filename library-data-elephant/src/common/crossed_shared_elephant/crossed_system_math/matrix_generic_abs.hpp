#pragma once

#include "crossed_shared_elephant/crossed_system_math/matrix_generic.hpp"

namespace crossed_shared_elephant::crossed_system_math {

// Element-wise absolute value; the most negative value has no positive counterpart and stays.
MatrixIsize abs(const MatrixIsize& matrix);

}  // namespace crossed_shared_elephant::crossed_system_math
