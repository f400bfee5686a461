/*
 * Checks how video frames pass through a shared memory region: a record describes the region, a
 * writer creates it from that record, and a reader opens it from the same record or a copy. An
 * accepted write puts a 16-byte header and the pixels into one slot of a ring of four, and a read
 * hands back the newest frame. The size and key tests come first and need no region. The region
 * tests start from make_writer, and several damage a record or a slot header and expect an error
 * value in return.
 */
#include <cstring>
#include <regex>
#include <string>

#include <gtest/gtest.h>

#include "nimbo_shared_frog/nimbo_frog_both/nimbo_proto_google_extra/shared_memory_ident_extra.hpp"
#include "nimbo_shared_frog/nimbo_frog_native/shared_memory/processor_video.hpp"
#include "support/shm_test_support.hpp"

namespace {

using namespace nimbo_shared_frog::nimbo_frog_native::shared_memory;
using namespace nimbo_shared_frog::nimbo_frog_both::nimbo_proto_google_extra;

VideoMemoryIdentKey camera_key() {
  return VideoMemoryIdentKey::from_proto(into_proto_memory_ident(ProtoSharedMemoryIdent::ZizudCameraOne)).value();
}

struct MadeWriter {
  VideoMemoryNecessaryInfo record;
  VideoSharedDataWriter writer;
};

// The record comes first and create_writer makes the region from it, with width x height x 4 bytes
// as the largest frame. ASSERT cannot be used in a function that returns a value, so a failure
// throws and GoogleTest reports it for the calling test.
MadeWriter make_writer(std::uint32_t width, std::uint32_t height) {
  auto record = VideoMemoryNecessaryInfo::from_video_info(VideoDataMeta::from_video_meta_info(width, height, 4, 0),
                                                          camera_key());
  auto writer = VideoSharedDataWriter::create_writer(record);
  if (!writer) throw std::runtime_error(writer.error().to_string());
  return MadeWriter{record, std::move(*writer)};
}

// Frame bytes that carry the counter in a form check_frame can read back, so a test can tell which
// write a read returned.
std::vector<std::uint8_t> pattern(std::size_t length, std::uint64_t counter) {
  std::vector<std::uint8_t> bytes(length);
  shm_test::fill_frame(bytes.data(), length, counter);
  return bytes;
}

TEST(VideoFrameHeader, SizesOfFramesAndSlots) {
  // An empty optional stands for a size that does not fit in 64 bits.
  struct Case {
    std::uint32_t width, height, bytes_per_pixel;
    std::optional<std::uint64_t> frame, slot;
  };
  // A slot is the frame plus a 16-byte header, rounded up to a multiple of 8: 3 x 1 x 4 is 12,
  // with the header 28, rounded 32. The fifth case stays just inside 64 bits; with four bytes a
  // pixel the product would pass them, so both sizes are empty rather than wrapped.
  const Case cases[] = {
      {2, 2, 4, 16, 32},
      {3, 1, 4, 12, 32},
      {0, 0, 4, 0, 16},
      {1920, 1080, 4, 8'294'400, 8'294'416},
      {0xFFFFFFFF, 0xFFFFFFFF, 1, 0xFFFFFFFE00000001ULL, 0xFFFFFFFE00000018ULL},
      {0xFFFFFFFF, 0xFFFFFFFF, 4, std::nullopt, std::nullopt},
  };
  for (const auto& one : cases) {
    const auto header = VideoDataMeta::from_video_meta_info(one.width, one.height, one.bytes_per_pixel, 9);
    EXPECT_EQ(header.frame_size_u8_count(), one.frame) << header.debug_text();
    EXPECT_EQ(header.slot_size_u8_count(), one.slot) << header.debug_text();
  }
  EXPECT_EQ(VideoDataMeta::from_video_meta_info(2, 2, 4, 0).debug_text(),
            "VideoDataMeta { width: 2, height: 2, pixel_u8_count: 4, rotation: 0 }");
  const VideoDataMeta defaults;
  EXPECT_EQ(defaults.pixel_u8_count, 4u);
  EXPECT_EQ(defaults.width, 0u);
}

// A key has two halves, and the half its ident does not use holds -1 as device type.
TEST(VideoMemoryIdentKey, KeysFromIdents) {
  const auto camera = camera_key();
  EXPECT_EQ(camera.zizud_memory_info.zizud_device_memory_type, 1);
  EXPECT_EQ(camera.zizud_memory_info.zizud_remote_uid, 0u);
  EXPECT_EQ(camera.tencent_memory_info.tencent_device_memory_type, -1);
  EXPECT_EQ(camera.tencent_memory_info.tencent_remote_user_size, 0u);
  for (auto byte : camera.tencent_memory_info.tencent_remote_user_id) ASSERT_EQ(byte, 0);

  // A remote user is told by its uid, so here even the half in use keeps -1 as device type.
  const auto remote = VideoMemoryIdentKey::from_proto(into_proto_memory_ident(ZizudSharedMemoryType(ZizudRemoteUserId{12345}))).value();
  EXPECT_EQ(remote.zizud_memory_info.zizud_device_memory_type, -1);
  EXPECT_EQ(remote.zizud_memory_info.zizud_remote_uid, 12345u);

  const auto screen = VideoMemoryIdentKey::from_proto(into_proto_memory_ident(ProtoSharedMemoryIdent::TencentScreen, 3)).value();
  EXPECT_EQ(screen.zizud_memory_info.zizud_device_memory_type, -1);
  EXPECT_EQ(screen.tencent_memory_info.tencent_device_memory_type, 15);
  EXPECT_EQ(screen.tencent_memory_info.tencent_instance_index, 3u);

  // One id is shorter and one longer than the 1024-byte array. With 3, bytes 3 to 1023 must be
  // padded with letters or digits; with 1500, the id is cut, the size is 1024 and the padding loop
  // does not run.
  for (const std::size_t length : {std::size_t{3}, std::size_t{1500}}) {
    RemoteTencentUserIdent user;
    user.set_tencent_remote_user_string_field(std::string(length, 'x').replace(0, 3, "abc"));
    user.set_tencent_device_field(ProtoSharedMemoryIdent::TencentCamera);
    const auto key = VideoMemoryIdentKey::from_proto(into_proto_memory_ident(TencentSharedMemoryType(user), 2)).value();
    const auto& tencent = key.tencent_memory_info;
    EXPECT_EQ(tencent.tencent_device_memory_type, 14);
    EXPECT_EQ(tencent.tencent_instance_index, 2u);
    EXPECT_EQ(tencent.tencent_remote_user_size, std::min<std::size_t>(length, 1024));
    EXPECT_EQ(std::string(tencent.tencent_remote_user_id.begin(), tencent.tencent_remote_user_id.begin() + 3), "abc");
    for (std::size_t at = std::min<std::size_t>(length, 1024); at < 1024; ++at) {
      ASSERT_TRUE(std::isalnum(tencent.tencent_remote_user_id[at])) << at;
    }
    EXPECT_EQ(key.zizud_memory_info.zizud_device_memory_type, -1);
  }
}

// Covers the outer oneof and the inner one of both families. A mutable_ call sets the outer member
// while the inner oneof stays unset, so the conversion has to look at both levels.
TEST(VideoMemoryIdentKey, IdentWithoutItsOneofIsRefused) {
  ProtoSharedMemoryIdent no_member;
  ProtoSharedMemoryIdent no_zizud_member;
  no_zizud_member.mutable_zizud_data_memory_info();
  ProtoSharedMemoryIdent no_tencent_member;
  no_tencent_member.mutable_tencent_data_memory_info()->set_instance_index(1);
  const std::pair<const ProtoSharedMemoryIdent*, const char*> cases[] = {
      {&no_member, ": shared_memory_type"},
      {&no_zizud_member, ": zizud_shared_memory_type"},
      {&no_tencent_member, ": tencent_shared_memory_type"},
  };
  for (const auto& [ident, oneof] : cases) {
    const auto key = VideoMemoryIdentKey::from_proto(*ident);
    ASSERT_FALSE(key.has_value()) << oneof;
    const std::string text = key.error().to_string();
    EXPECT_NE(text.find(" is empty at position: "), std::string::npos) << text;
    EXPECT_TRUE(text.ends_with(oneof)) << text;
  }
}

TEST(VideoMemoryIdentKey, BuildersMakeTheIdentsTheyName) {
  EXPECT_EQ(into_proto_memory_ident(ProtoSharedMemoryIdent::ZizudScreenOne).zizud_data_memory_info().zizud_device_field(),
            ProtoSharedMemoryIdent::ZizudScreenOne);
  const auto tencent = into_proto_memory_ident(ProtoSharedMemoryIdent::TencentCamera, 7);
  EXPECT_EQ(tencent.tencent_data_memory_info().tencent_device_field(), ProtoSharedMemoryIdent::TencentCamera);
  EXPECT_EQ(tencent.tencent_data_memory_info().instance_index(), 7u);
  // Serialized bytes are compared because generated protobuf messages have no equality operator.
  EXPECT_EQ(into_proto_memory_ident(tencent.tencent_data_memory_info()).SerializeAsString(), tencent.SerializeAsString());
  // No index is passed here: it has to come along inside the value, or the 7 would be lost.
  EXPECT_EQ(into_proto_memory_ident(*shared_memory_type(tencent)).SerializeAsString(), tencent.SerializeAsString());
  EXPECT_EQ(into_proto_memory_ident(ZizudSharedMemoryType(ZizudRemoteUserId{9})).zizud_data_memory_info().zizud_remote_user_id_field(),
            9u);
}

// Two records of the same size and key must still name different regions, or the two writers would
// meet in one memory.
TEST(VideoFrameRegion, WriterRecordDescribesItsOwnNewRegion) {
  auto first = make_writer(2, 2);
  auto second = make_writer(2, 2);
  EXPECT_EQ(first.record.video_extra_info.max_frame_u8_count, 16u);
  EXPECT_EQ(first.record.video_extra_info.meta_u8_count, 16u);
  EXPECT_EQ(first.record.video_extra_info.max_paralleled_cached_size, 4u);
  // Four slots of 16 + 16 bytes are 128, and the 640 bytes outside the slots make 768.
  EXPECT_EQ(first.record.shared_necessary_info.mapping_size, 768u);
  EXPECT_FALSE(first.record.shared_necessary_info == second.record.shared_necessary_info);
  EXPECT_TRUE(first.writer.necessary_info().shared_necessary_info == first.record.shared_necessary_info);
  EXPECT_TRUE(shm_test::shm_exists(first.record.shared_necessary_info.linking_str()));
}

TEST(VideoFrameRegion, FrameThatDoesNotFitIsRefusedAndTheRingIsUntouched) {
  auto made = make_writer(4, 4);  // slot 80 bytes: frames of up to 64 bytes
  // Opened before any write, so that the read after the refused write can show a ring still
  // without a frame.
  auto reader = VideoSharedDataReader::create_reader(made.record).value();
  // 65 bytes and the header are 81, rounded up to 88, which is more than the slot's 80.
  const auto too_big = VideoDataMeta::from_video_meta_info(65, 1, 1, 0);
  const auto bytes = pattern(65, 1);
  const auto refused = made.writer.write_memory_data(bytes.data(), too_big);
  ASSERT_FALSE(refused.has_value());
  EXPECT_NE(refused.error().to_string().find(
                "not write, VideoDataMeta { width: 65, height: 1, pixel_u8_count: 1, rotation: 0 }, target each size: "
                "88, current each size: 80"),
            std::string::npos)
      << refused.error().to_string();
  EXPECT_NE(reader.read_memory_video_data().error().to_string().find("write data not init: 255"), std::string::npos);

  // 16 x 1 x 4 is exactly 64 bytes. The shape differs from the region's 4 x 4, which is accepted
  // because the byte count decides what fits. The source holds 65 bytes, and the last must not
  // appear in the read.
  const auto exact = VideoDataMeta::from_video_meta_info(16, 1, 4, 3);
  ASSERT_TRUE(made.writer.write_memory_data(bytes.data(), exact).has_value());
  const auto read = reader.read_memory_video_data().value();
  EXPECT_EQ(read.data, std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + 64));
  EXPECT_EQ(read.meta.rotation, 3u);
}

