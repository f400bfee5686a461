/*
 * Carries video frames through a shared-memory ring in which each slot holds a frame header
 * followed by its pixels. A frame header first yields a record with the sizes of the ring. The
 * writer creates the region from that record and fills in its descriptor, and a reader opens the
 * region from the finished record. Sizes are computed with overflow checks, and an absent value
 * means the size does not fit in 64 bits. Both directions compare a frame's needs with the slot
 * size before touching pixels, since frame dimensions may change while the slots stay as they were
 * created.
 */
#include "nimbo_shared_frog/nimbo_frog_native/shared_memory/processor_video.hpp"

#include <algorithm>
#include <cstring>

#include <fmt/format.h>

#include "nimbo_shared_frog/nimbo_frog_native/export_closure/native_log.hpp"

namespace nimbo_shared_frog::nimbo_frog_native::shared_memory {
namespace {

using crossed_shared_zoviviroz::crossed_error_system::located_error;

constexpr std::uint64_t video_meta_u8_count = VideoDataMeta::memory_size_u8_count_bus_fixed;

// Takes an explicit length, so the bytes need no terminator, and the debug format quotes them and
// escapes unprintable ones to keep a log line readable.
std::string quoted_bytes(const std::uint8_t* bytes, std::size_t size) {
  return fmt::format("{:?}", std::string_view(reinterpret_cast<const char*>(bytes), size));
}

// The checks a record from another process must pass before its region is opened.
CrateResult<std::uint64_t> checked_reader_slot_size(const VideoMemoryNecessaryInfoExtra& extra) {
  const auto slot_size = extra.slot_size();
  // The slot count and header size must equal this side's constants, because create_reader opens
  // the ring with that count and read_memory_video_data looks for pixels at that fixed offset. An
  // absent slot size means the record's frame size overflowed.
  if (extra.max_paralleled_cached_size != video_slot_count || extra.meta_u8_count != video_meta_u8_count ||
      !slot_size) {
    return located_error(fmt::format("video record error: {}", extra.debug_text()));
  }
  return *slot_size;
}

}  // namespace

// Multiplies in two checked steps: 1920 × 1080 gives 2073600, and 4 bytes per pixel make 8294400.
// A zero dimension gives 0, which is a valid size and differs from the absent value.
std::optional<std::uint64_t> VideoDataMeta::frame_size_u8_count() const {
  std::uint64_t area = 0;
  std::uint64_t bytes = 0;
  if (__builtin_mul_overflow(std::uint64_t{width}, std::uint64_t{height}, &area) ||
      __builtin_mul_overflow(area, std::uint64_t{pixel_u8_count}, &bytes)) {
    return std::nullopt;
  }
  return bytes;
}

std::optional<std::uint64_t> VideoDataMeta::slot_size_u8_count() const {
  const auto bytes = frame_size_u8_count();
  if (!bytes) return std::nullopt;
  // Multiplying by 1 turns the helper into a checked addition of the header size. The sum is then
  // rounded up to a multiple of 8, so 1001 would become 1008; the rounding can overflow as well.
  const auto inner = checked_mul_add(*bytes, 1, video_meta_u8_count);
  return inner ? checked_round_up_8(*inner) : std::nullopt;
}

std::string VideoDataMeta::debug_text() const {
  return fmt::format("VideoDataMeta {{ width: {}, height: {}, pixel_u8_count: {}, rotation: {} }}", width, height,
                     pixel_u8_count, rotation);
}

std::string VideoMemoryIdentKey::debug_text() const {
  const auto& tencent = tencent_memory_info;
  // The stored id length is cut to the array's capacity before the bytes are read, as a record
  // from another process may claim more. The length itself is printed uncut, so a bad value shows
  // in the log.
  return fmt::format(
      "VideoMemoryIdentKey {{ zizud_memory_info: VideoMemoryIdentKeyZizud {{ zizud_device_memory_type: {}, "
      "zizud_remote_uid: {} }}, tencent_memory_info: VideoMemoryIdentKeyTencent {{ tencent_device_memory_type: {}, "
      "tencent_remote_user_id: {}, tencent_remote_user_size: {}, tencent_instance_index: {} }} }}",
      zizud_memory_info.zizud_device_memory_type, zizud_memory_info.zizud_remote_uid,
      tencent.tencent_device_memory_type,
      quoted_bytes(tencent.tencent_remote_user_id.data(),
                   std::min<std::size_t>(tencent.tencent_remote_user_size, tencent_remote_user_capacity)),
      tencent.tencent_remote_user_size, tencent.tencent_instance_index);
}

VideoMemoryNecessaryInfoExtra VideoMemoryNecessaryInfoExtra::from_frame_size_info(const VideoDataMeta& header) {
  // An overflowing frame size becomes UINT64_MAX, which cannot be rounded up to a multiple of 8 in
  // 64 bits. slot_size() then returns no value, and create_writer refuses the record.
  return VideoMemoryNecessaryInfoExtra{.max_frame_u8_count = header.frame_size_u8_count().value_or(UINT64_MAX),
                                       .meta_u8_count = video_meta_u8_count,
                                       .max_paralleled_cached_size = video_slot_count};
}

std::optional<std::uint64_t> VideoMemoryNecessaryInfoExtra::size_u8_count_each_part_inner() const {
  return checked_mul_add(max_frame_u8_count, 1, meta_u8_count);
}

std::optional<std::uint64_t> VideoMemoryNecessaryInfoExtra::slot_size() const {
  const auto inner = size_u8_count_each_part_inner();
  return inner ? checked_round_up_8(*inner) : std::nullopt;
}

std::string VideoMemoryNecessaryInfoExtra::debug_text() const {
  return fmt::format(
      "VideoMemoryNecessaryInfoExtra {{ max_frame_u8_count: {}, meta_u8_count: {}, max_paralleled_cached_size: {} }}",
      max_frame_u8_count, meta_u8_count, max_paralleled_cached_size);
}

VideoMemoryNecessaryInfo VideoMemoryNecessaryInfo::from_video_info(const VideoDataMeta& header,
                                                                   const VideoMemoryIdentKey& key) {
  VideoMemoryNecessaryInfo record{};
  record.memory_ident = key;
  // A placeholder until create_writer knows the mapping size; the record cannot be used to open a
  // region before that.
  record.shared_necessary_info = SharedMemoryNecessaryInfo::from_mapping_size(0);
  record.video_extra_info = VideoMemoryNecessaryInfoExtra::from_frame_size_info(header);
  return record;
}

std::string VideoMemoryNecessaryInfo::debug_text() const {
  return fmt::format("VideoMemoryNecessaryInfo {{ memory_ident: {}, shared_necessary_info: {}, video_extra_info: {} }}",
                     memory_ident.debug_text(), shared_necessary_info.debug_text(), video_extra_info.debug_text());
}

CrateResult<VideoDataMeta> checked_slot_header(const std::uint8_t* slot, std::uint64_t slot_size,
                                               bool four_bytes_per_pixel) {
  VideoDataMeta header;
  // The header is copied first and the copy is checked, so callers work with the very values that
  // passed.
  std::memcpy(&header, slot, sizeof header);
  const auto need = header.slot_size_u8_count();
  // A smaller frame than the slot was made for passes, a larger one fails: a slot sized for 640 ×
  // 480 × 4 = 1228800 pixel bytes refuses 1280 × 720 × 4 = 3686400. Once this passes,
  // frame_size_u8_count() on the returned header always has a value, which both read methods rely
  // on.
  if (!need || *need > slot_size || (four_bytes_per_pixel && header.pixel_u8_count != 4)) {
    return located_error(
        fmt::format("frame header out of slot: {}, current each size: {}", header.debug_text(), slot_size));
  }
  return header;
}

VideoSharedDataWriter::VideoSharedDataWriter(GenericSharedDataInner ring, const VideoMemoryNecessaryInfo& info)
    : m_ring(std::move(ring)), m_info(info) {}

VideoSharedDataWriter::VideoSharedDataWriter(VideoSharedDataWriter&& other) noexcept
    : m_ring(std::move(other.m_ring)), m_info(other.m_info) {
  // Moving from an optional leaves it engaged, so without this reset the moved-from writer would
  // also log a drop when destroyed.
  other.m_ring.reset();
}

VideoSharedDataWriter::~VideoSharedDataWriter() {
  if (!m_ring) return;
  NATIVE_LOG_INFO("VideoSharedDataWriter dropping, {}", m_info.shared_necessary_info.linking_file_path_debug());
}

// Changes the caller's record: its descriptor is replaced before the region is created, so after
// success the record can be handed to a reader. A failure in a later step leaves the new
// descriptor in place.
CrateResult<VideoSharedDataWriter> VideoSharedDataWriter::create_writer(VideoMemoryNecessaryInfo& record) {
  const auto slot_size = record.video_extra_info.slot_size();
  const std::uint64_t count = record.video_extra_info.size_max_paralleled_cache();
  // A missing slot size and an overflowing total both end as no value, so the single check below
  // also covers the later use of *slot_size.
  const auto mapping_size = slot_size ? checked_mul_add(count, *slot_size, GenericSharedDataInner::meta_u8_count())
                                      : std::nullopt;
  if (!mapping_size) return located_error(fmt::format("video record error: {}", record.video_extra_info.debug_text()));
  record.shared_necessary_info = SharedMemoryNecessaryInfo::from_mapping_size(*mapping_size);
  auto ring = GenericSharedDataInner::from_necessary_info(true, count, *slot_size, record.shared_necessary_info);
  if (!ring) return std::unexpected(std::move(ring.error()));
  // From here the writer owns the ring, so a failed path lookup destroys it and logs a drop.
  VideoSharedDataWriter writer(std::move(*ring), record);
  auto path = record.shared_necessary_info.linking_file_path();
  if (!path) return std::unexpected(std::move(path.error()));
  NATIVE_LOG_INFO("create video writer success: 0x{:X}, {}",
                  reinterpret_cast<std::uintptr_t>(writer.m_ring->map_data().get_data_ptr()), *path);
  return writer;
}

CrateVoid VideoSharedDataWriter::write_memory_data(const std::uint8_t* pixels, const VideoDataMeta& header) {
  const auto bytes = header.frame_size_u8_count();
  const auto need = header.slot_size_u8_count();
  // Tested before a slot is claimed, so a refused frame leaves the ring untouched. A present
  // `need` also implies a present `bytes`, which the copy below dereferences.
  if (!need || *need > m_ring->slot_size()) {
    return located_error(fmt::format("not write, {}, target each size: {}, current each size: {}",
                                     header.debug_text(), need ? fmt::to_string(*need) : std::string("overflow"),
                                     m_ring->slot_size()));
  }
  const std::uint64_t pixel_offset = m_info.video_extra_info.meta_u8_count;
  return m_ring->write_slot([&](std::uint8_t* slot) {
    // An empty frame skips the copy, so `pixels` may be null then; otherwise it must point to at
    // least *bytes readable bytes.
    if (*bytes > 0) std::memcpy(slot + pixel_offset, pixels, *bytes);
    std::memcpy(slot, &header, sizeof header);
  });
}

CrateResult<BufferedImage> VideoSharedDataWriter::read_memory_data(bool is_rgba) {
  const std::uint64_t slot_size = m_ring->slot_size();
  const std::uint64_t pixel_offset = m_info.video_extra_info.meta_u8_count;
  return m_ring->read_slot<BufferedImage>(
      [&](const std::uint8_t* slot) -> CrateResult<BufferedImage> {
        // Passing true demands 4 bytes per pixel, as both image formats below use four 8-bit
        // channels. An error returned here still passes through read_slot, which releases the
        // hold.
        auto header = checked_slot_header(slot, slot_size, true);
        if (!header) return std::unexpected(std::move(header.error()));
        const std::uint8_t* pixels = slot + pixel_offset;
        const std::span<const std::uint8_t> bytes(pixels, header->frame_size_u8_count().value_or(0));
        return is_rgba ? BufferedImage::from_rgba8_raw_buffer(bytes, header->width, header->height)
                       : BufferedImage::from_bgra8_raw_buffer(bytes, header->width, header->height);
      },
      "Result<BufferedImage, CrateError>");
}

VideoSharedDataReader::VideoSharedDataReader(GenericSharedDataInner ring, const VideoMemoryNecessaryInfo& info)
    : m_ring(std::move(ring)), m_info(info) {}

VideoSharedDataReader::VideoSharedDataReader(VideoSharedDataReader&& other) noexcept
    : m_ring(std::move(other.m_ring)), m_info(other.m_info) {
  // As in the writer, this leaves one object to log the drop.
  other.m_ring.reset();
}

VideoSharedDataReader::~VideoSharedDataReader() {
  if (!m_ring) return;
  NATIVE_LOG_INFO("VideoSharedDataReader dropping, {}", m_info.shared_necessary_info.linking_file_path_debug());
}

CrateResult<VideoSharedDataReader> VideoSharedDataReader::create_reader(const VideoMemoryNecessaryInfo& record) {
  // The record may come from another process, so its sizes are checked before they are used to
  // open the region. The ring then compares them with the descriptor's size.
  auto slot_size = checked_reader_slot_size(record.video_extra_info);
  if (!slot_size) return std::unexpected(std::move(slot_size.error()));
  auto ring = GenericSharedDataInner::from_necessary_info(false, video_slot_count, *slot_size,
                                                          record.shared_necessary_info);
  if (!ring) return std::unexpected(std::move(ring.error()));
  VideoSharedDataReader reader(std::move(*ring), record);
  auto path = record.shared_necessary_info.linking_file_path();
  if (!path) return std::unexpected(std::move(path.error()));
  NATIVE_LOG_INFO("create video reader success: 0x{:X}, {}",
                  reinterpret_cast<std::uintptr_t>(reader.m_ring->map_data().get_data_ptr()), *path);
  return reader;
}

CrateResult<VideoDataWithMeta> VideoSharedDataReader::read_memory_video_data() {
  const std::uint64_t slot_size = m_ring->slot_size();
  return m_ring->read_slot<VideoDataWithMeta>(
      [&](const std::uint8_t* slot) -> CrateResult<VideoDataWithMeta> {
        // Passing false accepts any pixel size whose frame fits the slot; the caller gets the
        // header with the bytes and must interpret them by it.
        auto header = checked_slot_header(slot, slot_size, false);
        if (!header) return std::unexpected(std::move(header.error()));
        const std::uint8_t* pixels = slot + video_meta_u8_count;
        // The vector takes its own copy while the hold keeps writers out of the slot, so the
        // result stays valid after the slot is reused.
        return VideoDataWithMeta::from_member(
            std::vector<std::uint8_t>(pixels, pixels + *header->frame_size_u8_count()), *header);
      },
      "VideoDataWithMeta");
}

}  // namespace nimbo_shared_frog::nimbo_frog_native::shared_memory
