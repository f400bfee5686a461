#pragma once

#include <cstdint>
#include <functional>
#include <type_traits>
#include <utility>
#include <vector>

#include "crossed_shared_zoviviroz/crossed_error_system/crate_error.hpp"

namespace crossed_shared_elephant::crossed_system_math {

using crossed_shared_zoviviroz::crossed_error_system::CrateError;
using crossed_shared_zoviviroz::crossed_error_system::CrateResult;
using crossed_shared_zoviviroz::crossed_error_system::CrateVoid;

namespace matrix_generic_error {
CrateError size_different(std::uint64_t size_row, std::uint64_t size_column, std::uint64_t element_count);
CrateError element_vec_empty(std::uint64_t size_row, std::uint64_t size_column);
CrateError size_row_different(std::uint64_t mine, std::uint64_t other);
CrateError size_column_different(std::uint64_t mine, std::uint64_t other);
CrateError element_vec_size_different(std::uint64_t mine, std::uint64_t other);
}  // namespace matrix_generic_error

// The elements of row `row` of a row-major buffer are [first, first + count); none when the row
// runs past `element_count` or its bounds overflow.
struct RowSpan {
  std::uint64_t first;
  std::uint64_t count;
};
bool row_span_of(std::uint64_t row, std::uint64_t size_column, std::uint64_t element_count, RowSpan& span);

// A matrix of any element type, stored row after row. Points, sizes and offsets are 2 x 1
// matrices, x (or the width) first.
template <typename TypeElement>
struct MatrixGeneric {
  using element_type = TypeElement;

  std::uint64_t size_row = 0;
  std::uint64_t size_column = 0;
  std::vector<TypeElement> element_vec;

  // The checked construction: size_row x size_column elements, and at least one.
  static CrateResult<MatrixGeneric> from_element_vec(std::uint64_t size_row, std::uint64_t size_column,
                                                     std::vector<TypeElement> element_vec) {
    std::uint64_t product = 0;
    if (__builtin_mul_overflow(size_row, size_column, &product) || product != element_vec.size()) {
      return std::unexpected(matrix_generic_error::size_different(size_row, size_column, element_vec.size()));
    }
    if (element_vec.empty()) {
      return std::unexpected(matrix_generic_error::element_vec_empty(size_row, size_column));
    }
    return MatrixGeneric{size_row, size_column, std::move(element_vec)};
  }

  static MatrixGeneric from_xy(TypeElement x, TypeElement y) {
    return MatrixGeneric{2, 1, std::vector<TypeElement>{std::move(x), std::move(y)}};
  }

  // Element-wise combination with a matrix of the same shape: element i of the result is
  // operation(this[i], other[i]).
  template <typename Operation>
  auto object_operator(const MatrixGeneric& other, Operation&& operation) const
      -> CrateResult<MatrixGeneric<std::invoke_result_t<Operation&, const TypeElement&, const TypeElement&>>> {
    using Result = std::invoke_result_t<Operation&, const TypeElement&, const TypeElement&>;
    if (size_row != other.size_row) {
      return std::unexpected(matrix_generic_error::size_row_different(size_row, other.size_row));
    }
    if (size_column != other.size_column) {
      return std::unexpected(matrix_generic_error::size_column_different(size_column, other.size_column));
    }
    if (element_vec.size() != other.element_vec.size()) {
      return std::unexpected(
          matrix_generic_error::element_vec_size_different(element_vec.size(), other.element_vec.size()));
    }
    std::vector<Result> combined;
    combined.reserve(element_vec.size());
    for (std::size_t i = 0; i < element_vec.size(); ++i) combined.push_back(operation(element_vec[i], other.element_vec[i]));
    return MatrixGeneric<Result>{size_row, size_column, std::move(combined)};
  }

  // Point access (matrix_generic_self).
  CrateVoid check_column_size() const;
  CrateResult<TypeElement> x() const;
  CrateResult<TypeElement> y() const;
  CrateResult<std::reference_wrapper<TypeElement>> x_mut();
  CrateResult<std::reference_wrapper<TypeElement>> y_mut();

  // Copies `other` in with its top-left element at the point's column x, row y
  // (matrix_generic_self_mut).
  CrateVoid paste_other_at(const MatrixGeneric& other, const MatrixGeneric<std::uint64_t>& point);

  // "MatrixGeneric<...> { size_row: r, size_column: c, size_element_vec: n }"
  // (matrix_generic_clone_debug).
  std::string debug_string() const;

  friend bool operator==(const MatrixGeneric&, const MatrixGeneric&) = default;
};

using MatrixUsize = MatrixGeneric<std::uint64_t>;
using MatrixIsize = MatrixGeneric<std::int64_t>;
using MatrixF64 = MatrixGeneric<double>;

// Integer sums and differences are taken in the unsigned type, where they wrap modulo 2^64
// (signed overflow would be undefined); other elements use their own operators.
template <typename TypeElement>
TypeElement wrapping_add(TypeElement a, TypeElement b) {
  if constexpr (std::is_integral_v<TypeElement>) {
    using Unsigned = std::make_unsigned_t<TypeElement>;
    return static_cast<TypeElement>(static_cast<Unsigned>(static_cast<Unsigned>(a) + static_cast<Unsigned>(b)));
  } else {
    return a + b;
  }
}

template <typename TypeElement>
TypeElement wrapping_sub(TypeElement a, TypeElement b) {
  if constexpr (std::is_integral_v<TypeElement>) {
    using Unsigned = std::make_unsigned_t<TypeElement>;
    return static_cast<TypeElement>(static_cast<Unsigned>(static_cast<Unsigned>(a) - static_cast<Unsigned>(b)));
  } else {
    return a - b;
  }
}

// Element-wise sum and difference; integer elements wrap modulo 2^64.
template <typename TypeElement>
CrateResult<MatrixGeneric<TypeElement>> matrix_add(const MatrixGeneric<TypeElement>& left,
                                                   const MatrixGeneric<TypeElement>& right) {
  return left.object_operator(right, [](const TypeElement& a, const TypeElement& b) { return wrapping_add(a, b); });
}

template <typename TypeElement>
CrateResult<MatrixGeneric<TypeElement>> matrix_sub(const MatrixGeneric<TypeElement>& left,
                                                   const MatrixGeneric<TypeElement>& right) {
  return left.object_operator(right, [](const TypeElement& a, const TypeElement& b) { return wrapping_sub(a, b); });
}

}  // namespace crossed_shared_elephant::crossed_system_math

template <typename TypeElement>
struct std::hash<crossed_shared_elephant::crossed_system_math::MatrixGeneric<TypeElement>> {
  std::size_t operator()(const crossed_shared_elephant::crossed_system_math::MatrixGeneric<TypeElement>& matrix) const {
    std::size_t seed = std::hash<std::uint64_t>{}(matrix.size_row);
    auto mix = [&seed](std::size_t value) { seed ^= value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2); };
    mix(std::hash<std::uint64_t>{}(matrix.size_column));
    for (const auto& element : matrix.element_vec) mix(std::hash<TypeElement>{}(element));
    return seed;
  }
};

#include "crossed_shared_elephant/crossed_system_math/matrix_generic_clone_debug.hpp"
#include "crossed_shared_elephant/crossed_system_math/matrix_generic_self.hpp"
#include "crossed_shared_elephant/crossed_system_math/matrix_generic_self_mut.hpp"
