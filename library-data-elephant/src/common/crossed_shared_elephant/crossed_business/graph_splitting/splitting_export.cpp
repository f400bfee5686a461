/*
 * Lets callers hold a split picture, or the packed sheet made from it, as a text handle. Creating
 * one splits the image, boxes the result and returns the box's address as text; the other calls
 * turn the text back into an address and borrow the typed value behind it, so they have to come
 * before the release. A sheet gets a handle of its own, independent of the split it came from, and
 * both are given back through the same release call. A step that fails hands its error to the
 * caller.
 */
#include "crossed_shared_elephant/crossed_business/graph_splitting/splitting_export.hpp"

#include <algorithm>
#include <charconv>
#include <cstdint>

#include <fmt/format.h>

#include "crossed_shared_zoviviroz/crossed_system_pointer/pointer_box.hpp"

namespace crossed_shared_elephant::crossed_business::graph_splitting {

namespace {

using crossed_shared_zoviviroz::crossed_error_system::located_error;
using crossed_shared_zoviviroz::crossed_system_pointer::BoxAny;
using crossed_shared_zoviviroz::crossed_system_pointer::BoxHandle;
using crossed_shared_zoviviroz::crossed_system_pointer::PointerBox;
using rectangle_packing::packing_export::RectanglePlace;

// Writes neither a prefix nor leading zeros, so the address 0x1A0 becomes "1A0", the one spelling
// handle_from_text accepts.
std::string handle_text(void* handle) { return fmt::format("{:X}", reinterpret_cast<std::uintptr_t>(handle)); }

CrateResult<void*> handle_from_text(std::string_view text) {
  // from_chars alone would also take lowercase digits and leading zeros. This test leaves one
  // spelling per address: "1A0" passes, while "1a0", "01A0", "0x1A0", an empty text and the null
  // address "0" do not.
  const bool upper_hex = !text.empty() && text.front() != '0' &&
                         std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); });
  std::uintptr_t address = 0;
  const auto parsed = std::from_chars(text.data(), text.data() + text.size(), address, 16);
  // For a text of proper digits the remaining failure is overflow: 17 digits do not fit a 64-bit
  // address.
  if (!upper_hex || parsed.ec != std::errc{} || parsed.ptr != text.data() + text.size()) {
    // Quotes at most 64 characters, so a long input cannot swell the message.
    return located_error(fmt::format("graph splitting handle error: not a handle text: {}", text.substr(0, 64)));
  }
  // Only the spelling has been checked so far; the address is not read here.
  return reinterpret_cast<void*>(address);
}

// The value behind a live handle text, kept alive while the caller holds the share.
template <typename T>
CrateResult<crossed_shared_zoviviroz::crossed_system_pointer::BoxShare<const T>> boxed_value(std::string_view text) {
  auto handle = handle_from_text(text);
  if (!handle) return std::unexpected(std::move(handle.error()));
  return PointerBox::shared_handle_value<T>(*handle);
}

template <typename T>
CrateResult<std::string> into_handle_text(T value) {
  // The value moves into the box, so from here on it lives until its handle is released.
  void* handle = BoxHandle::into_handle<T>(std::move(value));
  if (handle == nullptr) return located_error("graph splitting handle error: no handle made");
  return handle_text(handle);
}

}  // namespace

CrateResult<std::string> EitherGraphSplitting::either_graph_splitting_pointer_from_image(BufferedImage image) {
  auto flags = GraphSplittingImageGrayed::from_img(image);
  if (!flags) return std::unexpected(std::move(flags.error()));
  auto search = flags->search_region();
  if (!search) return std::unexpected(std::move(search.error()));
  // Drops the flags before the result is boxed; only the regions, the visit matrix and the image
  // are still needed.
  flags = {};
  // The image is kept because the region debug image starts from a copy of it.
  return into_handle_text(
      EitherGraphSplitting{std::move(search->region_vec), std::move(search->visit_matrix), std::move(image)});
}

