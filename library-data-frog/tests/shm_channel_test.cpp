/*
 * Exercises a shared-memory video stream inside one process, with writer and reader ends opened on
 * the same regions. Two control rings connect the ends: the writer publishes the record of a video
 * region in one, and the reader reports the region it is using in the other. A channel description
 * carries what is needed to open both rings, so it has to pass from the writer side to the reader
 * side before frames can be read. The tests go from ring layout and slot order to the choice of
 * region for a frame, reader switches, the managers and the removal of old regions. Several of
 * them count names in a process-wide record, so they compare with a count taken earlier in the
 * same test.
 */
#include <chrono>
#include <cstring>
#include <regex>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "nimbo_shared_frog/nimbo_frog_both/nimbo_proto_google_extra/shared_memory_ident_extra.hpp"
#include "nimbo_shared_frog/nimbo_frog_native/export_closure/shared_memory_error_limited.hpp"
#include "nimbo_shared_frog/nimbo_frog_native/shared_memory/shared_memory_name_record.hpp"
#include "nimbo_shared_frog/nimbo_frog_native/shared_memory/video_shared_data_manager.hpp"
#include "support/shm_test_support.hpp"

namespace {

using namespace nimbo_shared_frog::nimbo_frog_native::shared_memory;
using nimbo_shared_frog::nimbo_frog_both::nimbo_proto_google_extra::into_proto_memory_ident;
using nimbo_shared_frog::nimbo_frog_native::export_closure::SharedMemoryShared61ErrorLimited;

ProtoSharedMemoryIdent camera() { return into_proto_memory_ident(ProtoSharedMemoryIdent::ZizudCameraOne); }

// Gives the expected slot size from the same metadata call the writers are given, so the tests
// compare regions without hard-coding the size of a slot's header. The result is dereferenced
// unchecked, which suits the small sizes used here.
std::uint64_t slot_size_of(std::uint32_t width, std::uint32_t height) {
  return *VideoDataMeta::from_video_meta_info(width, height, 4, 0).slot_size_u8_count();
}

// A region name is exactly 16 bytes, a slash and 15 word characters. The explicit length matters
// because the name is followed by other fields, not necessarily by a terminating zero.
std::string name_at(const VideoIdentChannelInfo& channel, std::size_t offset) {
  const auto bytes = channel.as_vec_ptr();
  return std::string(reinterpret_cast<const char*>(bytes.data()) + offset, 16);
}

// Copies the value out with memcpy, so the byte buffer needs no particular alignment and no
// integer pointer is formed into it.
std::uint64_t u64_at(const VideoIdentChannelInfo& channel, std::size_t offset) {
  std::uint64_t value = 0;
  std::memcpy(&value, channel.as_vec_ptr().data() + offset, sizeof value);
  return value;
}

// The latest-slot byte of a ring, read through a mapping of its own.
std::uint8_t latest_slot(const SharedMemoryNecessaryInfo& info) {
  // Byte 0 holds the index of the slot written last, and 255 before the first write. The byte is
  // copied into the return value before the temporary mapping is destroyed. A region that can't be
  // opened makes value() throw, which fails the test.
  return MemoryMapData::open_shared_memory(info).value().get_data_ptr()[0];
}

// The stream's two control rings made by hand, so a test can publish what it likes.
struct HandMadeControl {
  // The struct takes the stream side of both rings: it writes publications and reads reports. The
  // tests open the opposite ends from the necessary info of these two members.
  QuantizationSharedZizudWriter publication =
      QuantizationSharedZizudWriter::create_zizud_writer_to_render_necessary(camera()).value();
  QuantizationSharedZizudReader report = QuantizationSharedZizudReader::create_zizud_reader_from_render_necessary(camera()).value();

