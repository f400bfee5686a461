/*
 * Owns the channel reader and routes what it yields into ExampleInstance::take_frame through
 * read_data_closure. A failed read is replaced by the blank frame, so the caller gets 0 either
 * way.
 */
#include "vezudu-source/photo_img_instance.hpp"

#include "nimbo_shared_frog/nimbo_frog_native/export_closure/shared_export_memory.hpp"
#include "vezudu-source/example_instance.hpp"

namespace photo_e {

PhotoImgInstance::PhotoImgInstance(ExampleInstance* owner) : owner(owner) {}

PhotoImgInstance::~PhotoImgInstance() { set_reader(nullptr); }

void PhotoImgInstance::set_reader(void* reader) {
  // The old handle is released before the new one is stored, so the handle already held must not
  // be passed in again.
  if (reader_handle != nullptr) (void)shared_memory_export_62_release_memory_channel_reader(reader_handle);
  reader_handle = reader;
}

std::int32_t PhotoImgInstance::read_data_from_memory_or_empty() {
  // Without a reader every turn paints the blank; the export would log each refused read.
  const std::int32_t read = reader_handle != nullptr
                                ? shared_memory_export_61_memory_channel_reader_read_data(reader_handle, owner, read_data_closure)
                                : -1;
  // Passing the stored rotation back keeps report_rotation silent, so the page sees no rotation
  // change when frames stop.
  if (read != 0) (void)read_data_closure(owner, blank_pixels.data(), blank_width, blank_height, rotation);
  return 0;
}

std::int32_t read_data_closure(void* context, const std::uint8_t* pixels, std::size_t width, std::size_t height,
                               std::size_t rotation) {
  static_cast<ExampleInstance*>(context)->take_frame(pixels, width, height, rotation);
  return 0;
}

}  // namespace photo_e