TEST(VideoFrameRegion, ReaderGetsTheNewestFrameOfWhateverSizeFits) {
  auto made = make_writer(64, 48);
  auto reader = VideoSharedDataReader::create_reader(made.record).value();
  const auto none = reader.read_memory_video_data();
  ASSERT_FALSE(none.has_value());
  EXPECT_TRUE(std::regex_search(none.error().to_string(),
                                std::regex(R"(write data not init: 255, "/[A-Za-z0-9]{15}", type: VideoDataWithMeta$)")))
      << none.error().to_string();
  EXPECT_TRUE(made.writer.read_memory_data(true).error().to_string().ends_with("type: Result<BufferedImage, CrateError>"));

  // Three frames go in without a read between them, so the reader must skip to frame 3 and not
  // start with the oldest.
  for (std::uint64_t frame = 1; frame <= 3; ++frame) {
    const auto bytes = pattern(64 * 48 * 4, frame);
    ASSERT_TRUE(made.writer.write_memory_data(bytes.data(), VideoDataMeta::from_video_meta_info(64, 48, 4, 0)).has_value());
  }
  EXPECT_EQ(shm_test::check_frame(reader.read_memory_video_data()->data.data(), 64 * 48 * 4), 3u);

  // 32 x 24 x 4 is 3072 bytes in slots made for 12288. The read must take its length from the
  // slot's header, or bytes past the frame would come along.
  const auto small = pattern(32 * 24 * 4, 4);
  ASSERT_TRUE(made.writer.write_memory_data(small.data(), VideoDataMeta::from_video_meta_info(32, 24, 4, 1)).has_value());
  const auto read = reader.read_memory_video_data().value();
  EXPECT_EQ(read.data, small);
  EXPECT_EQ(read.meta.width, 32u);
  EXPECT_EQ(read.meta.height, 24u);
  EXPECT_EQ(read.meta.rotation, 1u);
}

