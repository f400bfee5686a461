#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "crossed_shared_elephant/crossed_system_vision/buffered_image.hpp"
#include "nimbo_shared_frog/nimbo_frog_native/shared_memory/processor_generic.hpp"

namespace business::shared_memory_proto::shared_memory_ident {
class ProtoSharedMemoryIdent;
}

namespace nimbo_shared_frog::nimbo_frog_native::shared_memory {

using crossed_shared_elephant::crossed_system_vision::BufferedImage;

// The 16-byte header in front of every frame in a slot.
struct VideoDataMeta {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t pixel_u8_count = 4;
  std::uint32_t rotation = 0;

  static constexpr std::uint64_t memory_size_u8_count_bus_fixed = 16;

  static VideoDataMeta from_video_meta_info(std::uint32_t width, std::uint32_t height, std::uint32_t pixel_u8_count,
                                            std::uint32_t rotation) {
    return VideoDataMeta{width, height, pixel_u8_count, rotation};
  }
  // width × height × bytes per pixel, or none when that does not fit 64 bits.
  [[nodiscard]] std::optional<std::uint64_t> frame_size_u8_count() const;
  // The slot size a region needs for this frame: 16 + the frame, rounded up to 8.
  [[nodiscard]] std::optional<std::uint64_t> slot_size_u8_count() const;
  [[nodiscard]] std::string debug_text() const;
};
static_assert(sizeof(VideoDataMeta) == 16 && std::is_trivially_copyable_v<VideoDataMeta>);

inline constexpr std::size_t tencent_remote_user_capacity = 1024;

struct VideoMemoryIdentKeyZizud {
  std::int32_t zizud_device_memory_type = -1;
  std::uint32_t zizud_remote_uid = 0;
};

struct VideoMemoryIdentKeyTencent {
  std::int32_t tencent_device_memory_type = -1;
  std::array<std::uint8_t, tencent_remote_user_capacity> tencent_remote_user_id{};
  std::uint32_t tencent_remote_user_size = 0;
  std::uint32_t tencent_instance_index = 0;
};

// The fixed-size name of a stream inside the records; never compared.
struct VideoMemoryIdentKey {
  VideoMemoryIdentKeyZizud zizud_memory_info;
  VideoMemoryIdentKeyTencent tencent_memory_info;

  // The key of a stream's ident (built with the message conversions of the both-sides code).
  static CrateResult<VideoMemoryIdentKey> from_proto(
      const business::shared_memory_proto::shared_memory_ident::ProtoSharedMemoryIdent& ident);
  [[nodiscard]] std::string debug_text() const;
};
static_assert(sizeof(VideoMemoryIdentKey) == 1044 && std::is_trivially_copyable_v<VideoMemoryIdentKey>);

// The frame geometry of one video region.
struct VideoMemoryNecessaryInfoExtra {
  std::uint64_t max_frame_u8_count = 0;
  std::uint32_t meta_u8_count = 16;
  std::uint32_t max_paralleled_cached_size = 4;

  static VideoMemoryNecessaryInfoExtra from_frame_size_info(const VideoDataMeta& header);
  [[nodiscard]] std::uint64_t size_max_paralleled_cache() const { return max_paralleled_cached_size; }
  // The bytes one slot needs before rounding, or none when that overflows.
  [[nodiscard]] std::optional<std::uint64_t> size_u8_count_each_part_inner() const;
  // The slot size S: the above rounded up to 8.
  [[nodiscard]] std::optional<std::uint64_t> slot_size() const;
  [[nodiscard]] std::string debug_text() const;
};
static_assert(sizeof(VideoMemoryNecessaryInfoExtra) == 16);

inline constexpr std::uint32_t video_slot_count = 4;

// The 3144-byte description of one video region, as published to readers.
struct VideoMemoryNecessaryInfo {
  VideoMemoryIdentKey memory_ident;
  std::uint32_t reserved;
  SharedMemoryNecessaryInfo shared_necessary_info;
  VideoMemoryNecessaryInfoExtra video_extra_info;

