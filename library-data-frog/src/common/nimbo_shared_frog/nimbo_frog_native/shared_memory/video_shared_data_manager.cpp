/*
 * Carries video frames between processes, one channel per stream ident. The writing side puts a
 * frame into the channel's largest region, makes a bigger region when the frame does not fit, and
 * then publishes that region's record. The render side reads the publication, opens the region and
 * writes back a report of what it opened, which the writing side uses to decide which older
 * regions it may drop. On the writing side the manager's lock is taken before a channel's lock,
 * and a timer started with the first channel drops idle regions when no frames arrive.
 */
#include "nimbo_shared_frog/nimbo_frog_native/shared_memory/video_shared_data_manager.hpp"

#include <algorithm>

#include <boost/asio/experimental/awaitable_operators.hpp>

#include <fmt/format.h>

#include "crossed_shared_zoviviroz/crossed_system_run_time/const_run_time_native.hpp"
#include "crossed_shared_zoviviroz/crossed_system_run_time/future_adapters.hpp"
#include "crossed_shared_zoviviroz/crossed_system_run_time/process_stop.hpp"
#include "crossed_shared_zoviviroz/crossed_system_smooth/crossed_async_sleep.hpp"
#include "crossed_shared_zoviviroz/crossed_system_trait/trait_option_result.hpp"
#include "nimbo_shared_frog/nimbo_frog_native/export_closure/native_log.hpp"
#include "nimbo_shared_frog/nimbo_frog_native/export_closure/shared_memory_error_limited.hpp"