TEST(VideoFrameRegion, ImageReadTakesTheByteOrderAsGiven) {
  auto rgba_region = make_writer(2, 1);
  auto bgra_region = make_writer(2, 1);
  const std::vector<std::uint8_t> rgba{1, 2, 3, 4, 5, 6, 7, 8};
  const std::vector<std::uint8_t> bgra{3, 2, 1, 4, 7, 6, 5, 8};
  const auto header = VideoDataMeta::from_video_meta_info(2, 1, 4, 0);
  ASSERT_TRUE(rgba_region.writer.write_memory_data(rgba.data(), header).has_value());
  ASSERT_TRUE(bgra_region.writer.write_memory_data(bgra.data(), header).has_value());
  // The flag is true for RGBA bytes and false for BGRA. The header does not record the order, so
  // the caller has to know it. With the right flag both regions give 0x01020304, red in the top
  // byte and alpha in the lowest.
  const auto from_rgba = rgba_region.writer.read_memory_data(true).value();
  const auto from_bgra = bgra_region.writer.read_memory_data(false).value();
  EXPECT_EQ(from_rgba.width(), 2u);
  EXPECT_EQ(*from_rgba.index_xy(0, 0), 0x01020304u);
  EXPECT_EQ(*from_bgra.index_xy(0, 0), 0x01020304u);
  EXPECT_EQ(*from_bgra.index_xy(1, 0), 0x05060708u);
}

