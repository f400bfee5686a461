#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "nimbo_shared_frog/nimbo_frog_native/shared_memory/processor_quantization.hpp"
#include "proto_google_nimbo/business/shared_memory_proto/shared_memory_alloc_result.pb.h"

namespace nimbo_shared_frog::nimbo_frog_native::shared_memory {

using business::shared_memory_proto::shared_memory_alloc_result::SharedMemoryAllocResult;

// The service side of one stream: its two control regions and at most two video regions, keyed
// by slot size: the current one, and the one before while the reader may still read it.
class VideoIdentMemoryChannelZizudView {
 public:
  static CrateResult<VideoIdentMemoryChannelZizudView> from_proto_ident(const ProtoSharedMemoryIdent& ident);

  [[nodiscard]] VideoIdentChannelInfo generate_channel_info() const;
  [[nodiscard]] std::string debug_message() const;
  // Writes one frame into the largest region, making and publishing a larger region first when
  // the frame does not fit (dropping every region but the current one); regions the reader has
  // left are removed on the way.
  CrateVoid write_memory_video_data_via_update(const VideoDataMeta& header, const std::uint8_t* pixels);
  // Removes the regions nobody can be reading any more, as a frame write does first.
  CrateVoid remove_idle_regions();
  // The last frame of the largest region as an image.
  CrateResult<BufferedImage> read_memory_video_data_last(bool is_rgba);

  // Slot sizes of the regions the channel holds, ascending.
  [[nodiscard]] std::vector<std::uint64_t> region_slot_sizes() const;

 private:
  struct VideoRegion {
    std::uint64_t time;
    VideoSharedDataWriter writer;
    bool published;
  };

  VideoIdentMemoryChannelZizudView(const ProtoSharedMemoryIdent& ident, QuantizationSharedZizudWriter publication,
                                   QuantizationSharedZizudReader report, const VideoMemoryIdentKey& key);
  // Takes the newest report into account and removes regions nobody can be reading; a report
  // that cannot be read is counted by the rate-limited logger when asked.
  CrateVoid remove_idle_writer_from_render_reader(bool count_report_failure = true);
  CrateVoid write_and_publish(VideoRegion& region, const VideoDataMeta& header, const std::uint8_t* pixels);

  ProtoSharedMemoryIdent m_ident;
  QuantizationSharedZizudWriter m_publication;
  QuantizationSharedZizudReader m_report;
  std::map<std::uint64_t, VideoRegion> m_regions;
  VideoMemoryIdentKey m_key;
};

// Idents are equal when every field is: their deterministic encodings are equal.
struct ProtoIdentKey {
  std::string encoded;
  static ProtoIdentKey from_ident(const ProtoSharedMemoryIdent& ident);
  friend bool operator==(const ProtoIdentKey&, const ProtoIdentKey&) = default;
};
struct ProtoIdentKeyHash {
  std::size_t operator()(const ProtoIdentKey& key) const noexcept { return std::hash<std::string>{}(key.encoded); }
};

// Every writer channel of the process. Copies share the map; the manager's lock is taken before
// a channel's lock, never the other way round. From its first channel on, a timer removes idle
// regions every period, also of streams that no longer write, until the process stop.
class VideoIdentMemoryManagerZizudView {
 public:
  static constexpr std::chrono::seconds idle_region_check_period{1};

  VideoIdentMemoryManagerZizudView();

  // The stream's channel description: new (the channel is made) or existing.
  CrateResult<SharedMemoryAllocResult> alloc_memory_writer_with_ident(const ProtoSharedMemoryIdent& ident);
  CrateVoid write_memory_video_data_with_proto_ident(const ProtoSharedMemoryIdent& ident, const VideoDataMeta& header,
                                                     const std::uint8_t* pixels);
  CrateResult<BufferedImage> read_memory_video_data_with_proto_ident(const ProtoSharedMemoryIdent& ident,
                                                                     bool is_rgba);
  void remove_memory_writer_with_ident(const ProtoSharedMemoryIdent& ident);
  [[nodiscard]] std::vector<ProtoSharedMemoryIdent> proto_ident_set() const;

 private:
  struct ChannelCell {
    explicit ChannelCell(VideoIdentMemoryChannelZizudView made) : channel(std::move(made)) {}
    std::shared_mutex lock;
    VideoIdentMemoryChannelZizudView channel;
  };
  struct Entry {
    ProtoSharedMemoryIdent ident;
    std::shared_ptr<ChannelCell> cell;
  };
  struct Shared {
    mutable std::shared_mutex lock;
    std::unordered_map<ProtoIdentKey, Entry, ProtoIdentKeyHash> channels;
    std::atomic<bool> timer_started{false};
  };

  CrateResult<std::shared_ptr<ChannelCell>> channel_of(const ProtoSharedMemoryIdent& ident) const;
  void start_idle_region_timer();
  static void remove_idle_regions_of_every_channel(Shared& shared);
  static boost::asio::awaitable<CrateVoid> remove_idle_regions_until_stop(std::weak_ptr<Shared> shared);

  std::shared_ptr<Shared> m_shared;
};

// The Vezudu side of one stream: follows the writer's publications and reads the current region.
class VideoIdentMemoryChannelRenderView {
 public:
  static CrateResult<VideoIdentMemoryChannelRenderView> from_reader_creator_key(RenderReaderNecessaryInfo info);
  // The reader of the newest region, switching (and reporting the switch) when a larger region
  // has been published. The reference is valid while the caller keeps the channel to itself.
  CrateResult<std::reference_wrapper<VideoSharedDataReader>> read_video_data_via_reader();

 private:
  VideoIdentMemoryChannelRenderView(ProtoSharedMemoryIdent ident, QuantizationSharedRenderWriter report,
                                    QuantizationSharedRenderReader publication, const VideoMemoryIdentKey& key);

  ProtoSharedMemoryIdent m_ident;
  QuantizationSharedRenderWriter m_report;
  QuantizationSharedRenderReader m_publication;
  std::optional<VideoSharedDataReader> m_current;
  VideoMemoryIdentKey m_key;
};

// A reader channel with the lock its users take around every use.
struct RenderChannelCell {
  explicit RenderChannelCell(VideoIdentMemoryChannelRenderView made) : channel(std::move(made)) {}
  std::mutex lock;
  VideoIdentMemoryChannelRenderView channel;
};

// Reader channels by ident (no export uses it).
class VideoIdentMemoryManagerRenderView {
 public:
  CrateVoid alloc_memory_ident_reader(const ProtoSharedMemoryIdent& ident, RenderReaderNecessaryInfo info);
  void remove_memory_ident_reader(const ProtoSharedMemoryIdent& ident);
  [[nodiscard]] std::vector<std::shared_ptr<RenderChannelCell>> value_reader_collection() const;

 private:
  std::unordered_map<ProtoIdentKey, std::shared_ptr<RenderChannelCell>, ProtoIdentKeyHash> m_channels;
};

}  // namespace nimbo_shared_frog::nimbo_frog_native::shared_memory
