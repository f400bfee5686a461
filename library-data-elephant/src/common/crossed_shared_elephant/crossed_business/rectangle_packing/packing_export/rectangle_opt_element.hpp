#pragma once

#include <concepts>
#include <cstdint>
#include <map>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "crossed_shared_elephant/crossed_system_math/matrix_generic.hpp"
#include "crossed_shared_elephant/crossed_system_vision/buffered_image.hpp"

namespace crossed_shared_elephant::crossed_business::rectangle_packing::packing_export {

using crossed_shared_zoviviroz::crossed_error_system::CrateResult;
using crossed_system_math::MatrixUsize;
using crossed_system_vision::BufferedImage;

// Where one picture lies in an element's image: origin (x, y) and size (width, height).
struct RectanglePlace {
  MatrixUsize origin;
  MatrixUsize size;

  friend bool operator==(const RectanglePlace&, const RectanglePlace&) = default;
};

// Picture id to its place, in id order.
using RectangleIdMap = std::map<std::uint64_t, RectanglePlace>;

// A packing entry: an image and the places of the pictures it holds.
template <typename T>
concept TraitRectangleElement = requires(const T& element) {
  { element.merged_buffered_image() } -> std::same_as<const BufferedImage&>;
  { element.rectangle_id_map() } -> std::same_as<const RectangleIdMap&>;
};

// An image with the map of the pictures in it. A single picture's map holds its own rectangle;
// a sheet made of several elements holds the rectangles of all their pictures.
class RectangleOptElement {
 public:
  // An empty image with an empty map.
  RectangleOptElement() = default;
  static RectangleOptElement from_map_and_image(RectangleIdMap map, BufferedImage image) {
    return RectangleOptElement(std::move(map), std::move(image));
  }

  [[nodiscard]] const BufferedImage& merged_buffered_image() const { return m_image; }
  [[nodiscard]] const RectangleIdMap& rectangle_id_map() const { return m_map; }

  // Packs the elements into one sheet: each becomes a box a little larger than its image, the
  // packing search places the boxes, the drawing of the packing becomes the sheet and each image
  // is pasted 2 pixels inside its box; the maps are merged with the new positions.
  static boost::asio::awaitable<CrateResult<RectangleOptElement>> solve_buffered_image(
      std::vector<RectangleOptElement> elements);
  // Merges any number of elements into one, packing at most 64 at a time, the most elongated
  // first, each new sheet packed again with the next ones.
  static boost::asio::awaitable<CrateResult<RectangleOptElement>> solve_buffered_recursion(
      std::vector<RectangleOptElement> elements);
  // A copy of the image with an opaque black outline drawn around every rectangle of the map,
  // clipped to the image.
  [[nodiscard]] CrateResult<BufferedImage> merged_buffered_image_debug() const;

 private:
  RectangleOptElement(RectangleIdMap map, BufferedImage image) : m_map(std::move(map)), m_image(std::move(image)) {}

  RectangleIdMap m_map;
  BufferedImage m_image;
};

static_assert(TraitRectangleElement<RectangleOptElement>);

// The sort key of solve_buffered_recursion: 1000 x the ratio of the longer to the shorter side,
// at most 1,000,000 (also for a side of 0).
std::uint64_t elongation_key(const BufferedImage& image);

}  // namespace crossed_shared_elephant::crossed_business::rectangle_packing::packing_export
