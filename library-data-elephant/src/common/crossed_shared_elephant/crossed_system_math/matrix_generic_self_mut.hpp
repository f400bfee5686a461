#pragma once

#include <algorithm>
#include <optional>
#include <string>

#include "crossed_shared_elephant/crossed_system_math/matrix_generic.hpp"
#include "crossed_shared_zoviviroz/crossed_system_trait/trait_option_result.hpp"

namespace crossed_shared_elephant::crossed_system_math {

namespace matrix_generic_self_mut {
// The position texts of a target row outside the matrix and a source row outside the other.
std::string index_self_position(std::uint64_t row);
std::string index_other_position(std::uint64_t row);

inline std::optional<RowSpan> row_span(std::uint64_t row, std::uint64_t size_column, std::uint64_t element_count) {
  RowSpan span{};
  if (row_span_of(row, size_column, element_count, span)) return span;
  return std::nullopt;
}
}  // namespace matrix_generic_self_mut

// Row by row from the top; each source row is clipped at this matrix's right edge. Rows pasted
// before a failure stay pasted.
template <typename TypeElement>
CrateVoid MatrixGeneric<TypeElement>::paste_other_at(const MatrixGeneric& other, const MatrixGeneric<std::uint64_t>& point) {
  namespace self_mut = matrix_generic_self_mut;
  using crossed_shared_zoviviroz::crossed_system_trait::value_unwrap_position;
  for (std::uint64_t i = 0; i < other.size_row; ++i) {
    auto y = point.y();
    if (!y) return std::unexpected(std::move(y.error()));
    const std::uint64_t target_row = *y + i;
    std::optional<RowSpan> target_span;
    if (target_row >= *y) target_span = self_mut::row_span(target_row, size_column, element_vec.size());
    auto target = value_unwrap_position(target_span, [&] { return self_mut::index_self_position(target_row); });
    if (!target) return std::unexpected(std::move(target.error()));
    auto source = value_unwrap_position(self_mut::row_span(i, other.size_column, other.element_vec.size()),
                                        [&] { return self_mut::index_other_position(i); });
    if (!source) return std::unexpected(std::move(source.error()));
    auto x = point.x();
    if (!x) return std::unexpected(std::move(x.error()));
    if (*x >= size_column) continue;
    const std::uint64_t count = std::min(other.size_column, size_column - *x);
    std::copy_n(other.element_vec.begin() + static_cast<std::ptrdiff_t>(source->first), count,
                element_vec.begin() + static_cast<std::ptrdiff_t>(target->first + *x));
  }
  return {};
}

}  // namespace crossed_shared_elephant::crossed_system_math
