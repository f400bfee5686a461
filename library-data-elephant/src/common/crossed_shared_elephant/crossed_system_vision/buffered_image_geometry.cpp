/*
 * Scales and crops images of pixel words into new images, leaving the source as it is. The sizing
 * functions all end in scale_rate: sizing_outer and sizing_inner let sizing_by_ratio choose one
 * common rate, which sizing_rate uses for both axes. scale_rate and crop_image take their target
 * from `sized` and hand it back at once if it failed or has no pixels. Both settle their bounds
 * before copying, and failures come back as CrateError values.
 */
#include <algorithm>
#include <cmath>
#include <new>

#include "crossed_shared_elephant/crossed_system_vision/buffered_image.hpp"
#include "crossed_shared_zoviviroz/crossed_system_math/saturating_cast.hpp"
#include "crossed_shared_zoviviroz/crossed_system_trait/trait_option_result.hpp"

namespace crossed_shared_elephant::crossed_system_vision {

namespace {

namespace pe = crate_zoviviroz::private_export;
using crossed_shared_zoviviroz::crossed_system_math::saturating_unsigned;
using crossed_system_math::row_span_of;
using crossed_system_math::RowSpan;

// Rounds to the nearest pixel, halves away from zero: a side of 5 at rate 0.5 gives 2.5 and so 3,
// a side of 1 at rate 0.4 gives 0.
std::uint64_t scaled_side(std::uint64_t side, double rate) {
  return saturating_unsigned(std::round(static_cast<double>(side) * rate));
}

// Maps a target index back to the source. At rate 2 the targets 0, 1, 2, 3 read sources 0, 0, 1,
// 1; at rate 0.5 the targets 0, 1, 2 read 0, 2, 4.
std::uint64_t source_index(std::uint64_t target, double rate) {
  return saturating_unsigned(std::floor(static_cast<double>(target) / rate));
}

std::unexpected<CrateError> source_index_out(std::uint64_t x, std::uint64_t y) {
  // An empty optional is unwrapped on purpose, so that value_unwrap_position builds the error for
  // a missing pixel; the lambda supplies its text.
  auto missing = crossed_shared_zoviviroz::crossed_system_trait::value_unwrap_position(
      std::optional<std::reference_wrapper<const std::uint32_t>>{},
      [&] { return pe::location_text() + ": src index out: " + std::to_string(x) + ", " + std::to_string(y); });
  return std::unexpected(std::move(missing.error()));
}

// Only the yes or no of row_span_of matters here; the span it fills in is dropped.
bool source_row_exists(const BufferedImage& image, std::uint64_t y) {
  RowSpan row{};
  return row_span_of(y, image.width(), image.element_vec().size(), row);
}

}  // namespace

// Every target pixel (x, y) copies source pixel (floor(x / rate_x), floor(y / rate_y)). The
// result is filled row by row with a table of source columns; a missing source pixel is
// reported as the column-by-column visit of the target would meet it first.
CrateResult<BufferedImage> BufferedImage::scale_rate(double rate_x, double rate_y) const {
  auto scaled = sized(scaled_side(width(), rate_x), scaled_side(height(), rate_y));
  // A target with pixels has at least one column and one row, which the uses of source_x[0] below
  // rely on.
  if (!scaled || scaled->element_vec().empty()) return scaled;
  const std::uint64_t new_width = scaled->width();
  const std::uint64_t new_height = scaled->height();

  std::vector<std::uint64_t> source_x;
  try {
    source_x.resize(new_width);
  } catch (const std::bad_alloc&) {
    return std::unexpected(CrateError::located("scale error: no memory for a column table of " +
                                               std::to_string(new_width) + ", " +
                                               BufferedImageError(BufferedImageError::SizeLimited).to_code_ident_string()));
  }
  // The division is done once per column here and not once per pixel in the copy loop.
  for (std::uint64_t x = 0; x < new_width; ++x) source_x[x] = source_index(x, rate_x);
  const auto first_bad_column = std::ranges::find_if(source_x, [&](std::uint64_t sx) { return sx >= width(); });
  // A column-by-column visit meets column 0 first, at row 0, then the rest of column 0, then the
  // other columns from row 0. The three checks follow that order, so a bad row is reported before
  // a bad column 5.
  if (first_bad_column == source_x.begin()) return source_index_out(source_x[0], source_index(0, rate_y));
  for (std::uint64_t y = 0; y < new_height; ++y) {
    if (!source_row_exists(*this, source_index(y, rate_y))) return source_index_out(source_x[0], source_index(y, rate_y));
  }
  if (first_bad_column != source_x.end()) return source_index_out(*first_bad_column, source_index(0, rate_y));

  std::uint32_t* target = scaled->as_matrix_mut().element_vec.data();
  for (std::uint64_t y = 0; y < new_height; ++y, target += new_width) {
    // Dereferenced without a test because the loop over source_row_exists has already accepted
    // every one of these rows; the columns were checked through first_bad_column.
    const std::uint32_t* source_row = index_height(source_index(y, rate_y))->data();
    for (std::uint64_t x = 0; x < new_width; ++x) target[x] = source_row[source_x[x]];
  }
  return scaled;
}

CrateResult<BufferedImage> BufferedImage::sizing_rate(double rate) const { return scale_rate(rate, rate); }

// Keeps the aspect ratio by using one rate for both sides. A 400 x 300 image with target 200 x 200
// has the ratios 0.5 and 0.667: `cover` takes the larger and gives 267 x 200, otherwise the
// smaller gives 200 x 150.
CrateResult<BufferedImage> BufferedImage::sizing_by_ratio(MatrixUsize target_size, bool cover) const {
  const MatrixF64 image_size = MatrixF64::from_xy(static_cast<double>(width()), static_cast<double>(height()));
  MatrixF64 target{target_size.size_row, target_size.size_column, {}};
  target.element_vec.assign(target_size.element_vec.begin(), target_size.element_vec.end());
  // The floor of 1.0 keeps a zero side from causing a division by zero.
  auto ratios = image_size.object_operator(target, [](double side, double wanted) { return wanted / std::max(side, 1.0); });
  if (!ratios) return std::unexpected(std::move(ratios.error()));
  auto ratio_x = ratios->x();
  if (!ratio_x) return std::unexpected(std::move(ratio_x.error()));
  auto ratio_y = ratios->y();
  if (!ratio_y) return std::unexpected(std::move(ratio_y.error()));
  return sizing_rate(cover ? std::max(*ratio_x, *ratio_y) : std::min(*ratio_x, *ratio_y));
}

CrateResult<BufferedImage> BufferedImage::sizing_outer(MatrixUsize target_size) const {
  return sizing_by_ratio(std::move(target_size), true);
}

CrateResult<BufferedImage> BufferedImage::sizing_inner(MatrixUsize target_size) const {
  return sizing_by_ratio(std::move(target_size), false);
}

// The bounds checks are written so that they cannot wrap: crop + origin <= side.
CrateResult<BufferedImage> BufferedImage::crop_image(MatrixUsize origin, MatrixUsize crop_size) const {
  auto crop_x = crop_size.x();
  if (!crop_x) return std::unexpected(std::move(crop_x.error()));
  auto origin_x = origin.x();
  if (!origin_x) return std::unexpected(std::move(origin_x.error()));
  // The subtraction runs only once crop_x is known to fit. With width 10 and crop_x 4, origins 0
  // to 6 pass and 7 fails.
  if (*crop_x > width() || *origin_x > width() - *crop_x) {
    return std::unexpected(CrateError::located("size error: crop_x: " + std::to_string(*crop_x) + ", origin_x: " +
                                               std::to_string(*origin_x) + ", width: " + std::to_string(width())));
  }
  auto crop_y = crop_size.y();
  if (!crop_y) return std::unexpected(std::move(crop_y.error()));
  auto origin_y = origin.y();
  if (!origin_y) return std::unexpected(std::move(origin_y.error()));
  if (*crop_y > height() || *origin_y > height() - *crop_y) {
    return std::unexpected(CrateError::located("size error: crop_y: " + std::to_string(*crop_y) + ", origin_y: " +
                                               std::to_string(*origin_y) + ", height: " + std::to_string(height())));
  }

  auto cropped = sized(*crop_x, *crop_y);
  if (!cropped || cropped->element_vec().empty()) return cropped;
  for (std::uint64_t y = 0; y < *crop_y; ++y) {
    const auto source_row = index_height(*origin_y + y);
    if (!source_row) return source_index_out(*origin_x, *origin_y + y);
    // Copies one run of crop_x words; the checks above keep origin_x + crop_x within the source
    // row.
    std::copy_n(source_row->begin() + static_cast<std::ptrdiff_t>(*origin_x), *crop_x,
                cropped->index_height_mut(y)->begin());
  }
  return cropped;
}

}  // namespace crossed_shared_elephant::crossed_system_vision