  // Packs both rings into the message a render view is created from. The publication ring goes
  // first and the report ring second, the order in which the description lays them out.
  [[nodiscard]] RenderReaderNecessaryInfo reader_info() const {
    return VideoIdentChannelInfo::from_q_necessary_info(publication.necessary_info(), report.necessary_info())
        .to_channel_info(camera());
  }
};

// Fills the caller's record first, because the writer is created from it. The caller ends up with
// both halves: the writer for the region and the record that can be published or reported for it.
VideoSharedDataWriter writer_for(std::uint32_t width, std::uint32_t height, VideoMemoryNecessaryInfo& record) {
  record = VideoMemoryNecessaryInfo::from_video_info(VideoDataMeta::from_video_meta_info(width, height, 4, 0),
                                                     VideoMemoryIdentKey::from_proto(camera()).value());
  return VideoSharedDataWriter::create_writer(record).value();
}

// Creating a ring publishes nothing, so a read from either one must give an error that names the
// record type it expected. The region name differs from run to run, which is why the first message
// is matched by a pattern.
TEST(ControlRings, NewRingsHaveNothingPublished) {
  HandMadeControl control;
  auto reader = QuantizationSharedRenderReader::create_render_reader_from_zizud_necessary(control.publication.necessary_info()).value();
  const auto publication = reader.read_zizud_writer_video_necessary_info();
  ASSERT_FALSE(publication.has_value());
  EXPECT_TRUE(std::regex_search(publication.error().to_string(),
                                std::regex(R"(write data not init: 255, "/\w{15}", type: VideoMemoryNecessaryInfo$)")));
  const auto report = control.report.read_render_reader_video_necessary_info_with_time();
  ASSERT_FALSE(report.has_value());
  EXPECT_TRUE(report.error().to_string().ends_with("type: CurrentRenderReadingReaderInfoWithTime"));
}

// Pins the byte layout that both ends must agree on. The description is two halves of 3128 bytes,
// publication then report, 6256 in total. Within a half the name is at 3100 and a 64-bit value at
// 3120, so the report's are at 3128 + 3100 = 6228 and 3128 + 3120 = 6248.
TEST(ControlRings, ChannelDescriptionLayout) {
  HandMadeControl control;
  const auto channel = VideoIdentChannelInfo::from_q_necessary_info(control.publication.necessary_info(),
                                                                    control.report.necessary_info());
  EXPECT_EQ(channel.as_vec_ptr().size(), 6256u);
  EXPECT_TRUE(is_valid_link_name(name_at(channel, 3100)));
  EXPECT_TRUE(is_valid_link_name(name_at(channel, 6228)));
  EXPECT_EQ(name_at(channel, 3100), control.publication.necessary_info().shared_necessary_info.linking_str());
  EXPECT_EQ(name_at(channel, 6228), control.report.necessary_info().shared_necessary_info.linking_str());
  // Both values fit the ring shapes checked in the next test: 32 * 3144 + 640 = 101248 for
  // publications and 32 * 3152 + 640 = 101504 for reports. A change to either record's size
  // therefore changes these numbers as well.
  EXPECT_EQ(u64_at(channel, 3120), 101248u);
  EXPECT_EQ(u64_at(channel, 6248), 101504u);

  const auto back = VideoIdentChannelInfo::from_channel_info(channel.to_channel_info(camera())).value();
  EXPECT_EQ(std::memcmp(&back.publication.shared_necessary_info, &channel.publication.shared_necessary_info,
                        sizeof(SharedMemoryNecessaryInfo)),
            0);
  EXPECT_EQ(std::memcmp(&back.report.memory_ident, &channel.report.memory_ident, sizeof(VideoMemoryIdentKey)), 0);

  auto info = channel.to_channel_info(camera());
  // Length is checked as a minimum: 6256 + 5 bytes still parse. The resize to 6255 then cuts off
  // the extra text and one byte of the description itself, the smallest input that has to be
  // refused.
  info.mutable_channel_info()->append("extra");
  EXPECT_TRUE(VideoIdentChannelInfo::from_channel_info(info).has_value());
  info.mutable_channel_info()->resize(6255);
  const auto shorter = VideoIdentChannelInfo::from_channel_info(info);
  ASSERT_FALSE(shorter.has_value());
  EXPECT_NE(shorter.error().to_string().find("channel info size error: 6255 < 6256"), std::string::npos);
}

// The opening side must arrive at the same slot count and size as the creating side, or it would
// look for records at the wrong offsets. Report slots are 8 bytes larger than publication slots;
// their record holds the reader info together with a time stamp.
TEST(ControlRings, OpenedRingsHaveTheCreatedShape) {
  HandMadeControl control;
  auto publication = QuantizationSharedRenderReader::create_render_reader_from_zizud_necessary(control.publication.necessary_info()).value();
  auto report = QuantizationSharedRenderWriter::create_render_writer_to_zizud_necessary(control.report.necessary_info()).value();
  EXPECT_EQ(publication.ring().slot_count(), 32u);
  EXPECT_EQ(publication.ring().slot_size(), 3144u);
  EXPECT_EQ(report.ring().slot_count(), 32u);
  EXPECT_EQ(report.ring().slot_size(), 3152u);
  // The two records are not interchangeable.
  EXPECT_FALSE(QuantizationSharedRenderReader::create_render_reader_from_zizud_necessary(control.report.necessary_info()).has_value());
  // Opening a ring as the other kind must fail at once, so a description with its halves swapped
  // is noticed here and not later as misread records.
  EXPECT_FALSE(QuantizationSharedRenderWriter::create_render_writer_to_zizud_necessary(control.publication.necessary_info()).has_value());
}

TEST(ControlRings, ReportsAndPublicationsComeBackWholeFromAnySlot) {
  HandMadeControl control;
  auto report_writer = QuantizationSharedRenderWriter::create_render_writer_to_zizud_necessary(control.report.necessary_info()).value();
  VideoMemoryNecessaryInfo record;
  auto region = writer_for(4, 4, record);
  // The first write goes to slot 0, so the 32nd lands in slot 31, the last one. Reading it back
  // compares the whole record, which would expose a wrong offset at the far end of the ring.
  for (int report = 0; report < 32; ++report) {
    ASSERT_TRUE(report_writer.write_render_reader_video_necessary_info_with_time(record).has_value());
  }
  EXPECT_EQ(latest_slot(control.report.necessary_info().shared_necessary_info), 31);
  const auto read = control.report.read_render_reader_video_necessary_info_with_time().value();
  EXPECT_EQ(std::memcmp(&read.reader_info, &record, sizeof record), 0);
  // The writer adds the time stamp itself, in whole-second Unix time, so the check leaves 2
  // seconds for the clock to move between the write and this line.
  EXPECT_NEAR(static_cast<double>(read.time_stamp_sec), static_cast<double>(unix_seconds_now()), 2.0);

  auto publication_reader =
      QuantizationSharedRenderReader::create_render_reader_from_zizud_necessary(control.publication.necessary_info()).value();
  VideoMemoryNecessaryInfo newest;
  // One write more than there are slots: number 33 wraps round to slot 0. Each record carries its
  // own number in max_frame_u8_count, so reading 1000 + 32 = 1032 proves that the overwritten slot
  // is returned and not the first record it held.
  for (int publication = 0; publication < 33; ++publication) {
    newest = record;
    newest.video_extra_info.max_frame_u8_count = 1000 + publication;
    ASSERT_TRUE(control.publication.write_zizud_writer_video_necessary_info(newest).has_value());
  }
  EXPECT_EQ(latest_slot(control.publication.necessary_info().shared_necessary_info), 0);
  EXPECT_EQ(publication_reader.read_zizud_writer_video_necessary_info()->video_extra_info.max_frame_u8_count, 1032u);
}

TEST(WriterChannel, FramesGoIntoTheLargestRegionAndOnlyLargerFramesMakeNewOnes) {
  auto channel = VideoIdentMemoryChannelZizudView::from_proto_ident(camera()).value();
  const auto info = channel.generate_channel_info();
  const auto& publication = info.publication.shared_necessary_info;
  // Sized for the largest frame written below, because write passes only a pointer and the
  // dimensions say how many bytes are read from it.
  std::vector<std::uint8_t> frame(128 * 96 * 4);
  const auto write = [&](std::uint32_t width, std::uint32_t height) {
    return channel.write_memory_video_data_via_update(VideoDataMeta::from_video_meta_info(width, height, 4, 0), frame.data());
  };
  ASSERT_TRUE(write(64, 48).has_value());
  EXPECT_EQ(channel.region_slot_sizes(), std::vector<std::uint64_t>{slot_size_of(64, 48)});
  EXPECT_EQ(latest_slot(publication), 0);
  ASSERT_TRUE(write(64, 48).has_value());
  EXPECT_EQ(latest_slot(publication), 0);  // nothing new published
  ASSERT_TRUE(write(128, 96).has_value());
  EXPECT_EQ(channel.region_slot_sizes(), (std::vector<std::uint64_t>{slot_size_of(64, 48), slot_size_of(128, 96)}));
  EXPECT_EQ(latest_slot(publication), 1);
  // A frame of 32 * 24 * 4 = 3072 bytes fits the region made for 128 * 96 * 4 = 49152 bytes. No
  // region is added, so nothing is published and the latest publication slot stays at 1.
  ASSERT_TRUE(write(32, 24).has_value());
  EXPECT_EQ(channel.region_slot_sizes().size(), 2u);
  EXPECT_EQ(latest_slot(publication), 1);
  const auto last = channel.read_memory_video_data_last(true).value();
  EXPECT_EQ(last.width(), 32u);  // the small frame went into the largest region
  EXPECT_NE(channel.debug_message().find("video_ident: VideoMemoryIdentKey { zizud_memory_info: VideoMemoryIdentKeyZizud "
                                         "{ zizud_device_memory_type: 1"),
            std::string::npos);
}

// Before a writer can drop idle regions it has to read the reader's report. With no reader that
// read fails on each frame, but the frame must still be written: the failure goes to the
// rate-limited log and not to the caller.
TEST(WriterChannel, EveryFrameWithoutAReportIsCountedByTheRateLimitedLogger) {
  auto channel = VideoIdentMemoryChannelZizudView::from_proto_ident(camera()).value();
  std::vector<std::uint8_t> frame(16 * 16 * 4);
  const auto store = SharedMemoryShared61ErrorLimited::once_cell_log_center_limited(2);
  const auto count_failures = [&] {
    // The entries are shared with whatever else in the process logs through this store, so they
    // are walked under its lock. Matching on this channel's report ring name keeps failures of
    // other channels out of the sum. Repeats of one text are held as a count, so the counts are
    // added up, not the entries.
    std::lock_guard guard(store->lock);
    std::size_t count = 0;
    for (const auto& [text, occurrences] : store->entries) {
      if (text.find("remove_idle_writer_from_render_reader error: ") != std::string::npos &&
          text.find("write data not init: 255") != std::string::npos &&
          text.find(channel.generate_channel_info().report.shared_necessary_info.linking_str()) != std::string::npos) {
        count += occurrences.count;
      }
    }
    return count;
  };
  for (int written = 0; written < 3; ++written) {
    ASSERT_TRUE(channel.write_memory_video_data_via_update(VideoDataMeta::from_video_meta_info(16, 16, 4, 0), frame.data())
                    .has_value());
  }
  EXPECT_EQ(count_failures(), 3u);
}

// Creating a region and publishing it are separate steps, and the second can fail alone. The
// region then has to stay in the channel and be published by a later frame; otherwise the reader
// would never learn of it.
TEST(WriterChannel, RegionWhosePublicationFailedIsPublishedByALaterFrame) {
  auto channel = VideoIdentMemoryChannelZizudView::from_proto_ident(camera()).value();
  const auto info = channel.generate_channel_info();
  auto reader = VideoIdentMemoryChannelRenderView::from_reader_creator_key(info.to_channel_info(camera())).value();
  // Readers that hold every publication slot make the publication fail.
  auto raw = MemoryMapData::open_shared_memory(info.publication.shared_necessary_info).value();
  // In the ring's header the 32 eight-byte stamps start at byte 16 and end at 272, and the
  // one-byte reader counts start at 528. These offsets are written out by hand, so they must
  // change together with the ring layout.
  auto* counts = raw.get_data_ptr() + 528;
  auto* stamps = reinterpret_cast<std::int64_t*>(raw.get_data_ptr() + 16);
  for (int slot = 0; slot < 32; ++slot) {
    counts[slot] = 1;
    // A stamp 60 seconds ahead can't look old while the test runs, so the slot counts as held by
    // an active reader. All 32 slots need this, since one free slot would let the publication
    // through.
    stamps[slot] = unix_seconds_now() + 60;
  }
  std::vector<std::uint8_t> frame(16 * 16 * 4);
  const auto header = VideoDataMeta::from_video_meta_info(16, 16, 4, 0);
  const auto failed = channel.write_memory_video_data_via_update(header, frame.data());
  ASSERT_FALSE(failed.has_value());
  EXPECT_NE(failed.error().to_string().find("atomic_pointer_is_writing fetch_update error: "), std::string::npos);
  EXPECT_NE(reader.read_video_data_via_reader().error().to_string().find("write data not init"), std::string::npos);
  // Clearing the counts alone frees the slots, even though the stamps still lie in the future. The
  // next frame then publishes the region left from the failed attempt, which is why the channel
  // ends with one region and not two.
  std::memset(counts, 0, 32);
  ASSERT_TRUE(channel.write_memory_video_data_via_update(header, frame.data()).has_value());
  EXPECT_TRUE(reader.read_video_data_via_reader().has_value());
  EXPECT_EQ(channel.region_slot_sizes().size(), 1u);
}

// Publishing by hand lets the test offer a smaller region after a larger one, an order the writer
// channel itself does not produce. The reader must ignore the smaller one, because a writer puts
// its frames into the largest region.
TEST(ReaderChannel, SwitchesOnlyToLargerRegionsAndReportsEachSwitchOnce) {
  HandMadeControl control;
  auto reader = VideoIdentMemoryChannelRenderView::from_reader_creator_key(control.reader_info()).value();
  EXPECT_TRUE(reader.read_video_data_via_reader().error().to_string().ends_with("type: VideoMemoryNecessaryInfo"));

  VideoMemoryNecessaryInfo large_record;
  VideoMemoryNecessaryInfo small_record;
  auto large = writer_for(128, 96, large_record);
  auto small = writer_for(64, 48, small_record);
  ASSERT_TRUE(control.publication.write_zizud_writer_video_necessary_info(large_record).has_value());
  auto current = reader.read_video_data_via_reader();
  ASSERT_TRUE(current.has_value()) << current.error().to_string();
  EXPECT_TRUE(current->get().necessary_info().shared_necessary_info == large_record.shared_necessary_info);
  const auto report_ring = control.report.necessary_info().shared_necessary_info;
  // Slot 0 means exactly one report was written. It is still 0 after the second read below, so a
  // read that stays on the same region adds none.
  EXPECT_EQ(latest_slot(report_ring), 0);
  EXPECT_TRUE(control.report.read_render_reader_video_necessary_info_with_time()->reader_info.shared_necessary_info ==
              large_record.shared_necessary_info);

  ASSERT_TRUE(control.publication.write_zizud_writer_video_necessary_info(small_record).has_value());
  current = reader.read_video_data_via_reader();
  ASSERT_TRUE(current.has_value());
  EXPECT_TRUE(current->get().necessary_info().shared_necessary_info == large_record.shared_necessary_info);
  EXPECT_EQ(latest_slot(report_ring), 0);  // no new report

  // A publication whose record is damaged is refused and the current region is kept.
  auto damaged = large_record;
  damaged.video_extra_info.max_frame_u8_count = UINT64_MAX;
  ASSERT_TRUE(control.publication.write_zizud_writer_video_necessary_info(damaged).has_value());
  EXPECT_FALSE(reader.read_video_data_via_reader().has_value());
  // The doubled size makes this record look like a larger region, so the reader has to consider
  // it. Had the size stayed the same, the record could be passed over as no improvement and the
  // zero cache size would go unchecked.
  damaged.video_extra_info.max_frame_u8_count = large_record.video_extra_info.max_frame_u8_count * 2;
  damaged.video_extra_info.max_paralleled_cached_size = 0;
  ASSERT_TRUE(control.publication.write_zizud_writer_video_necessary_info(damaged).has_value());
  EXPECT_FALSE(reader.read_video_data_via_reader().has_value());
}

TEST(ReaderChannel, RefusesShortOrForeignDescriptions) {
  HandMadeControl control;
  auto info = control.reader_info();
  info.mutable_channel_info()->resize(100);
  EXPECT_FALSE(VideoIdentMemoryChannelRenderView::from_reader_creator_key(info).has_value());
  // The description is built afresh, so the missing ident is the only thing wrong with it and the
  // refusal can't come from the shortened bytes.
  info = control.reader_info();
  info.clear_memory_ident();
  EXPECT_FALSE(VideoIdentMemoryChannelRenderView::from_reader_creator_key(info).has_value());
}

// The camera key is allocated twice and the screen key once, which leaves two entries. The failed
// allocation for the screen must not add or drop an entry, and removing an ident a second time
// must have no effect.
TEST(ReaderManager, KeepsOneReaderChannelPerIdent) {
  HandMadeControl first;
  HandMadeControl second;
  VideoIdentMemoryManagerRenderView readers;
  ASSERT_TRUE(readers.alloc_memory_ident_reader(camera(), first.reader_info()).has_value());
  ASSERT_TRUE(readers.alloc_memory_ident_reader(camera(), second.reader_info()).has_value());  // replaces the first
  const auto screen = into_proto_memory_ident(ProtoSharedMemoryIdent::ZizudScreenOne);
  ASSERT_TRUE(readers.alloc_memory_ident_reader(screen, second.reader_info()).has_value());
  auto broken = first.reader_info();
  broken.mutable_channel_info()->resize(10);
  EXPECT_FALSE(readers.alloc_memory_ident_reader(screen, broken).has_value());
  EXPECT_EQ(readers.value_reader_collection().size(), 2u);
  readers.remove_memory_ident_reader(camera());
  readers.remove_memory_ident_reader(camera());
  EXPECT_EQ(readers.value_reader_collection().size(), 1u);
}

// Follows one ident through its life in the manager: allocated, allocated again, written, removed
// and allocated anew.
TEST(WriterManager, AllocationIsOncePerIdentAndRemovalEndsTheStream) {
  VideoIdentMemoryManagerZizudView manager;
  const auto names_before = SharedMemoryNameRecord::created_names().size();
  const auto first = manager.alloc_memory_writer_with_ident(camera()).value();
  ASSERT_TRUE(first.has_new_reader_necessary_info());
  EXPECT_EQ(first.new_reader_necessary_info().channel_info().size(), 6256u);
  EXPECT_EQ(first.new_reader_necessary_info().memory_ident().SerializeAsString(), camera().SerializeAsString());
  // Allocation creates just the two control rings. A video region appears with the first frame,
  // when its size is known.
  EXPECT_EQ(SharedMemoryNameRecord::created_names().size(), names_before + 2);
  // A second allocation hands out the description of the running stream under a different result
  // case, so a late caller joins the same rings and no new names appear.
  const auto second = manager.alloc_memory_writer_with_ident(camera()).value();
  ASSERT_TRUE(second.has_already_exist());
  EXPECT_EQ(second.already_exist().channel_info(), first.new_reader_necessary_info().channel_info());
  EXPECT_EQ(SharedMemoryNameRecord::created_names().size(), names_before + 2);
  EXPECT_EQ(manager.proto_ident_set().size(), 1u);

  std::vector<std::uint8_t> frame(8 * 8 * 4);
  const auto header = VideoDataMeta::from_video_meta_info(8, 8, 4, 0);
  ASSERT_TRUE(manager.write_memory_video_data_with_proto_ident(camera(), header, frame.data()).has_value());
  EXPECT_EQ(manager.read_memory_video_data_with_proto_ident(camera(), true)->width(), 8u);

  const auto other = into_proto_memory_ident(ProtoSharedMemoryIdent::ZizudScreenOne);
  manager.remove_memory_writer_with_ident(other);  // never allocated: nothing happens
  EXPECT_EQ(manager.proto_ident_set().size(), 1u);
  manager.remove_memory_writer_with_ident(camera());
  EXPECT_TRUE(manager.proto_ident_set().empty());
  // Removal takes away the two rings and the region made by the 8 by 8 frame, bringing the count
  // back to its start. Writes and reads for the ident must then give errors and not start a new
  // stream silently.
  EXPECT_EQ(SharedMemoryNameRecord::created_names().size(), names_before);
  const auto refused = manager.write_memory_video_data_with_proto_ident(camera(), header, frame.data());
  ASSERT_FALSE(refused.has_value());
  EXPECT_NE(refused.error().to_string().find(": proto ident empty: zizud_data_memory_info { zizud_device_field: ZizudCameraOne }"),
            std::string::npos)
      << refused.error().to_string();
  EXPECT_NE(manager.read_memory_video_data_with_proto_ident(camera(), true).error().to_string().find(" is empty"),
            std::string::npos);

  const auto again = manager.alloc_memory_writer_with_ident(camera()).value();
  const auto before = VideoIdentChannelInfo::from_channel_info(first.new_reader_necessary_info()).value();
  const auto after = VideoIdentChannelInfo::from_channel_info(again.new_reader_necessary_info()).value();
  // The set would merge equal names, so a size of 4 shows that the new stream reuses neither ring
  // name of the old one. A reader holding the old description can't end up in the new stream.
  const std::set<std::string> names{name_at(before, 3100), name_at(before, 6228), name_at(after, 3100), name_at(after, 6228)};
  EXPECT_EQ(names.size(), 4u);
}

TEST(WriterChannel, RegionsNobodyCanBeReadingAreRemovedAfterTheGrace) {
  auto read_channel = VideoIdentMemoryChannelZizudView::from_proto_ident(camera()).value();
  auto unread_channel = VideoIdentMemoryChannelZizudView::from_proto_ident(camera()).value();
  auto reader = VideoIdentMemoryChannelRenderView::from_reader_creator_key(
                    read_channel.generate_channel_info().to_channel_info(camera()))
                    .value();
  std::vector<std::uint8_t> frame(64 * 64 * 4);
  // An ASSERT inside this lambda leaves only the lambda, so after a failed write the test goes on
  // and the region checks below fail too.
  const auto write = [&](VideoIdentMemoryChannelZizudView& channel, std::uint32_t side) {
    ASSERT_TRUE(channel.write_memory_video_data_via_update(VideoDataMeta::from_video_meta_info(side, side, 4, 0), frame.data())
                    .has_value());
  };
  write(read_channel, 16);
  write(read_channel, 32);
  ASSERT_TRUE(reader.read_video_data_via_reader().has_value());  // reads and reports the 32 region
  write(read_channel, 64);
  write(unread_channel, 16);
  write(unread_channel, 32);
  // Longer than the grace a region gets once it may be idle. The removal is then seen after one
  // more write, whose 8 by 8 frame fits the existing regions and so adds none.
  std::this_thread::sleep_for(std::chrono::milliseconds(7200));

  // Neither the newest nor the reported region: the 16 region goes; the reported 32 region stays.
  write(read_channel, 8);
  EXPECT_EQ(read_channel.region_slot_sizes(), (std::vector<std::uint64_t>{slot_size_of(32, 32), slot_size_of(64, 64)}));
  // Without any report only the newest region is kept.
  write(unread_channel, 8);
  EXPECT_EQ(unread_channel.region_slot_sizes(), std::vector<std::uint64_t>{slot_size_of(32, 32)});

  auto current = reader.read_video_data_via_reader();  // switches to the 64 region and reports it
  ASSERT_TRUE(current.has_value());
  EXPECT_EQ(current->get().ring().slot_size(), slot_size_of(64, 64));
  // The reported region is now also the newest, so nothing protects the 32 region any more. Its
  // grace passed during the earlier sleep, and this write removes it without a second wait.
  write(read_channel, 8);
  EXPECT_EQ(read_channel.region_slot_sizes(), std::vector<std::uint64_t>{slot_size_of(64, 64)});
}

// With 32 growing frames and no reader, one region a frame would pile up long before any grace has
// passed. The limit of two has to hold after every single write, not just at the end.
TEST(WriterChannel, GrowingFramesKeepAtMostTwoRegions) {
  auto channel = VideoIdentMemoryChannelZizudView::from_proto_ident(camera()).value();
  // Counted after the channel has made its control rings, so the allowance of 2 below covers video
  // regions alone.
  const auto names_before = SharedMemoryNameRecord::created_names().size();
  std::vector<std::uint8_t> frame(256 * 64 * 4);
  // A crop that widens by two rows a frame: every frame is larger than the last.
  for (std::uint32_t height = 2; height <= 64; height += 2) {
    ASSERT_TRUE(channel.write_memory_video_data_via_update(VideoDataMeta::from_video_meta_info(256, height, 4, 0), frame.data())
                    .has_value());
    const auto sizes = channel.region_slot_sizes();
    ASSERT_LE(sizes.size(), 2u) << "height " << height;
    EXPECT_EQ(sizes.back(), slot_size_of(256, height));
    EXPECT_LE(SharedMemoryNameRecord::created_names().size(), names_before + 2) << "height " << height;
  }
  // A smaller frame fits the current region: no new one.
  ASSERT_TRUE(channel.write_memory_video_data_via_update(VideoDataMeta::from_video_meta_info(256, 10, 4, 0), frame.data())
                  .has_value());
  EXPECT_EQ(channel.region_slot_sizes().back(), slot_size_of(256, 64));
}

// Frames normally trigger the removal of idle regions, so a stream that pauses would keep an old
// one. Through the manager, the region has to go without another write.
TEST(WriterManager, ATimerRemovesTheRegionTheReaderLeftWithoutAnotherFrame) {
  VideoIdentMemoryManagerZizudView manager;
  const auto allocated = manager.alloc_memory_writer_with_ident(camera()).value();
  auto reader = VideoIdentMemoryChannelRenderView::from_reader_creator_key(allocated.new_reader_necessary_info()).value();
  std::vector<std::uint8_t> frame(64 * 64 * 4);
  const auto write = [&](std::uint32_t side) {
    ASSERT_TRUE(manager.write_memory_video_data_with_proto_ident(camera(), VideoDataMeta::from_video_meta_info(side, side, 4, 0),
                                                                 frame.data())
                    .has_value());
  };
  // The control rings are already in this count. The 32 and 64 regions make it +2, and the removal
  // of the 32 region brings it to +1.
  const auto names_before = SharedMemoryNameRecord::created_names().size();
  write(32);
  ASSERT_TRUE(reader.read_video_data_via_reader().has_value());
  write(64);
  // The reader moves to the new region and reports it; the stream writes no more frames.
  auto current = reader.read_video_data_via_reader();
  ASSERT_TRUE(current.has_value());
  ASSERT_EQ(current->get().ring().slot_size(), slot_size_of(64, 64));
  EXPECT_EQ(SharedMemoryNameRecord::created_names().size(), names_before + 2);
  // The region it left goes once its grace has passed.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // Polls up to a generous deadline on a steady clock, so the test ends soon after the removal and
  // doesn't depend on the exact grace. If the deadline passes first, the check after the loop
  // fails.
  while (SharedMemoryNameRecord::created_names().size() != names_before + 1 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_EQ(SharedMemoryNameRecord::created_names().size(), names_before + 1);
  // The last frame must survive the clean-up: it lies in the 64 region, which is both the newest
  // and the reported one.
  EXPECT_EQ(manager.read_memory_video_data_with_proto_ident(camera(), true)->width(), 64u);
  manager.remove_memory_writer_with_ident(camera());
}

}  // namespace
