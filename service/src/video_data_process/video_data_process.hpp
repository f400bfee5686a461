#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>

// The frame callbacks of the live plugins.

// Passes the frame through the U face and the face-effect plugins (in this order). When neither
// processed it (an entry that could not be reached counts as not processed), src is copied to
// dst. With LiveServiceCaptureProcessedImage each frame also goes to the debug picture saver.
// Null pixels are not touched. Always 0.
std::int32_t center_process_video_buffer(const void* ident, const std::uint8_t* src, std::uint8_t* dst, std::size_t width,
                                         std::size_t height);

// Writes the frame into its stream's shared-memory channel (when the launch parameter uses
// shared memory), cropped on the screen streams with LiveServiceScreenOneDynamicSize: 0; -10
// without an ident, -11 without a format, -140 for an ident that encodes to nothing. A failed
// write is reported through the rate-limited logger and still gives 0.
std::int32_t center_write_video_to_memory(void* memory_manager, const void* ident, std::uint8_t* data, std::size_t width,
                                          std::size_t height, std::int32_t rotation, const void* format);

// The rows cut at the top and at the bottom of cropped frames: one oscillator for every screen
// stream of the process, moving by one per frame between 0 and height / 3. Safe across threads.
class CropOscillator {
 public:
  // Steps the oscillator for a frame of `height` rows and gives the rows to cut on each side.
  std::size_t step(std::size_t height);

 private:
  std::mutex m_lock;
  std::int64_t m_offset_height = 256;
  bool m_shrinking = false;
};