CrateVoid EitherGraphSplitting::release_graph_splitting_pointer(std::string_view handle) {
  auto parsed = handle_from_text(handle);
  if (!parsed) return std::unexpected(std::move(parsed.error()));
  auto cell = BoxHandle::from_handle(*parsed);
  if (!cell) return std::unexpected(std::move(cell.error()));
  const auto& type = (*cell)->type();
  // The type is checked before the release, so a handle to something else is refused and its box
  // left as it was. Both kinds of handle made here pass, the split and the sheet.
  if (type != typeid(EitherGraphSplitting) && type != typeid(RectangleOptElement)) {
    return located_error("graph splitting handle error: the handle holds another type");
  }
  return BoxHandle::release_handle(*parsed);
}

// The four coroutines take the handle as their own string, because an awaitable starts only when
// awaited and the caller's text may be gone by then.
boost::asio::awaitable<CrateResult<std::string>> EitherGraphSplitting::graph_splitting_pointer_generate_rectangle_opt_pointer(
    std::string handle) {
  // Filled inside the block below, whose end gives up the share, so the split picture is not kept
  // alive by this call during a long solve.
  std::vector<RectangleOptElement> elements;
  {
    auto split = boxed_value<EitherGraphSplitting>(handle);
    if (!split) co_return std::unexpected(std::move(split.error()));
    for (const auto& region : split->get().region_vec) elements.push_back(region.to_region_opt_element());
  }
  auto sheet = co_await RectangleOptElement::solve_buffered_recursion(std::move(elements));
  if (!sheet) co_return std::unexpected(std::move(sheet.error()));
  // The sheet gets a new handle and the split's handle stays valid, so the caller has two to
  // release.
  co_return into_handle_text(std::move(*sheet));
}

boost::asio::awaitable<CrateResult<std::vector<std::uint8_t>>> EitherGraphSplitting::graph_splitting_pointer_region_debug_image(
    std::string handle) {
  auto split = boxed_value<EitherGraphSplitting>(handle);
  if (!split) co_return std::unexpected(std::move(split.error()));
  // Paints on a copy, since the boxed value is shared and const. All regions go onto this one
  // picture, and if one fails, the partly painted copy is dropped.
  BufferedImage painted = split->get().src_buffered_image;
  for (const auto& region : split->get().region_vec) {
    auto done = region.set_src_buffered_image(painted);
    if (!done) co_return std::unexpected(std::move(done.error()));
  }
  co_return painted.save_to_png_buffer();
}

boost::asio::awaitable<CrateResult<std::vector<std::uint64_t>>> EitherGraphSplitting::graph_splitting_pointer_region_id_array(
    std::string handle) {
  auto split = boxed_value<EitherGraphSplitting>(handle);
  if (!split) co_return std::unexpected(std::move(split.error()));
  std::vector<std::uint64_t> ids;
  for (const auto& region : split->get().region_vec) ids.push_back(region.id);
  // Makes the result independent of the order of the regions in the split.
  std::sort(ids.begin(), ids.end());
  co_return ids;
}

boost::asio::awaitable<CrateResult<RectangleIdMap>> EitherGraphSplitting::graph_splitting_pointer_region_id_origin(
    std::string handle) {
  auto split = boxed_value<EitherGraphSplitting>(handle);
  if (!split) co_return std::unexpected(std::move(split.error()));
  RectangleIdMap places;
  for (const auto& region : split->get().region_vec) {
    // The size is that of the region's mask, with its columns as x and its rows as y.
    places.emplace(region.id, RectanglePlace{region.origin, MatrixUsize::from_xy(region.mask_matrix.size_column,
                                                                                 region.mask_matrix.size_row)});
  }
  co_return places;
}

CrateResult<RectangleOptElement> EitherGraphSplitting::rectangle_opt_from_pointer(std::string_view handle) {
  auto sheet = boxed_value<RectangleOptElement>(handle);
  if (!sheet) return std::unexpected(std::move(sheet.error()));
  // Returns a copy, so the boxed sheet and its handle remain usable.
  return sheet->get();
}

}  // namespace crossed_shared_elephant::crossed_business::graph_splitting
