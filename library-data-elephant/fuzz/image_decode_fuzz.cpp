// libFuzzer target of the size-limited decoder, the one that reads pictures from the network.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "crossed_shared_elephant/crossed_system_vision/buffered_image.hpp"

using crossed_shared_elephant::crossed_system_vision::BufferedImage;
using crossed_shared_elephant::crossed_system_vision::BufferedImageError;

namespace {

constexpr std::uint32_t fuzz_size_limit = 2048;

// A failure must carry a code; a picture must be whole, within the limit, and encode again.
void check(const std::span<const std::uint8_t> content) {
  auto image = BufferedImage::from_img_buffer_size_limited(content, fuzz_size_limit);
  if (!image) {
    if (!BufferedImageError::code_ident_from_error(image.error().to_string())) std::abort();
    return;
  }
  if (image->width() > fuzz_size_limit || image->height() > fuzz_size_limit ||
      image->element_vec().size() != image->width() * image->height() || image->element_vec().empty()) {
    std::abort();
  }
  if (image->element_vec().size() <= 4096) {
    auto png = image->save_to_png_buffer();
    if (!png) std::abort();
    auto again = BufferedImage::from_img_buffer(*png);
    if (!again || *again != *image) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  check(std::span<const std::uint8_t>(data, size));
  return 0;
}
