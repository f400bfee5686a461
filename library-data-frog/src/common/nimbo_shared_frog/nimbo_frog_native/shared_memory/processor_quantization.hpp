#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <type_traits>

#include "nimbo_shared_frog/nimbo_frog_native/shared_memory/processor_video.hpp"
#include "proto_google_nimbo/business/shared_memory_proto/shared_memory_ident.pb.h"

namespace nimbo_shared_frog::nimbo_frog_native::shared_memory {

using business::shared_memory_proto::shared_memory_ident::ProtoSharedMemoryIdent;
using business::shared_memory_proto::shared_memory_ident::RenderReaderNecessaryInfo;

inline constexpr std::uint64_t control_slot_count = 32;
inline constexpr std::uint64_t publication_slot_size = 3144;
inline constexpr std::uint64_t report_slot_size = 3152;

// The 3128-byte description of one control region.
struct QuantizationMemoryNecessaryInfo {
  VideoMemoryIdentKey memory_ident;
  std::uint32_t reserved;
  SharedMemoryNecessaryInfo shared_necessary_info;

  // The stream's key and a placeholder descriptor that the create operation replaces.
  static CrateResult<QuantizationMemoryNecessaryInfo> from_struct_define(const ProtoSharedMemoryIdent& ident);
  [[nodiscard]] static constexpr std::uint64_t size_max_paralleled_cache() { return control_slot_count; }
  [[nodiscard]] static constexpr std::uint64_t size_u8_count_each_part_inner() { return publication_slot_size; }
  [[nodiscard]] SharedMemoryNecessaryInfo& mut_shared_memory_necessary_info() { return shared_necessary_info; }
  [[nodiscard]] std::string debug_text() const;
};
static_assert(sizeof(QuantizationMemoryNecessaryInfo) == 3128);
static_assert(offsetof(QuantizationMemoryNecessaryInfo, shared_necessary_info) == 1048);
static_assert(std::is_trivially_copyable_v<QuantizationMemoryNecessaryInfo>);

// A reader's report of the video region it reads, with the time it took it.
struct CurrentRenderReadingReaderInfoWithTime {
  VideoMemoryNecessaryInfo reader_info;
  std::int64_t time_stamp_sec;

  static CurrentRenderReadingReaderInfoWithTime from_current_render_reading_reader_info(
      const VideoMemoryNecessaryInfo& record);
  [[nodiscard]] std::string debug_text() const;
};
static_assert(sizeof(CurrentRenderReadingReaderInfoWithTime) == report_slot_size);
static_assert(offsetof(CurrentRenderReadingReaderInfoWithTime, time_stamp_sec) == publication_slot_size);

// One control ring and the handle's own copy of its record.
class QuantizationSharedRing {
 public:
  [[nodiscard]] const QuantizationMemoryNecessaryInfo& necessary_info() const noexcept { return m_info; }
  [[nodiscard]] GenericSharedDataInner& ring() noexcept { return m_ring; }

 protected:
  QuantizationSharedRing(GenericSharedDataInner ring, const QuantizationMemoryNecessaryInfo& info)
      : m_ring(std::move(ring)), m_info(info) {}
  // Creates a new region of 32 slots of `slot_size` bytes for the stream.
  static CrateResult<QuantizationSharedRing> create_ring(const ProtoSharedMemoryIdent& ident, std::uint64_t slot_size);
  // Opens the region of a record that came from the other side.
  static CrateResult<QuantizationSharedRing> open_ring(const QuantizationMemoryNecessaryInfo& info,
                                                       std::uint64_t slot_size);

 private:
  GenericSharedDataInner m_ring;
  QuantizationMemoryNecessaryInfo m_info;
};

// Service side: publishes the description of each new video region (creator).
class QuantizationSharedZizudWriter : public QuantizationSharedRing {
 public:
  static CrateResult<QuantizationSharedZizudWriter> create_zizud_writer_to_render_necessary(
      const ProtoSharedMemoryIdent& ident);
  CrateVoid write_zizud_writer_video_necessary_info(const VideoMemoryNecessaryInfo& record);

 private:
  explicit QuantizationSharedZizudWriter(QuantizationSharedRing ring) : QuantizationSharedRing(std::move(ring)) {}
};

// Service side: reads the reader's newest report (creator).
class QuantizationSharedZizudReader : public QuantizationSharedRing {
 public:
  static CrateResult<QuantizationSharedZizudReader> create_zizud_reader_from_render_necessary(
      const ProtoSharedMemoryIdent& ident);
  CrateResult<CurrentRenderReadingReaderInfoWithTime> read_render_reader_video_necessary_info_with_time();

 private:
  explicit QuantizationSharedZizudReader(QuantizationSharedRing ring) : QuantizationSharedRing(std::move(ring)) {}
};

// Reader side: reads the newest publication (opener).
class QuantizationSharedRenderReader : public QuantizationSharedRing {
 public:
  static CrateResult<QuantizationSharedRenderReader> create_render_reader_from_zizud_necessary(
      const QuantizationMemoryNecessaryInfo& info);
  CrateResult<VideoMemoryNecessaryInfo> read_zizud_writer_video_necessary_info();

 private:
  explicit QuantizationSharedRenderReader(QuantizationSharedRing ring) : QuantizationSharedRing(std::move(ring)) {}
};

// Reader side: reports the video region it has switched to (opener).
class QuantizationSharedRenderWriter : public QuantizationSharedRing {
 public:
  static CrateResult<QuantizationSharedRenderWriter> create_render_writer_to_zizud_necessary(
      const QuantizationMemoryNecessaryInfo& info);
  CrateVoid write_render_reader_video_necessary_info_with_time(const VideoMemoryNecessaryInfo& record);

 private:
  explicit QuantizationSharedRenderWriter(QuantizationSharedRing ring) : QuantizationSharedRing(std::move(ring)) {}
};

// The 6256-byte description of a stream's two control regions, publication first.
struct VideoIdentChannelInfo {
  QuantizationMemoryNecessaryInfo publication;
  QuantizationMemoryNecessaryInfo report;

  static constexpr std::size_t channel_info_size = 6256;

  static VideoIdentChannelInfo from_q_necessary_info(const QuantizationMemoryNecessaryInfo& publication,
                                                     const QuantizationMemoryNecessaryInfo& report) {
    return VideoIdentChannelInfo{publication, report};
  }
  [[nodiscard]] std::span<const std::uint8_t> as_vec_ptr() const {
    return {reinterpret_cast<const std::uint8_t*>(this), channel_info_size};
  }
  [[nodiscard]] RenderReaderNecessaryInfo to_channel_info(ProtoSharedMemoryIdent ident) const;
  // The first 6256 bytes of `channel_info`; a shorter value is refused.
  static CrateResult<VideoIdentChannelInfo> from_channel_info(const RenderReaderNecessaryInfo& info);
};
static_assert(sizeof(VideoIdentChannelInfo) == VideoIdentChannelInfo::channel_info_size);
static_assert(std::is_trivially_copyable_v<VideoIdentChannelInfo>);

}  // namespace nimbo_shared_frog::nimbo_frog_native::shared_memory
