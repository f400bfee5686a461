#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "pp/image_data.hpp"

namespace photo_e {

class ExampleInstance;

// An instance's frame state: its reader, the view's size, where the image goes, the last
// rotation and the blank frame painted while no frame can be read.
class PhotoImgInstance {
 public:
  static constexpr std::size_t blank_width = 256;
  static constexpr std::size_t blank_height = 256;

  explicit PhotoImgInstance(ExampleInstance* owner);
  PhotoImgInstance(const PhotoImgInstance&) = delete;
  PhotoImgInstance& operator=(const PhotoImgInstance&) = delete;
  // Releases the reader.
  ~PhotoImgInstance();

  // Replaces the reader (the previous one is released); null for none.
  void set_reader(void* reader);
  // Hands the newest frame to read_data_closure, or the blank frame when none can be read: 0.
  std::int32_t read_data_from_memory_or_empty();

  ExampleInstance* owner;
  void* reader_handle = nullptr;
  std::uint64_t view_width = 1;
  std::uint64_t view_height = 1;
  bool view_changed = false;
  std::int32_t origin_x = 0;
  std::int32_t origin_y = 0;
  pp::ImageData image;
  std::uint64_t rotation = 1;
  std::vector<std::uint8_t> blank_pixels = std::vector<std::uint8_t>(blank_width * blank_height * 4, 0);
};

// The reader's frame callback; context is the ExampleInstance: 0.
std::int32_t read_data_closure(void* context, const std::uint8_t* pixels, std::size_t width, std::size_t height,
                               std::size_t rotation);

}  // namespace photo_e
