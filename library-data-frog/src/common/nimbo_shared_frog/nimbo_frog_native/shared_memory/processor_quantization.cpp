/*
 * Moves fixed-size records between a service and a reader process over two shared-memory rings,
 * one for publications and one for reports. The service side creates both rings, and their records
 * are packed into the bytes of a protobuf message. The reader side unpacks that message and opens
 * the same regions. After that, a write copies one whole record into a claimed slot, and a read
 * copies the newest one out under a hold. Failures travel back as error results from every step
 * that can fail.
 */
#include "nimbo_shared_frog/nimbo_frog_native/shared_memory/processor_quantization.hpp"

#include <cstring>

#include <fmt/format.h>

namespace nimbo_shared_frog::nimbo_frog_native::shared_memory {
namespace {

using crossed_shared_zoviviroz::crossed_error_system::located_error;

// Returns a copy, not a reference, because read_slot gives up its hold as soon as the callback
// returns and a writer may then refill the slot. The slot must have at least sizeof(Record) bytes,
// which the two slot sizes, 3144 and 3152, match exactly.
template <typename Record>
Record record_from_slot(const std::uint8_t* slot) {
  Record record;
  std::memcpy(&record, slot, sizeof record);
  return record;
}

}  // namespace

CrateResult<QuantizationMemoryNecessaryInfo> QuantizationMemoryNecessaryInfo::from_struct_define(
    const ProtoSharedMemoryIdent& ident) {
  auto key = VideoMemoryIdentKey::from_proto(ident);
  if (!key) return std::unexpected(std::move(key.error()));
  // The empty braces zero `reserved` too, so the record's bytes, which later cross to the other
  // process, hold no stray value there.
  QuantizationMemoryNecessaryInfo info{};
  info.memory_ident = *key;
  info.shared_necessary_info = SharedMemoryNecessaryInfo::from_mapping_size(0);
  return info;
}

std::string QuantizationMemoryNecessaryInfo::debug_text() const {
  return fmt::format("QuantizationMemoryNecessaryInfo {{ memory_ident: {}, shared_necessary_info: {} }}",
                     memory_ident.debug_text(), shared_necessary_info.debug_text());
}

CurrentRenderReadingReaderInfoWithTime CurrentRenderReadingReaderInfoWithTime::from_current_render_reading_reader_info(
    const VideoMemoryNecessaryInfo& record) {
  return CurrentRenderReadingReaderInfoWithTime{record, unix_seconds_now()};
}

std::string CurrentRenderReadingReaderInfoWithTime::debug_text() const {
  return fmt::format("CurrentRenderReadingReaderInfoWithTime {{ reader_info: {}, time_stamp_sec: {} }}",
                     reader_info.debug_text(), time_stamp_sec);
}

CrateResult<QuantizationSharedRing> QuantizationSharedRing::create_ring(const ProtoSharedMemoryIdent& ident,
                                                                        std::uint64_t slot_size) {
  auto info = QuantizationMemoryNecessaryInfo::from_struct_define(ident);
  if (!info) return std::unexpected(std::move(info.error()));
  // The descriptor must be replaced before the ring is made, since the placeholder's size of 0
  // would not agree with 32 slots. The same descriptor is then kept in the handle, so
  // necessary_info() describes the region that was really created.
  info->shared_necessary_info = SharedMemoryNecessaryInfo::from_paralleled(control_slot_count, slot_size);
  auto ring = GenericSharedDataInner::from_necessary_info(true, control_slot_count, slot_size,
                                                          info->shared_necessary_info);
  if (!ring) return std::unexpected(std::move(ring.error()));
  return QuantizationSharedRing(std::move(*ring), *info);
}

CrateResult<QuantizationSharedRing> QuantizationSharedRing::open_ring(const QuantizationMemoryNecessaryInfo& info,
                                                                      std::uint64_t slot_size) {
  // Count and slot size come from this side's constants, not from the record, so a record for the
  // other kind of ring is refused. A publication ring takes 32 × 3144 + 640 = 101248 bytes, a
  // report ring 32 × 3152 + 640 = 101504.
  auto ring = GenericSharedDataInner::from_necessary_info(false, control_slot_count, slot_size,
                                                          info.shared_necessary_info);
  if (!ring) return std::unexpected(std::move(ring.error()));
  return QuantizationSharedRing(std::move(*ring), info);
}

CrateResult<QuantizationSharedZizudWriter> QuantizationSharedZizudWriter::create_zizud_writer_to_render_necessary(
    const ProtoSharedMemoryIdent& ident) {
  auto ring = create_ring(ident, publication_slot_size);
  if (!ring) return std::unexpected(std::move(ring.error()));
  return QuantizationSharedZizudWriter(std::move(*ring));
}

CrateVoid QuantizationSharedZizudWriter::write_zizud_writer_video_necessary_info(const VideoMemoryNecessaryInfo& record) {
  // The record fills its 3144-byte slot exactly, and readers can find it only once write_slot has
  // published the slot after this copy.
  return ring().write_slot([&](std::uint8_t* slot) { std::memcpy(slot, &record, sizeof record); });
}

CrateResult<QuantizationSharedZizudReader> QuantizationSharedZizudReader::create_zizud_reader_from_render_necessary(
    const ProtoSharedMemoryIdent& ident) {
  auto ring = create_ring(ident, report_slot_size);
  if (!ring) return std::unexpected(std::move(ring.error()));
  return QuantizationSharedZizudReader(std::move(*ring));
}

CrateResult<CurrentRenderReadingReaderInfoWithTime>
QuantizationSharedZizudReader::read_render_reader_video_necessary_info_with_time() {
  return ring().read_slot<CurrentRenderReadingReaderInfoWithTime>(
      [](const std::uint8_t* slot) -> CrateResult<CurrentRenderReadingReaderInfoWithTime> {
        return record_from_slot<CurrentRenderReadingReaderInfoWithTime>(slot);
      },
      "CurrentRenderReadingReaderInfoWithTime");
}

CrateResult<QuantizationSharedRenderReader> QuantizationSharedRenderReader::create_render_reader_from_zizud_necessary(
    const QuantizationMemoryNecessaryInfo& info) {
  auto ring = open_ring(info, publication_slot_size);
  if (!ring) return std::unexpected(std::move(ring.error()));
  return QuantizationSharedRenderReader(std::move(*ring));
}

CrateResult<VideoMemoryNecessaryInfo> QuantizationSharedRenderReader::read_zizud_writer_video_necessary_info() {
  return ring().read_slot<VideoMemoryNecessaryInfo>(
      [](const std::uint8_t* slot) -> CrateResult<VideoMemoryNecessaryInfo> {
        return record_from_slot<VideoMemoryNecessaryInfo>(slot);
      },
      "VideoMemoryNecessaryInfo");
}

CrateResult<QuantizationSharedRenderWriter> QuantizationSharedRenderWriter::create_render_writer_to_zizud_necessary(
    const QuantizationMemoryNecessaryInfo& info) {
  auto ring = open_ring(info, report_slot_size);
  if (!ring) return std::unexpected(std::move(ring.error()));
  return QuantizationSharedRenderWriter(std::move(*ring));
}

CrateVoid QuantizationSharedRenderWriter::write_render_reader_video_necessary_info_with_time(
    const VideoMemoryNecessaryInfo& record) {
  // Built before a slot is claimed, so the claim lasts only for the copy, and the stamp tells when
  // the report was made, not when it was published.
  const auto report = CurrentRenderReadingReaderInfoWithTime::from_current_render_reading_reader_info(record);
  return ring().write_slot([&](std::uint8_t* slot) { std::memcpy(slot, &report, sizeof report); });
}

RenderReaderNecessaryInfo VideoIdentChannelInfo::to_channel_info(ProtoSharedMemoryIdent ident) const {
  RenderReaderNecessaryInfo info;
  // The bytes are the struct's memory as it stands: publication at offset 0, report at 3128. Both
  // sides must therefore share layout and byte order.
  const auto bytes = as_vec_ptr();
  info.set_channel_info(bytes.data(), bytes.size());
  *info.mutable_memory_ident() = std::move(ident);
  return info;
}

CrateResult<VideoIdentChannelInfo> VideoIdentChannelInfo::from_channel_info(const RenderReaderNecessaryInfo& info) {
  const std::string& bytes = info.channel_info();
  // Only a short value fails: 6255 bytes are refused, while 6300 are accepted and the last 44
  // ignored.
  if (bytes.size() < channel_info_size) {
    return located_error(fmt::format("channel info size error: {} < {}", bytes.size(), channel_info_size));
  }
  VideoIdentChannelInfo channel;
  // Copied into a local because a string's bytes need not be aligned for the struct.
  std::memcpy(&channel, bytes.data(), channel_info_size);
  return channel;
}

}  // namespace nimbo_shared_frog::nimbo_frog_native::shared_memory
