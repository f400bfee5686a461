/*
 * Exercises the path of a video frame through the service: processing by a plugin, optional debug
 * pictures, cropping, and writing to shared memory, where a reader checks what arrived. The
 * plugin's answer is steered by an environment variable, and features are switched through the
 * process-wide launch parameter. Both outlive a test, so whoever sets them must put them back. The
 * crop position also lives in the process and moves with each cropped frame, which makes the
 * number and order of cropped writes part of the expected values.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <thread>
#include <numeric>
#include <string>
#include <vector>

#include "../../library-data-frog/tests/support/log_capture.hpp"
#include "basic_util_system/basic_util_system.hpp"
#include "crossed_shared_zoviviroz/crossed_system_const/const_value_directory.hpp"
#include "nimbo_shared_frog/nimbo_frog_native/export_closure/shared_export_memory.hpp"
#include "plugin-register/register_tencent_plugin.hpp"
#include "plugin-register/register_zizud_plugin.hpp"
#include "proto_google_nimbo/business/shared_memory_proto/image_png_buffer_array_with_ident.pb.h"
#include "proto_google_nimbo/business/shared_memory_proto/shared_memory_alloc_result.pb.h"
#include "support/shm_reader.hpp"
#include "video_data_process/video_data_process.hpp"

namespace {

using business::shared_memory_proto::image_png_buffer_array_with_ident::ImagePngBufferArrayWithIdent;
using business::shared_memory_proto::shared_memory_alloc_result::SharedMemoryAllocResult;
using Flag = ServiceParameterRequest::FeatureFlagMessage;

// The capture replaces the process logger, so it is installed before any test logs (and not
// while the tests are only listed).
class CaptureEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { (void)log_capture::LogCapture::instance(); }
};
// Registered by a static initializer, thus before the tests run. GoogleTest takes ownership of the
// object and deletes it.
const auto* const capture_environment = ::testing::AddGlobalTestEnvironment(new CaptureEnvironment());

ProtoSharedMemoryIdent zizud_stream(ProtoSharedMemoryIdent::ZizudDeviceSharedProtoEnum device) {
  ProtoSharedMemoryIdent ident;
  ident.mutable_zizud_data_memory_info()->set_zizud_device_field(device);
  return ident;
}

// Byte i holds i modulo 256, four bytes to a pixel. Neighbouring bytes differ, so a shifted or
// partial copy shows up in a comparison.
std::vector<std::uint8_t> pattern(std::size_t width, std::size_t height) {
  std::vector<std::uint8_t> pixels(width * height * 4);
  std::iota(pixels.begin(), pixels.end(), std::uint8_t{0});
  return pixels;
}

// With 1080 rows the cut starts at 257, climbs by one a frame to a third, 360, at frame 103, then
// falls to 0 at frame 463 and turns again. The 467 steps cover both turning points.
TEST(CropOscillatorTest, CutMovesByOneBetweenZeroAndAThird) {
  CropOscillator tall;
  std::vector<std::size_t> cuts;
  for (int frame = 0; frame < 104 + 360 + 3; ++frame) cuts.push_back(tall.step(1080));
  EXPECT_EQ(cuts[0], 257U);
  EXPECT_EQ(cuts[1], 258U);
  EXPECT_EQ(cuts[103], 360U);
  EXPECT_EQ(cuts[104], 359U);
  EXPECT_EQ(cuts[104 + 358], 1U);
  EXPECT_EQ(cuts[104 + 359], 0U);
  EXPECT_EQ(cuts[104 + 360], 1U);
  // A fresh oscillator is needed because the position is kept in the object. A third of 720 is
  // 240, below the starting 257, so the first cut is held to 240 and the next already descends.
  CropOscillator wide;
  EXPECT_EQ(wide.step(720), 240U);
  EXPECT_EQ(wide.step(720), 239U);
  // A third of 2 rounds down to 0, which leaves no room to move: the cut must stay at 0 and not go
  // below it.
  CropOscillator flat;
  EXPECT_EQ(flat.step(2), 0U);
  EXPECT_EQ(flat.step(2), 0U);
}

class FrameProcessTest : public ::testing::Test {
 protected:
  // Runs after a failed assertion too, so the plugin's forced answer cannot leak into the next
  // test.
  void TearDown() override { unsetenv("FAKE_EXPORT_FACE_RC_80"); }
};

TEST_F(FrameProcessTest, UnprocessedFrameIsCopied) {
  const auto source = pattern(4, 3);
  std::vector<std::uint8_t> destination(source.size(), 0);
  const auto ident = zizud_stream(ProtoSharedMemoryIdent::ZizudCameraOne);
  // With the variable unset the plugin does not process the frame, and the service must still fill
  // the destination and report 0.
  EXPECT_EQ(center_process_video_buffer(&ident, source.data(), destination.data(), 4, 3), 0);
  EXPECT_EQ(destination, source);
}

TEST_F(FrameProcessTest, ProcessedFrameKeepsThePluginsPixels) {
  setenv("FAKE_EXPORT_FACE_RC_80", "0", 1);
  const auto source = pattern(4, 3);
  std::vector<std::uint8_t> destination(source.size(), 0);
  const auto ident = zizud_stream(ProtoSharedMemoryIdent::ZizudCameraOne);
  EXPECT_EQ(center_process_video_buffer(&ident, source.data(), destination.data(), 4, 3), 0);
  // The source bytes at 0 and 5 are 0 and 5. Finding 255 and 250 proves that the plugin's output
  // was not overwritten by the plain copy.
  EXPECT_EQ(destination[0], 255);
  EXPECT_EQ(destination[5], 250);
}

TEST_F(FrameProcessTest, SameBufferAndNullBuffersAreLeftAlone) {
  auto frame = pattern(2, 2);
  const auto before = frame;
  // Source and destination are one buffer, so there is nothing to copy. The null ident is accepted
  // here as well.
  EXPECT_EQ(center_process_video_buffer(nullptr, frame.data(), frame.data(), 2, 2), 0);
  EXPECT_EQ(frame, before);
  // A null buffer on either side gives 0, not an error code.
  EXPECT_EQ(center_process_video_buffer(nullptr, nullptr, frame.data(), 2, 2), 0);
  EXPECT_EQ(center_process_video_buffer(nullptr, frame.data(), nullptr, 2, 2), 0);
}

// Width times height of each debug picture saved so far, read from the PNG headers.
std::multiset<std::uint64_t> debug_picture_areas() {
  std::multiset<std::uint64_t> areas;
  const auto directory = crossed_shared_zoviviroz::crossed_system_const::get_work_root_cached_directory_path() + "/debug-img-cache";
  // With an error_code, a directory that does not exist yet counts as empty instead of throwing.
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(directory, error)) {
    std::ifstream in(entry.path(), std::ios::binary);
    // A PNG starts with an 8-byte signature, then the length and type of the IHDR chunk, 4 bytes
    // each. Width therefore lies at 16 and height at 20, and 24 bytes are enough.
    std::array<unsigned char, 24> head{};
    // A file shorter than that, such as one still being written, is skipped and can be counted on
    // a later look.
    if (!in.read(reinterpret_cast<char*>(head.data()), head.size())) continue;
    const auto big_endian = [&head](std::size_t at) {
      // PNG numbers are big-endian: 00 00 00 04 is 4. Widening to 64 bits before the shift avoids
      // overflow in int.
      return (std::uint64_t{head[at]} << 24) | (std::uint64_t{head[at + 1]} << 16) | (std::uint64_t{head[at + 2]} << 8) | head[at + 3];
    };
    areas.insert(big_endian(16) * big_endian(20));
  }
  return areas;
}

// Hands the frame on until the saver, which takes one picture a second, has saved `count`.
std::multiset<std::uint64_t> debug_pictures_of_frames(const std::function<void()>& frame, std::size_t count) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  auto areas = debug_picture_areas();
  // Gives up after ten seconds and returns what is there, so callers must check the size
  // themselves.
  while (areas.size() < count && std::chrono::steady_clock::now() < deadline) {
    frame();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    areas = debug_picture_areas();
  }
  return areas;
}

TEST_F(FrameProcessTest, CaptureModeSavesTheSourceAndOnlyAProcessedResult) {
  auto& flags = *launch_parameter().mutable_feature_flag_data();
  flags.add_feature_vec_enum(Flag::LiveServiceCaptureProcessedImage);
  // Pictures may remain from earlier, so the expected numbers are counted from here.
  const auto before = debug_picture_areas().size();
  const auto source = pattern(4, 3);
  std::vector<std::uint8_t> destination(source.size(), 0);
  const auto ident = zizud_stream(ProtoSharedMemoryIdent::ZizudCameraOne);
  const auto frame = [&] { EXPECT_EQ(center_process_video_buffer(&ident, source.data(), destination.data(), 4, 3), 0); };
  const auto unprocessed = debug_pictures_of_frames(frame, before + 1);
  // Set only after the unprocessed round, whose single picture must show the source alone.
  setenv("FAKE_EXPORT_FACE_RC_80", "0", 1);
  const auto both = debug_pictures_of_frames(frame, before + 2);
  // The flags are process-wide and are cleared before the assertions, which may leave the test
  // early.
  flags.clear_feature_vec_enum();
  ASSERT_EQ(unprocessed.size(), before + 1);
  ASSERT_EQ(both.size(), before + 2);
  // The source alone is one 4 x 3 picture; source and result together cover at least twice that.
  EXPECT_EQ(unprocessed.count(12), 1U);
  // The area of the largest picture is compared: two 4 x 3 images of 12 pixels make at least 24,
  // however they are arranged.
  EXPECT_GE(*both.rbegin(), 24U);
}

// The first call lacks both ident and format and gets -10, so the ident is checked first. An ident
// that names no stream gives -140. The manager is null throughout, so these refusals must come
// before it is used.
TEST(WriteToMemoryTest, MissingObjectsAreRefusedInOrder) {
  std::int32_t format = 1;
  std::uint8_t pixels[4] = {};
  const ProtoSharedMemoryIdent empty;
  const auto ident = zizud_stream(ProtoSharedMemoryIdent::ZizudCameraOne);
  EXPECT_EQ(center_write_video_to_memory(nullptr, nullptr, pixels, 1, 1, 0, nullptr), -10);
  EXPECT_EQ(center_write_video_to_memory(nullptr, &ident, pixels, 1, 1, 0, nullptr), -11);
  EXPECT_EQ(center_write_video_to_memory(nullptr, &empty, pixels, 1, 1, 0, &format), -140);
}

// Removal and allocation have a code of their own per plugin, -136 to -139. Null and empty idents
// are swapped between the two plugins, so both kinds are tried on both operations.
TEST(HostCallbackTest, MissingIdentsGiveTheLivePluginsCodes) {
  auto& capture = log_capture::LogCapture::instance();
  capture.clear();
  void* manager = shared_memory_export_70_alloc_memory_writer_manager();
  const ProtoSharedMemoryIdent empty;
  SharedMemoryAllocResult result;
  EXPECT_EQ(t_zizud_17_remove_shared_memory_info(manager, nullptr), -136);
  EXPECT_EQ(t_zizud_18_alloc_shared_memory_info(manager, &empty, &result), -137);
  EXPECT_EQ(t_tencent_live_17_remove_shared_memory_info(manager, &empty), -138);
  EXPECT_EQ(t_tencent_live_18_alloc_shared_memory_info(manager, nullptr, &result), -139);
  // No record with the insert function's prefix may appear: the ident is refused before the
  // library is asked to insert anything.
  EXPECT_EQ(capture.count({"shared_memory_export_71_memory_writer_manager_insert: "}), 0U);
}

// The steps build on each other: the allocation yields the reader's description, the write fills
// the channel, and the reads need that frame. The removal comes last because the second allocation
// must still find the stream.
TEST(HostCallbackTest, StreamIsAllocatedWrittenReadAndRemoved) {
  void* manager = shared_memory_export_70_alloc_memory_writer_manager();
  const auto ident = zizud_stream(ProtoSharedMemoryIdent::ZizudCameraTwo);
  SharedMemoryAllocResult allocated;
  ASSERT_EQ(t_zizud_18_alloc_shared_memory_info(manager, &ident, &allocated), 0);
  ASSERT_TRUE(allocated.has_new_reader_necessary_info());
  std::int32_t format = 1;
  auto pixels = pattern(8, 6);
  EXPECT_EQ(center_write_video_to_memory(manager, &ident, pixels.data(), 8, 6, 90, &format), 0);
  const auto frame = service_test::read_newest_frame(allocated.new_reader_necessary_info());
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->width, 8U);
  EXPECT_EQ(frame->height, 6U);
  // No crop flag is set, so the whole 8 x 6 frame must come back byte for byte.
  EXPECT_EQ(frame->pixels, pixels);
  ImagePngBufferArrayWithIdent::ImagePngBufferWithIdentElement element;
  EXPECT_EQ(t_zizud_21_read_ident_capture_data(manager, &ident, &element, false), 0);
  EXPECT_TRUE(element.has_proto_image_png_buffer());
  ImagePngBufferArrayWithIdent all;
  EXPECT_EQ(t_zizud_20_read_all_capture_data(manager, &all, false), 0);
  EXPECT_EQ(all.image_png_vec_result_size(), 1);
  SharedMemoryAllocResult again;
  EXPECT_EQ(t_zizud_18_alloc_shared_memory_info(manager, &ident, &again), 0);
  // A second allocation of the same ident succeeds with code 0, but reports the existing stream
  // instead of a new one.
  EXPECT_TRUE(again.has_already_exist());
  EXPECT_EQ(t_zizud_17_remove_shared_memory_info(manager, &ident), 0);
}

TEST(HostCallbackTest, BuildInformationReachesThePluginsObject) {
  business::information::proto_build_info::ProtoBuildTargetInfo info;
  EXPECT_EQ(t_tencent_live_16_get_proto_build_info(&info), 0);
  EXPECT_EQ(info.compiled_target_string(), NIMBO_TARGET_TRIPLE);
}

// The only test of this program that crops: the process's oscillator starts here.
TEST(WriteToMemoryTest, ScreenStreamsAreCroppedWithTheDynamicSizeFlag) {
  launch_parameter().mutable_feature_flag_data()->add_feature_vec_enum(Flag::LiveServiceScreenOneDynamicSize);
  void* manager = shared_memory_export_70_alloc_memory_writer_manager();
  std::int32_t format = 1;
  struct Stream {
    ProtoSharedMemoryIdent ident;
    std::size_t rows_written;
  };
  // Differs from the cropped Tencent screen in its instance index alone, which shows that the
  // index takes part in the choice.
  ProtoSharedMemoryIdent tencent_other_instance;
  tencent_other_instance.mutable_tencent_data_memory_info()->set_tencent_device_field(ProtoSharedMemoryIdent::TencentScreen);
  tencent_other_instance.mutable_tencent_data_memory_info()->set_instance_index(1);
  ProtoSharedMemoryIdent tencent_screen;
  tencent_screen.mutable_tencent_data_memory_info()->set_tencent_device_field(ProtoSharedMemoryIdent::TencentScreen);
  tencent_screen.mutable_tencent_data_memory_info()->set_instance_index(0);
  // The order matters. The first cropped stream takes a cut of 257 at top and bottom and keeps 566
  // rows; the last takes 258 and keeps 564. The two between them stay at 1080 and must not advance
  // the oscillator.
  const std::vector<Stream> streams = {
      {zizud_stream(ProtoSharedMemoryIdent::ZizudScreenOne), 1080 - 2 * 257},
      {zizud_stream(ProtoSharedMemoryIdent::ZizudCameraOne), 1080},
      {tencent_other_instance, 1080},
      {tencent_screen, 1080 - 2 * 258},
  };
  auto pixels = pattern(4, 1080);
  for (const auto& stream : streams) {
    SharedMemoryAllocResult allocated;
    // The Tencent callback also allocates the Zizud streams here, since the ident selects the
    // stream.
    ASSERT_EQ(t_tencent_live_18_alloc_shared_memory_info(manager, &stream.ident, &allocated), 0);
    EXPECT_EQ(center_write_video_to_memory(manager, &stream.ident, pixels.data(), 4, 1080, 0, &format), 0);
    const auto frame = service_test::read_newest_frame(allocated.new_reader_necessary_info());
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->height, stream.rows_written) << stream.ident.ShortDebugString();
    const std::size_t cut = (1080 - stream.rows_written) / 2;
    // A row is 4 pixels of 4 bytes, so the first byte kept lies at cut * 16. For a cut of 257 that
    // is offset 4112, whose pattern value is 16, while an uncropped frame starts with 0.
    EXPECT_EQ(frame->pixels[0], pixels[cut * 4 * 4]);
  }
  launch_parameter().set_using_shared_memory(false);
  const auto idle = zizud_stream(ProtoSharedMemoryIdent::ZizudDeviceOther);
  SharedMemoryAllocResult allocated;
  ASSERT_EQ(t_zizud_18_alloc_shared_memory_info(manager, &idle, &allocated), 0);
  // With shared memory switched off the write still returns 0, but the newly allocated channel has
  // no frame to read. A stream not used before is needed, as an older frame would otherwise be
  // found.
  EXPECT_EQ(center_write_video_to_memory(manager, &idle, pixels.data(), 4, 1080, 0, &format), 0);
  EXPECT_FALSE(service_test::read_newest_frame(allocated.new_reader_necessary_info()));
  // Both settings belong to the process-wide launch parameter and would otherwise carry over to
  // tests that run later.
  launch_parameter().set_using_shared_memory(true);
  launch_parameter().clear_feature_flag_data();
}

}  // namespace