  // A record for frames of the header's size, under a new placeholder name.
  static VideoMemoryNecessaryInfo from_video_info(const VideoDataMeta& header, const VideoMemoryIdentKey& key);
  [[nodiscard]] SharedMemoryNecessaryInfo& mut_shared_memory_necessary_info() { return shared_necessary_info; }
  [[nodiscard]] std::string debug_text() const;
};
static_assert(sizeof(VideoMemoryNecessaryInfo) == 3144);
static_assert(offsetof(VideoMemoryNecessaryInfo, shared_necessary_info) == 1048);
static_assert(offsetof(VideoMemoryNecessaryInfo, video_extra_info) == 3128);
static_assert(std::is_trivially_copyable_v<VideoMemoryNecessaryInfo>);

// A copied frame.
struct VideoDataWithMeta {
  std::vector<std::uint8_t> data;
  VideoDataMeta meta;

  static VideoDataWithMeta from_member(std::vector<std::uint8_t> data, const VideoDataMeta& meta) {
    return VideoDataWithMeta{std::move(data), meta};
  }
};

// The header of a slot, refused unless its frame lies within the slot (and, for readers that
// take 4 bytes a pixel, unless it has 4 bytes a pixel).
CrateResult<VideoDataMeta> checked_slot_header(const std::uint8_t* slot, std::uint64_t slot_size,
                                               bool four_bytes_per_pixel);

// The writing side of one region it created; the region goes with the writer.
class VideoSharedDataWriter {
 public:
  VideoSharedDataWriter(VideoSharedDataWriter&& other) noexcept;
  VideoSharedDataWriter& operator=(VideoSharedDataWriter&&) = delete;
  VideoSharedDataWriter(const VideoSharedDataWriter&) = delete;
  VideoSharedDataWriter& operator=(const VideoSharedDataWriter&) = delete;
  ~VideoSharedDataWriter();

  // Creates a region for four frames of the record's size; the record receives its descriptor.
  static CrateResult<VideoSharedDataWriter> create_writer(VideoMemoryNecessaryInfo& record);
  // Writes one frame of width × height × bytes per pixel bytes into the next free slot.
  CrateVoid write_memory_data(const std::uint8_t* pixels, const VideoDataMeta& header);
  // The last written frame as an image, its bytes read as RGBA or as BGRA.
  CrateResult<BufferedImage> read_memory_data(bool is_rgba);

  [[nodiscard]] const VideoMemoryNecessaryInfo& necessary_info() const noexcept { return m_info; }

 private:
  VideoSharedDataWriter(GenericSharedDataInner ring, const VideoMemoryNecessaryInfo& info);
  std::optional<GenericSharedDataInner> m_ring;
  VideoMemoryNecessaryInfo m_info;
};

// The reading side of a region another process created.
class VideoSharedDataReader {
 public:
  VideoSharedDataReader(VideoSharedDataReader&& other) noexcept;
  VideoSharedDataReader& operator=(VideoSharedDataReader&&) = delete;
  VideoSharedDataReader(const VideoSharedDataReader&) = delete;
  VideoSharedDataReader& operator=(const VideoSharedDataReader&) = delete;
  ~VideoSharedDataReader();

  // Opens the region of a record that came from elsewhere; the record is checked first.
  static CrateResult<VideoSharedDataReader> create_reader(const VideoMemoryNecessaryInfo& record);
  // A copy of the newest complete frame.
  CrateResult<VideoDataWithMeta> read_memory_video_data();

  [[nodiscard]] const VideoMemoryNecessaryInfo& necessary_info() const noexcept { return m_info; }
  [[nodiscard]] GenericSharedDataInner& ring() noexcept { return *m_ring; }

 private:
  VideoSharedDataReader(GenericSharedDataInner ring, const VideoMemoryNecessaryInfo& info);
  std::optional<GenericSharedDataInner> m_ring;
  VideoMemoryNecessaryInfo m_info;
};

}  // namespace nimbo_shared_frog::nimbo_frog_native::shared_memory