namespace nimbo_shared_frog::nimbo_frog_native::shared_memory {
namespace {

using crossed_shared_zoviviroz::crossed_error_system::located_error;
using crossed_shared_zoviviroz::crossed_system_trait::value_unwrap_position;
using export_closure::SharedMemoryShared61ErrorLimited;
using namespace boost::asio::experimental::awaitable_operators;

// A clock before 1970 counts as 0: cast directly, a negative value would become a huge number and
// make the regions look long past their grace.
std::uint64_t unix_seconds_unsigned() { return static_cast<std::uint64_t>(std::max<std::int64_t>(unix_seconds_now(), 0)); }

// Whether `time + grace < now` without the sum wrapping.
bool older_than_grace(std::uint64_t time, std::uint64_t now) {
  // The first test keeps the subtraction from wrapping below zero. A time exactly one grace ago is
  // not yet older, and neither is a time later than `now`.
  return now > static_cast<std::uint64_t>(stale_hold_seconds) && time < now - stale_hold_seconds;
}

}  // namespace

// Two idents mean the same channel exactly when their serialized bytes are equal. The partial form
// does not insist on required fields, so an incomplete ident still gives a key.
ProtoIdentKey ProtoIdentKey::from_ident(const ProtoSharedMemoryIdent& ident) {
  return ProtoIdentKey{ident.SerializePartialAsString()};
}

VideoIdentMemoryChannelZizudView::VideoIdentMemoryChannelZizudView(const ProtoSharedMemoryIdent& ident,
                                                                   QuantizationSharedZizudWriter publication,
                                                                   QuantizationSharedZizudReader report,
                                                                   const VideoMemoryIdentKey& key)
    : m_ident(ident), m_publication(std::move(publication)), m_report(std::move(report)), m_key(key) {}

// Makes the publication's writing end, then the report's reading end, then the fixed-size key. The
// first failure returns its error, and whatever was made before it is destroyed on the way out.
CrateResult<VideoIdentMemoryChannelZizudView> VideoIdentMemoryChannelZizudView::from_proto_ident(
    const ProtoSharedMemoryIdent& ident) {
  auto publication = QuantizationSharedZizudWriter::create_zizud_writer_to_render_necessary(ident);
  if (!publication) return std::unexpected(std::move(publication.error()));
  auto report = QuantizationSharedZizudReader::create_zizud_reader_from_render_necessary(ident);
  if (!report) return std::unexpected(std::move(report.error()));
  auto key = VideoMemoryIdentKey::from_proto(ident);
  if (!key) return std::unexpected(std::move(key.error()));
  return VideoIdentMemoryChannelZizudView(ident, std::move(*publication), std::move(*report), *key);
}

// The publication goes first and the report second; the render side unpacks the same pair and
// takes the opposite end of each.
VideoIdentChannelInfo VideoIdentMemoryChannelZizudView::generate_channel_info() const {
  return VideoIdentChannelInfo::from_q_necessary_info(m_publication.necessary_info(), m_report.necessary_info());
}

std::string VideoIdentMemoryChannelZizudView::debug_message() const {
  return fmt::format("video_ident: {}, QuantizationSharedZizudWriter: {}, QuantizationSharedZizudReader: {}",
                     m_key.debug_text(), m_publication.necessary_info().debug_text(),
                     m_report.necessary_info().debug_text());
}

// The sizes are the keys of the region map, so they come smallest first and without duplicates.
std::vector<std::uint64_t> VideoIdentMemoryChannelZizudView::region_slot_sizes() const {
  std::vector<std::uint64_t> sizes;
  for (const auto& [slot_size, region] : m_regions) sizes.push_back(slot_size);
  return sizes;
}

// Refreshes the time of the region the reader last reported, then erases regions that are neither
// the largest, nor the reported one, nor within their grace. With regions 10016, 40016 and 80016
// and a report of 40016, only 10016 can go, and only once its grace has passed.
CrateVoid VideoIdentMemoryChannelZizudView::remove_idle_writer_from_render_reader(bool count_report_failure) {
  std::optional<std::uint64_t> reported;
  auto report = m_report.read_render_reader_video_necessary_info_with_time();
  if (!report) {
    // A missing report becomes an error for the caller only when the limiter returns one.
    // Otherwise the pass goes on with `reported` empty, and the largest size and the grace alone
    // protect regions.
    if (count_report_failure) {
      auto limited = SharedMemoryShared61ErrorLimited::log_error_limited(
          fmt::format("remove_idle_writer_from_render_reader error: {}", report.error().to_string()));
      if (!limited) return limited;
    }
  } else if ((reported = report->reader_info.video_extra_info.slot_size())) {
    // The reported region may already have been erased; then there is no time to refresh.
    if (auto found = m_regions.find(*reported); found != m_regions.end()) {
      // The time only moves forward: a report older than the region's creation must not shorten
      // its grace.
      found->second.time = std::max(found->second.time, static_cast<std::uint64_t>(report->time_stamp_sec));
    }
  }
  // Taking the last entry below needs at least one region.
  if (m_regions.empty()) return {};
  // No reader can be reading a region that is neither the newest nor the one it reported,
  // once the grace after that region's time has passed.
  const std::uint64_t largest = m_regions.rbegin()->first;
  const std::uint64_t now = unix_seconds_unsigned();
  // An empty `reported` compares unequal to each key, so without a report that test excludes
  // nothing.
  std::erase_if(m_regions, [&](const auto& entry) {
    return entry.first != largest && entry.first != reported && older_than_grace(entry.second.time, now);
  });
  return {};
}

// The frame is written before the region is announced, so a reader that follows the publication
// finds a frame there. A failed write leaves the region unpublished.
CrateVoid VideoIdentMemoryChannelZizudView::write_and_publish(VideoRegion& region, const VideoDataMeta& header,
                                                              const std::uint8_t* pixels) {
  auto written = region.writer.write_memory_data(pixels, header);
  if (!written || region.published) return written;
  // A region is published after its first frame, and again on later frames until that succeeds.
  auto published = m_publication.write_zizud_writer_video_necessary_info(region.writer.necessary_info());
  // On failure the flag stays false, so the next frame tries again; this call returns the error
  // although its frame is already in the region.
  region.published = published.has_value();
  return published;
}

// Chooses the region by the slot size the frame needs. A 100 × 100 frame at 4 bytes a pixel needs
// 40000 + 16 = 40016; a later 50 × 50 frame needs 10016 and reuses that region, while a 200 × 100
// frame needs 80016 and gets a new one.
CrateVoid VideoIdentMemoryChannelZizudView::write_memory_video_data_via_update(const VideoDataMeta& header,
                                                                               const std::uint8_t* pixels) {
  if (auto removed = remove_idle_writer_from_render_reader(); !removed) return removed;
  const auto need = header.slot_size_u8_count();
  if (!need) return located_error(fmt::format("not write, {}, target each size: overflow", header.debug_text()));
  // Looking at the largest region is enough: if the frame does not fit there, it fits in none of
  // the others.
  if (!m_regions.empty() && m_regions.rbegin()->first >= *need) {
    return write_and_publish(m_regions.rbegin()->second, header, pixels);
  }
  auto record = VideoMemoryNecessaryInfo::from_video_info(header, m_key);
  // Created before any old region is erased, so a failure here leaves the existing regions as they
  // were.
  auto writer = VideoSharedDataWriter::create_writer(record);
  if (!writer) return std::unexpected(std::move(writer.error()));
  // Two regions at most: the current one (which the reader may still be reading) and the new
  // one, so a stream whose frames grow step by step does not pile up regions.
  while (m_regions.size() > 1) m_regions.erase(m_regions.begin());
  // `need` exceeds each key still in the map, so the emplace does insert and the new region
  // becomes the last entry. Its time starts now, which gives it a full grace once a larger region
  // replaces it.
  auto [inserted, fresh] =
      m_regions.emplace(*need, VideoRegion{.time = unix_seconds_unsigned(), .writer = std::move(*writer), .published = false});
  return write_and_publish(inserted->second, header, pixels);
}

// The timer's removal: a missing report is counted per frame only.
CrateVoid VideoIdentMemoryChannelZizudView::remove_idle_regions() { return remove_idle_writer_from_render_reader(false); }

// Reads from the largest region, the one frames are written to. Before the first region exists
// this returns an error that carries the code location.
CrateResult<BufferedImage> VideoIdentMemoryChannelZizudView::read_memory_video_data_last(bool is_rgba) {
  std::optional<std::reference_wrapper<VideoRegion>> largest;
  if (!m_regions.empty()) largest = m_regions.rbegin()->second;
  auto region = value_unwrap_position(largest, [] { return crate_zoviviroz::private_export::location_text(); });
  if (!region) return std::unexpected(std::move(region.error()));
  return region->get().writer.read_memory_data(is_rgba);
}

// The state sits behind a shared pointer so that the timer's coroutine can refer to it weakly and
// notice when the manager is gone.
VideoIdentMemoryManagerZizudView::VideoIdentMemoryManagerZizudView() : m_shared(std::make_shared<Shared>()) {}

// The shared hold keeps the channel map unchanged during the walk while frames on other channels
// go on. Each channel needs an exclusive hold, because removal changes its regions.
void VideoIdentMemoryManagerZizudView::remove_idle_regions_of_every_channel(Shared& shared) {
  std::shared_lock manager_lock(shared.lock);
  for (auto& [key, entry] : shared.channels) {
    // A channel busy with a frame removes its idle regions itself.
    std::unique_lock channel_lock(entry.cell->lock, std::try_to_lock);
    // An image capture also makes the attempt fail; the channel then gets its next chance one
    // period later.
    if (!channel_lock.owns_lock()) continue;
    (void)entry.cell->channel.remove_idle_regions();
  }
}

// Sleeps one period at a time, racing the sleep against the process stop. It takes the weak
// pointer by value, so a sleeping timer does not keep the manager's state alive.
boost::asio::awaitable<CrateVoid> VideoIdentMemoryManagerZizudView::remove_idle_regions_until_stop(std::weak_ptr<Shared> shared) {
  while (true) {
    auto pause = crossed_shared_zoviviroz::crossed_system_smooth::CrossedAsyncSleep::from_duration(idle_region_check_period);
    auto stop = crossed_shared_zoviviroz::crossed_system_run_time::ProcessStop::wait();
    auto race = crossed_shared_zoviviroz::crossed_system_run_time::on_own_strand(std::move(pause) || std::move(stop));
    auto first = co_await std::move(race);
    // Index 0 is the pause; any other index means the stop came first.
    if (first.index() != 0) co_return CrateVoid{};
    // Held only for this pass and released at the end of the loop body, before the next sleep.
    const auto alive = shared.lock();
    if (!alive) co_return CrateVoid{};
    remove_idle_regions_of_every_channel(*alive);
  }
}

void VideoIdentMemoryManagerZizudView::start_idle_region_timer() {
  // The exchange lets just the first caller through, so one timer serves all channels of this
  // manager.
  if (m_shared->timer_started.exchange(true)) return;
  (void)crossed_shared_zoviviroz::crossed_system_run_time::ConstRunTimeNative::spawn_future_result(
      remove_idle_regions_until_stop(m_shared));
}

// The exclusive hold covers both lookup and insertion, so two callers with the same ident cannot
// both create a channel: the second gets the first one's description as already existing.
CrateResult<SharedMemoryAllocResult> VideoIdentMemoryManagerZizudView::alloc_memory_writer_with_ident(
    const ProtoSharedMemoryIdent& ident) {
  std::unique_lock manager_lock(m_shared->lock);
  SharedMemoryAllocResult result;
  auto key = ProtoIdentKey::from_ident(ident);
  if (auto found = m_shared->channels.find(key); found != m_shared->channels.end()) {
    std::shared_lock channel_lock(found->second.cell->lock);
    *result.mutable_already_exist() = found->second.cell->channel.generate_channel_info().to_channel_info(ident);
    return result;
  }
  auto channel = VideoIdentMemoryChannelZizudView::from_proto_ident(ident);
  if (!channel) return std::unexpected(std::move(channel.error()));
  NATIVE_LOG_INFO("VideoIdentMemoryChannelZizudView new: {}", channel->debug_message());
  *result.mutable_new_reader_necessary_info() = channel->generate_channel_info().to_channel_info(ident);
  // The channel is moved from here, so the log line and the reader's description have to be
  // produced above.
  auto cell = std::make_shared<ChannelCell>(std::move(*channel));
  // The ident is stored beside the channel because the key holds only its serialized bytes.
  m_shared->channels.emplace(std::move(key), Entry{ident, std::move(cell)});
  start_idle_region_timer();
  return result;
}

// Takes no lock itself: the caller must already hold the manager's lock, shared or exclusive,
// while the map is searched. An unknown ident gives an error that names it.
CrateResult<std::shared_ptr<VideoIdentMemoryManagerZizudView::ChannelCell>> VideoIdentMemoryManagerZizudView::channel_of(
    const ProtoSharedMemoryIdent& ident) const {
  std::optional<std::shared_ptr<ChannelCell>> cell;
  if (auto found = m_shared->channels.find(ProtoIdentKey::from_ident(ident)); found != m_shared->channels.end()) {
    cell = found->second.cell;
  }
  return value_unwrap_position(std::move(cell), [&] {
    return crate_zoviviroz::private_export::location_text() + ": proto ident empty: " + ident.ShortDebugString();
  });
}

// The manager's lock is held shared for the whole write, so different streams write in parallel
// while adding or removing a channel waits. The channel's exclusive lock puts frames of one stream
// in sequence.
CrateVoid VideoIdentMemoryManagerZizudView::write_memory_video_data_with_proto_ident(const ProtoSharedMemoryIdent& ident,
                                                                                     const VideoDataMeta& header,
                                                                                     const std::uint8_t* pixels) {
  std::shared_lock manager_lock(m_shared->lock);
  auto cell = channel_of(ident);
  if (!cell) return std::unexpected(std::move(cell.error()));
  std::unique_lock channel_lock((*cell)->lock);
  return (*cell)->channel.write_memory_video_data_via_update(header, pixels);
}

CrateResult<BufferedImage> VideoIdentMemoryManagerZizudView::read_memory_video_data_with_proto_ident(
    const ProtoSharedMemoryIdent& ident, bool is_rgba) {
  std::shared_lock manager_lock(m_shared->lock);
  auto cell = channel_of(ident);
  if (!cell) return std::unexpected(std::move(cell.error()));
  // The image read takes only read holds on the ring, so concurrent captures may share the channel.
  std::shared_lock channel_lock((*cell)->lock);
  return (*cell)->channel.read_memory_video_data_last(is_rgba);
}

// The exclusive lock waits for writes and captures in progress, since they hold the manager's lock
// shared until they finish. An unknown ident is ignored.
void VideoIdentMemoryManagerZizudView::remove_memory_writer_with_ident(const ProtoSharedMemoryIdent& ident) {
  std::shared_ptr<ChannelCell> removed;  // dropped (regions removed) after the manager's lock is released
  {
    std::unique_lock manager_lock(m_shared->lock);
    auto found = m_shared->channels.find(ProtoIdentKey::from_ident(ident));
    if (found == m_shared->channels.end()) return;
    // Moved out before the erase, which would otherwise destroy the channel while the lock is
    // held.
    removed = std::move(found->second.cell);
    m_shared->channels.erase(found);
  }
}

// A snapshot: a channel in it may be gone by the time the caller uses its ident.
std::vector<ProtoSharedMemoryIdent> VideoIdentMemoryManagerZizudView::proto_ident_set() const {
  std::shared_lock manager_lock(m_shared->lock);
  std::vector<ProtoSharedMemoryIdent> idents;
  idents.reserve(m_shared->channels.size());
  for (const auto& [key, entry] : m_shared->channels) idents.push_back(entry.ident);
  return idents;
}

VideoIdentMemoryChannelRenderView::VideoIdentMemoryChannelRenderView(ProtoSharedMemoryIdent ident,
                                                                     QuantizationSharedRenderWriter report,
                                                                     QuantizationSharedRenderReader publication,
                                                                     const VideoMemoryIdentKey& key)
    : m_ident(std::move(ident)), m_report(std::move(report)), m_publication(std::move(publication)), m_key(key) {}

// The counterpart of the writing side's creation, with the ends swapped: it writes the report and
// reads the publication.
CrateResult<VideoIdentMemoryChannelRenderView> VideoIdentMemoryChannelRenderView::from_reader_creator_key(
    RenderReaderNecessaryInfo info) {
  NATIVE_LOG_INFO("RenderReaderNecessaryInfo: {}", info.ShortDebugString());
  auto description = VideoIdentChannelInfo::from_channel_info(info);
  if (!description) return std::unexpected(std::move(description.error()));
  auto report = QuantizationSharedRenderWriter::create_render_writer_to_zizud_necessary(description->report);
  if (!report) return std::unexpected(std::move(report.error()));
  auto publication = QuantizationSharedRenderReader::create_render_reader_from_zizud_necessary(description->publication);
  if (!publication) return std::unexpected(std::move(publication.error()));
  auto key = VideoMemoryIdentKey::from_proto(info.memory_ident());
  if (!key) return std::unexpected(std::move(key.error()));
  NATIVE_LOG_INFO("QuantizationSharedRenderWriter: {}", report->necessary_info().debug_text());
  NATIVE_LOG_INFO("QuantizationSharedRenderReader: {}", publication->necessary_info().debug_text());
  // The ident is moved out of `info` last, because the key above is built from it.
  return VideoIdentMemoryChannelRenderView(std::move(*info.mutable_memory_ident()), std::move(*report),
                                           std::move(*publication), *key);
}

// Reads the publication on each call and keeps the open region unless a larger one is announced:
// with 40016 open, a published 80016 causes a switch. The returned reference is valid until a
// later call switches regions.
CrateResult<std::reference_wrapper<VideoSharedDataReader>> VideoIdentMemoryChannelRenderView::read_video_data_via_reader() {
  auto info = m_publication.read_zizud_writer_video_necessary_info();
  if (!info) return std::unexpected(std::move(info.error()));
  const auto published_size = info->video_extra_info.slot_size();
  // The record comes from the other side, so its sizes may overflow; without a slot size there is
  // nothing to compare.
  if (!published_size) return located_error(fmt::format("video record error: {}", info->video_extra_info.debug_text()));
  // Only a strictly larger region makes the reader switch.
  if (m_current && *published_size <= m_current->ring().slot_size()) return std::ref(*m_current);
  // The old region is closed before the new one is opened. If a step below fails, no reader
  // remains, and the next call tries the publication again whatever its size.
  m_current.reset();
  auto reader = VideoSharedDataReader::create_reader(*info);
  if (!reader) return std::unexpected(std::move(reader.error()));
  // The report must succeed before the reader is kept, because the writing side spares the region
  // named there. On failure the new reader is dropped.
  if (auto reported = m_report.write_render_reader_video_necessary_info_with_time(reader->necessary_info()); !reported) {
    return std::unexpected(std::move(reported.error()));
  }
  m_current.emplace(std::move(*reader));
  return std::ref(*m_current);
}

// The map is touched only after the channel is complete, so a failure leaves an earlier reader for
// the ident in place. A success replaces it, and the key comes from `ident`, not from the ident
// inside `info`.
CrateVoid VideoIdentMemoryManagerRenderView::alloc_memory_ident_reader(const ProtoSharedMemoryIdent& ident,
                                                                      RenderReaderNecessaryInfo info) {
  auto channel = VideoIdentMemoryChannelRenderView::from_reader_creator_key(std::move(info));
  if (!channel) return std::unexpected(std::move(channel.error()));
  m_channels.insert_or_assign(ProtoIdentKey::from_ident(ident),
                              std::make_shared<RenderChannelCell>(std::move(*channel)));
  return {};
}

// Removing an unknown ident does nothing. A cell already handed out lives on until its last holder
// lets go.
void VideoIdentMemoryManagerRenderView::remove_memory_ident_reader(const ProtoSharedMemoryIdent& ident) {
  m_channels.erase(ProtoIdentKey::from_ident(ident));
}

// Hands out shared ownership, so the caller can go on using the cells after the map changes.
std::vector<std::shared_ptr<RenderChannelCell>> VideoIdentMemoryManagerRenderView::value_reader_collection() const {
  std::vector<std::shared_ptr<RenderChannelCell>> cells;
  cells.reserve(m_channels.size());
  for (const auto& [key, cell] : m_channels) cells.push_back(cell);
  return cells;
}

}  // namespace nimbo_shared_frog::nimbo_frog_native::shared_memory
