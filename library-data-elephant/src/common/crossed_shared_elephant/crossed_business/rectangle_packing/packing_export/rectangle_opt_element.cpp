/*
 * Packs many pictures into one sheet while keeping track of where each picture ends up. Each
 * element gets a padded box numbered by its index, the packing search places the boxes, and the
 * images are pasted into the drawn sheet while their place maps are shifted and merged. Larger
 * inputs go through this in rounds, where each finished sheet returns as an ordinary element, so
 * its map carries the earlier pictures along. A debug view draws frames from the same map.
 */
#include "crossed_shared_elephant/crossed_business/rectangle_packing/packing_export/rectangle_opt_element.hpp"

#include <algorithm>
#include <cmath>
#include <deque>
#include <string>

#include "crossed_shared_elephant/crossed_business/rectangle_packing/packing_struct/rectangle_question.hpp"
#include "crossed_shared_zoviviroz/crossed_system_log/base_log.hpp"
#include "crossed_shared_zoviviroz/crossed_system_log/base_log_builder.hpp"

namespace crossed_shared_elephant::crossed_business::rectangle_packing::packing_export {

namespace {

using crossed_shared_zoviviroz::crossed_error_system::located_error;
using crossed_shared_zoviviroz::crossed_system_log::BaseLogBuilder;
using packing_struct::ContainerRectangle;
using packing_struct::PointU64;
using packing_struct::RectangleBox;
using packing_struct::RectangleQuestion;

// Must stay above 1: a round replaces its part with one sheet, so parts of a single element would
// never shrink the queue.
constexpr std::size_t part_limit = 64;
constexpr std::uint32_t outline_word = 0x000000FF;

// The smallest multiple of 10 that is at least the side plus 5.
std::uint64_t box_side(std::uint64_t side) { return (side + 14) / 10 * 10; }

// Sides of 20 and 25 both give 30, and 26 gives 40. The spare of at least 5 leaves 2 pixels before
// the pasted image and at least 3 after it. The id travels with the box so the placed box can be
// matched to its element again.
RectangleBox box_of(std::uint64_t id, const BufferedImage& image) {
  return RectangleBox(PointU64{box_side(image.width()), box_side(image.height())},
                      packing_struct::RectangleExtraInfo::from_id(id));
}

// Pastes every element into its placed box of the sheet and gathers the maps.
CrateResult<RectangleIdMap> paste_elements(const ContainerRectangle& answer,
                                           const std::map<std::uint64_t, RectangleOptElement>& numbered,
                                           BufferedImage& sheet) {
  RectangleIdMap merged;
  for (const auto& placed : answer.placed_box_set) {
    // This is the element's index within the current part, not a picture id; the picture ids are
    // the keys of the element's own map.
    const std::uint64_t id = placed.info().rectangle_indexed_id;
    const auto found = numbered.find(id);
    if (found == numbered.end()) return located_error("id not found: " + std::to_string(id));
    const MatrixUsize paste_origin = (placed.origin() + PointU64{2, 2}).to_matrix();
    const RectangleOptElement& element = found->second;
    if (auto pasted = sheet.as_matrix_mut().paste_other_at(element.merged_buffered_image().as_matrix(), paste_origin);
        !pasted) {
      return std::unexpected(std::move(pasted.error()));
    }
    for (const auto& [picture, place] : element.rectangle_id_map()) {
      // Places are relative to the element's image, so they move by the paste position. For a box
      // at (30,40) the paste origin is (32,42), and a picture at (10,0) in the element moves to
      // (42,42).
      auto origin = crossed_system_math::matrix_add(place.origin, paste_origin);
      if (!origin) return std::unexpected(std::move(origin.error()));
      // If two elements hold the same picture id, the one pasted later replaces the earlier place.
      merged.insert_or_assign(picture, RectanglePlace{std::move(*origin), place.size});
    }
  }
  return merged;
}

// Sets the pixel when it lies inside the image; coordinates may lie outside on any side.
void set_if_inside(BufferedImage& image, __int128 x, __int128 y) {
  // The image size is cast to the signed type so that a coordinate of -1 compares as negative and
  // does not turn into a huge unsigned value.
  if (x < 0 || y < 0 || x >= static_cast<__int128>(image.width()) || y >= static_cast<__int128>(image.height())) return;
  if (std::uint32_t* pixel = image.index_xy_mut(static_cast<std::uint64_t>(x), static_cast<std::uint64_t>(y))) {
    *pixel = outline_word;
  }
}

// The one-pixel frame just outside the rectangle, clipped to the image.
void draw_outline(BufferedImage& image, const PointU64& origin, const PointU64& size) {
  // Signed 128-bit arithmetic lets an origin of 0 give -1 instead of wrapping, and lets origin
  // plus size exceed 64 bits. Origin (2,2) with size (3,2) gives a frame over columns 1 to 5 and
  // rows 1 to 4.
  const __int128 left = static_cast<__int128>(origin.x) - 1;
  const __int128 top = static_cast<__int128>(origin.y) - 1;
  const __int128 right = static_cast<__int128>(origin.x) + size.x;
  const __int128 bottom = static_cast<__int128>(origin.y) + size.y;
  // Clipping the loop ends as well as each pixel keeps the work bounded by the image size, however
  // large the rectangle is.
  const __int128 last_column = std::min(right, static_cast<__int128>(image.width()) - 1);
  const __int128 last_row = std::min(bottom, static_cast<__int128>(image.height()) - 1);
  for (__int128 column = std::max<__int128>(left, 0); column <= last_column; ++column) {
    set_if_inside(image, column, top);
    set_if_inside(image, column, bottom);
  }
  for (__int128 row = std::max<__int128>(top, 0); row <= last_row; ++row) {
    set_if_inside(image, left, row);
    set_if_inside(image, right, row);
  }
}

}  // namespace

// A 40 by 10 image gives 4000. With one side 0 the ratio is infinite, and with both 0 it is NaN;
// fmin turns either into 1000, so the cast to an integer stays in range.
std::uint64_t elongation_key(const BufferedImage& image) {
  const double width = static_cast<double>(image.width());
  const double height = static_cast<double>(image.height());
  const double ratio = std::fmin(std::fmax(width / height, height / width), 1000.0);
  return static_cast<std::uint64_t>(ratio * 1000.0);
}

boost::asio::awaitable<CrateResult<RectangleOptElement>> RectangleOptElement::solve_buffered_image(
    std::vector<RectangleOptElement> elements) {
  std::map<std::uint64_t, RectangleOptElement> numbered;
  std::vector<RectangleBox> boxes;
  for (std::uint64_t index = 0; index < elements.size(); ++index) {
    // The box must be made before the next line moves the element, and its image, into the map.
    boxes.push_back(box_of(index, elements[index].merged_buffered_image()));
    numbered.emplace(index, std::move(elements[index]));
  }
  BaseLogBuilder::check_log_init();
  NIMBO_LOG_TRACE("solving part");
  // Awaited operands stay plain named futures: GCC 12 mishandles temporaries inside co_await.
  auto solving = RectangleQuestion::solve(RectangleQuestion::from_rectangle_box(std::move(boxes)));
  auto answer = co_await std::move(solving);
  if (!answer) co_return std::unexpected(std::move(answer.error()));
  NIMBO_LOG_TRACE("finish solving");
  auto sheet = answer->template_png();
  if (!sheet) co_return std::unexpected(std::move(sheet.error()));
  NIMBO_LOG_TRACE("template_png size: {}, {}", sheet->width(), sheet->height());
  // The drawing of the packing comes first and the images are pasted over it, so the sheet keeps
  // the drawing wherever no image lies.
  auto merged = paste_elements(*answer, numbered, *sheet);
  if (!merged) co_return std::unexpected(std::move(merged.error()));
  co_return from_map_and_image(std::move(*merged), std::move(*sheet));
}

boost::asio::awaitable<CrateResult<RectangleOptElement>> RectangleOptElement::solve_buffered_recursion(
    std::vector<RectangleOptElement> elements) {
  // Sorts in rising order because parts are taken from the back. The sort is stable, so elements
  // with equal keys keep their input order.
  std::ranges::stable_sort(elements, {}, [](const RectangleOptElement& element) {
    return elongation_key(element.merged_buffered_image());
  });
  std::deque<RectangleOptElement> idle(std::make_move_iterator(elements.begin()), std::make_move_iterator(elements.end()));
  BaseLogBuilder::check_log_init();
  // A single element is returned unchanged, without packing; an empty input still runs a round
  // with an empty part. With 130 elements the queue goes from 130 to 67, then 4, then 1.
  while (idle.size() != 1) {
    NIMBO_LOG_DEBUG("solving size idle: {}", idle.size());
    std::vector<RectangleOptElement> part;
    while (part.size() < part_limit && !idle.empty()) {
      part.push_back(std::move(idle.back()));
      idle.pop_back();
    }
    auto packing = solve_buffered_image(std::move(part));
    auto sheet = co_await std::move(packing);
    if (!sheet) co_return std::unexpected(std::move(sheet.error()));
    // Put at the back, the end parts are taken from, so the new sheet is the first element of the
    // next part.
    idle.push_back(std::move(*sheet));
  }
  co_return std::move(idle.front());
}

// Draws on a copy, so the stored image keeps its pixels. The frames lie outside the rectangles and
// can cover pixels of a close neighbour.
CrateResult<BufferedImage> RectangleOptElement::merged_buffered_image_debug() const {
  BufferedImage outlined = m_image;
  for (const auto& [id, place] : m_map) {
    auto origin = PointU64::from_matrix(place.origin);
    if (!origin) return std::unexpected(std::move(origin.error()));
    auto size = PointU64::from_matrix(place.size);
    if (!size) return std::unexpected(std::move(size.error()));
    draw_outline(outlined, *origin, *size);
  }
  return outlined;
}

}  // namespace crossed_shared_elephant::crossed_business::rectangle_packing::packing_export
