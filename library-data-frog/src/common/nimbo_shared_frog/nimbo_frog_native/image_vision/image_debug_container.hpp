#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "crossed_shared_elephant/crossed_system_vision/buffered_image.hpp"

namespace nimbo_shared_frog::nimbo_frog_native::image_vision {

using crossed_shared_elephant::crossed_system_vision::BufferedImage;
using crossed_shared_zoviviroz::crossed_error_system::CrateResult;
using crossed_shared_zoviviroz::crossed_error_system::CrateVoid;

// Pixels of width × height 4-byte pixels, read as RGBA or as BGRA bytes.
CrateResult<BufferedImage> slice_to_native_img(const std::uint8_t* pixels, std::size_t length, std::size_t width,
                                               std::size_t height, bool is_rgba);

// The name's saving gate, made open on its first lookup; never removed.
std::shared_ptr<std::atomic<bool>> png_debug_flag_saving_available(const std::string& name);

// Saves the image as "<name>-<elapsed µs>.png" in the debug image cache, unless a save of the same
// name is still in progress (then the image is dropped, which is no error). The file is written
// by a task; the name's gate reopens a second after that write, however it went.
CrateVoid save_cache_png_limiting(BufferedImage image, const std::string& name);

// Frames gathered to be merged into one picture. Copies share the images; image indexes come
// from one counter of the process.
class ImageDebugContainer {
 public:
  ImageDebugContainer();

  CrateVoid add_image(BufferedImage image);
  // Takes every image out, packs them into one sheet and saves it as "image-merged".
  CrateVoid save_image();

 private:
  struct Images {
    std::mutex lock;
    std::map<std::uint64_t, BufferedImage> by_index;
  };
  std::shared_ptr<Images> m_images;
};

}  // namespace nimbo_shared_frog::nimbo_frog_native::image_vision
