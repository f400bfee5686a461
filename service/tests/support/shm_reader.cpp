/*
 * Reads one frame through the exported C functions of the shared-memory library: the channel
 * description goes in as hexadecimal text, and a callback copies the pixels into a ReadFrame that
 * the caller owns.
 */
#include "support/shm_reader.hpp"

#include <fmt/format.h>

#include "nimbo_shared_frog/nimbo_frog_native/export_closure/shared_export_memory.hpp"

namespace service_test {

namespace {
std::int32_t keep_frame(void* context, const std::uint8_t* pixels, std::size_t width, std::size_t height, std::size_t) {
  auto& frame = *static_cast<ReadFrame*>(context);
  frame.width = width;
  frame.height = height;
  // Copies four bytes per pixel, so an 8 x 6 frame gives 192 bytes.
  frame.pixels.assign(pixels, pixels + width * height * 4);
  return 0;
}
}  // namespace

std::optional<ReadFrame> read_newest_frame(
    const business::shared_memory_proto::shared_memory_ident::RenderReaderNecessaryInfo& info) {
  std::string text;
  for (const unsigned char byte : info.SerializeAsString()) text += fmt::format("{:02X}", byte);
  void* reader = shared_memory_export_60_alloc_memory_channel_reader(reinterpret_cast<const std::uint8_t*>(text.data()),
                                                                     text.size());
  if (reader == nullptr) return std::nullopt;
  ReadFrame frame;
  const std::int32_t code = shared_memory_export_61_memory_channel_reader_read_data(reader, &frame, keep_frame);
  // The release comes before the code is checked, so a failed read frees the reader too.
  shared_memory_export_62_release_memory_channel_reader(reader);
  if (code != 0) return std::nullopt;
  return frame;
}

}  // namespace service_test
