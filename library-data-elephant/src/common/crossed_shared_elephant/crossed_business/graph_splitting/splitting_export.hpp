#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "crossed_shared_elephant/crossed_business/graph_splitting/splitting_struct.hpp"

namespace crossed_shared_elephant::crossed_business::graph_splitting {

using rectangle_packing::packing_export::RectangleIdMap;

// A whole split of one image, handed out behind a handle text: the upper-case hexadecimal address
// of a live handle cell. Texts are checked against the live handles before any use, so a forged
// or released text is an error, never a read.
struct EitherGraphSplitting {
  std::vector<GraphSplittingRegion> region_vec;
  MatrixUsize visit_matrix;
  BufferedImage src_buffered_image;

  static CrateResult<std::string> either_graph_splitting_pointer_from_image(BufferedImage image);
  // Frees the split (image and visit matrix) or a packed sheet made from one.
  static CrateVoid release_graph_splitting_pointer(std::string_view handle);

  // Every region's packing element packed into one sheet; the sheet behind a new handle text.
  static boost::asio::awaitable<CrateResult<std::string>> graph_splitting_pointer_generate_rectangle_opt_pointer(
      std::string handle);
  // PNG bytes of the source image with every region painted in the marker colour.
  static boost::asio::awaitable<CrateResult<std::vector<std::uint8_t>>> graph_splitting_pointer_region_debug_image(
      std::string handle);
  // The region ids in rising order.
  static boost::asio::awaitable<CrateResult<std::vector<std::uint64_t>>> graph_splitting_pointer_region_id_array(
      std::string handle);
  // Each region id's bounding box in the source image: origin and size.
  static boost::asio::awaitable<CrateResult<RectangleIdMap>> graph_splitting_pointer_region_id_origin(
      std::string handle);

  // A copy of the packed sheet behind a handle text of generate_rectangle_opt_pointer.
  static CrateResult<RectangleOptElement> rectangle_opt_from_pointer(std::string_view handle);
};

}  // namespace crossed_shared_elephant::crossed_business::graph_splitting