TEST(VideoFrameRegion, ReaderRefusesRecordsThatDoNotDescribeTheirRegion) {
  auto made = make_writer(8, 8);
  struct Case {
    const char* what;
    void (*damage)(VideoMemoryNecessaryInfo&);
  };
  // The region has four slots of 256 + 16 bytes, so its mapping size is 4 x 272 + 640 = 1728; five
  // slots would need 2000. UINT64_MAX - 3 wraps to 12 when the header's 16 is added, so a check of
  // the sum alone would see a tiny slot.
  const Case cases[] = {
      {"no slots", [](VideoMemoryNecessaryInfo& r) { r.video_extra_info.max_paralleled_cached_size = 0; }},
      {"65 slots", [](VideoMemoryNecessaryInfo& r) { r.video_extra_info.max_paralleled_cached_size = 65; }},
      {"5 slots", [](VideoMemoryNecessaryInfo& r) { r.video_extra_info.max_paralleled_cached_size = 5; }},
      {"header of 17", [](VideoMemoryNecessaryInfo& r) { r.video_extra_info.meta_u8_count = 17; }},
      {"header of 0", [](VideoMemoryNecessaryInfo& r) { r.video_extra_info.meta_u8_count = 0; }},
      {"frame size that overflows", [](VideoMemoryNecessaryInfo& r) { r.video_extra_info.max_frame_u8_count = UINT64_MAX - 3; }},
      {"larger frames than the region holds", [](VideoMemoryNecessaryInfo& r) {
         // This record agrees with itself: 4 x (1024 + 16) + 640 = 4800. It has to be compared
         // with the real region of 1728 bytes, or reads would run past the mapping.
         r.video_extra_info.max_frame_u8_count *= 4;
         r.shared_necessary_info.mapping_size = 4 * (r.video_extra_info.max_frame_u8_count + 16) + 640;
       }},
      {"mapping size of another layout", [](VideoMemoryNecessaryInfo& r) { r.shared_necessary_info.mapping_size += 8; }},
      {"path longer than the name", [](VideoMemoryNecessaryInfo& r) { r.shared_necessary_info.mapping_link_file_path_size = 40; }},
      {"path of another object", [](VideoMemoryNecessaryInfo& r) { r.shared_necessary_info.mapping_link_file_path[4] ^= 0x20; }},
      {"name that is not letters and digits", [](VideoMemoryNecessaryInfo& r) {
         r.shared_necessary_info.mapping_link_name[7] = '.';
         r.shared_necessary_info.mapping_link_file_path[7] = '.';
       }},
      {"region that does not exist", [](VideoMemoryNecessaryInfo& r) {
         // Flipping 0x20 changes the case of a letter, which gives a well-formed name that nothing
         // was created under. A digit turns into a control character instead, and is refused as
         // well.
         r.shared_necessary_info.mapping_link_name[9] ^= 0x20;
         r.shared_necessary_info.mapping_link_file_path[9] ^= 0x20;
       }},
  };
  for (const auto& one : cases) {
    auto record = made.record;
    one.damage(record);
    const auto reader = VideoSharedDataReader::create_reader(record);
    EXPECT_FALSE(reader.has_value()) << one.what;
  }
  // The untouched record still opens, so the refusals came from the damage and left the region
  // usable.
  EXPECT_TRUE(VideoSharedDataReader::create_reader(made.record).has_value());
}

TEST(VideoFrameRegion, DamagedHeaderInASlotIsRefusedBeforeAnyCopy) {
  auto made = make_writer(8, 8);
  auto reader = VideoSharedDataReader::create_reader(made.record).value();
  const auto bytes = pattern(8 * 8 * 4, 1);
  ASSERT_TRUE(made.writer.write_memory_data(bytes.data(), VideoDataMeta::from_video_meta_info(8, 8, 4, 0)).has_value());
  // Another mapping of the same region, as a damaging process would have.
  auto raw = MemoryMapData::open_shared_memory(made.record.shared_necessary_info).value();
  // The first write to a new region lands in slot 0, and a slot begins with its header, so the
  // copies below hit the header of the frame the reader will choose.
  auto* slot0 = raw.get_data_ptr() + GenericSharedDataInner::slots_offset;
  // The slot has 272 bytes. The first header needs 288 + 16 = 304 and the last 320 + 16 = 336; the
  // middle one overflows 64 bits and must not wrap to a size that fits.
  const std::uint32_t damaged[][4] = {{9, 8, 4, 0}, {0xFFFFFFFF, 0xFFFFFFFF, 4, 0}, {8, 8, 5, 0}};
  // The reference keeps the row an array, so sizeof below gives its 16 bytes; a plain auto would
  // decay to a pointer.
  for (const auto& header : damaged) {
    std::memcpy(slot0, header, sizeof header);
    const auto read = reader.read_memory_video_data();
    ASSERT_FALSE(read.has_value()) << header[0] << " x " << header[1];
    EXPECT_NE(read.error().to_string().find("frame header out of slot: VideoDataMeta"), std::string::npos);
  }
  // Three bytes a pixel fits the slot for a copy but not for an image of four.
  const std::uint32_t three_bytes[4] = {8, 8, 3, 0};
  std::memcpy(slot0, three_bytes, sizeof three_bytes);
  EXPECT_TRUE(reader.read_memory_video_data().has_value());
  EXPECT_FALSE(made.writer.read_memory_data(true).has_value());
  // Refused reads are among those above, so a hold kept on an error return would show here.
  EXPECT_EQ(raw.get_data_ptr()[528], 0);  // every hold was given back
}

}  // namespace
