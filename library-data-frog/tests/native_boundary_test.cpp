/*
 * Exercises the native image code and the decoding of protobuf messages from raw bytes. The
 * decoding tests pass wire bytes through decode, which forwards a string's pointer and length, and
 * then examine either the message or the error text. The image tests start from blank, draw, and
 * compare what painted collects, so these two helpers agree on what an untouched pixel is: zero.
 * The file tests write under the test data root and look into the log directory, so both have to
 * exist and be writable.
 */
#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>

#include <gtest/gtest.h>

#include "crossed_shared_elephant/crossed_business/rectangle_packing/packing_struct/container_rectangle.hpp"
#include "crossed_shared_zoviviroz/crossed_system_const/const_value_directory.hpp"
#include "nimbo_shared_frog/nimbo_frog_both/interface_method/proto_slice_decode.hpp"
#include "nimbo_shared_frog/nimbo_frog_both/nimbo_proto_google_extra/image_bind_error_extra.hpp"
#include "nimbo_shared_frog/nimbo_frog_native/image_vision/buffered_image_native.hpp"
#include "proto_google_nimbo/business/parameter_launching/service_parameter.pb.h"
#include "proto_google_nimbo/business/shared_memory_proto/shared_memory_ident.pb.h"
#include "support/shm_test_support.hpp"

namespace {

using business::parameter_launching::service_parameter::ServiceParameterRequest_LogLevelMessage;
using business::shared_memory_proto::shared_memory_ident::ProtoSharedMemoryIdent;
using business::shared_memory_proto::shared_memory_ident::RenderReaderNecessaryInfo;
using crossed_shared_elephant::crossed_system_vision::BufferedImageError;
using crossed_shared_zoviviroz::crossed_error_system::CrateResult;
using nimbo_shared_frog::nimbo_frog_both::interface_method::proto_struct_from_slice_ptr;
using nimbo_shared_frog::nimbo_frog_both::nimbo_proto_google_extra::ImageBindError;
using nimbo_shared_frog::nimbo_frog_native::image_vision::BufferedImageNative;
using nimbo_shared_frog::nimbo_frog_native::image_vision::paint_answer;

// A bare literal argument becomes a std::string that ends at its first zero byte, so input
// containing 0x00 must be built with an explicit length, as the first row of the table below is.
template <typename M>
CrateResult<M> decode(const std::string& bytes) {
  return proto_struct_from_slice_ptr<M>(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
}

TEST(SliceDecode, KeysAreCheckedInOrderAndFailuresNameTheType) {
  struct Case {
    std::string bytes;
    const char* description;
  };
  // A key is field number * 8 + wire type. 0x06 and 0x07 have field number 0 as well as a bad wire
  // type, and the wire type is what gets reported, so it is checked before the number. The
  // six-byte key is 1 << 35, or 34359738368, beyond 32 bits; cut to 32 bits it would read as 0.
  // 0x0A announces 5 bytes and has 1; 0x49 is field 9 with a fixed 8-byte value and has 2.
  const Case cases[] = {
      {std::string("\x00", 1), "invalid tag value: 0"},
      {"\x06", "invalid wire type value: 6"},
      {"\x07", "invalid wire type value: 7"},
      {"\x80\x80\x80\x80\x80\x01", "invalid key value: 34359738368"},
      {"\x80\x80", "invalid varint"},
      {"\x0A\x05\x01", "buffer underflow"},
      {"\x49\x01\x02", "buffer underflow"},
  };
  for (const auto& one : cases) {
    const auto decoded = decode<RenderReaderNecessaryInfo>(one.bytes);
    ASSERT_FALSE(decoded.has_value()) << one.description;
    const std::string text = decoded.error().to_string();
    EXPECT_NE(text.find(one.description), std::string::npos) << text;
    EXPECT_TRUE(text.ends_with(", RenderReaderNecessaryInfo")) << text;
  }
  // 0x0F is field 1 with wire type 7. The error gives the message's own name, without the
  // ServiceParameterRequest_ prefix of the generated class.
  const auto nested = decode<ServiceParameterRequest_LogLevelMessage>("\x0F");
  EXPECT_TRUE(nested.error().to_string().ends_with(", LogLevelMessage"));
}

TEST(SliceDecode, FailureInsideANestedMessageListsTheFieldsBeingMerged) {
  // memory_ident (2) → zizud_data_memory_info (11) → a key of wire type 7.
  const std::string bytes = "\x12\x03\x5A\x01\x07";
  // The lengths 3 and 1 fit the bytes exactly, so the failure comes from the last byte and not
  // from a short buffer.
  const auto decoded = decode<RenderReaderNecessaryInfo>(bytes);
  ASSERT_FALSE(decoded.has_value());
  // The stack runs from the innermost message outwards, each entry pairing a message with the
  // field it was merging.
  EXPECT_NE(decoded.error().to_string().find(
                R"(DecodeError { description: "invalid wire type value: 7", stack: [("ProtoSharedMemoryIdent", )"
                R"("zizud_data_memory_info"), ("RenderReaderNecessaryInfo", "memory_ident")] })"),
            std::string::npos)
      << decoded.error().to_string();
  // A known field with the wrong wire type is refused too.
  EXPECT_NE(decode<RenderReaderNecessaryInfo>("\x08\x01").error().to_string().find(
                "invalid wire type: Varint (expected LengthDelimited)"),
            std::string::npos);
}

TEST(SliceDecode, MissingRequiredFieldsAndUnknownFieldsAreNoFailure) {
  // A null pointer is accepted when the length is 0 and gives an empty message; with length 3,
  // below, it must be an error.
  const auto empty = proto_struct_from_slice_ptr<RenderReaderNecessaryInfo>(nullptr, 0);
  ASSERT_TRUE(empty.has_value());
  EXPECT_FALSE(empty->has_channel_info());
  EXPECT_FALSE(proto_struct_from_slice_ptr<RenderReaderNecessaryInfo>(nullptr, 3).has_value());

  // Field 99 is unknown and dropped; channel_info is kept.
  const std::string bytes = std::string("\x98\x06\x05", 3) + "\x0A\x02hi";
  // 0x98 0x06 decodes to 24 + 6 * 128 = 792 = 99 * 8 + 0, a varint field. Its value 5 has to be
  // consumed for the next key, 0x0A, to be read in the right place.
  const auto decoded = decode<RenderReaderNecessaryInfo>(bytes).value();
  EXPECT_EQ(decoded.channel_info(), "hi");
  EXPECT_EQ(decoded.GetReflection()->GetUnknownFields(decoded).field_count(), 0);

  // An enum value this build does not know stays attached to its declared field.
  const auto level = decode<ServiceParameterRequest_LogLevelMessage>("\x08\x07").value();
  // The getter falls back to Debug while has_ reports the field as unset; the 7 still comes out
  // when encoding.
  EXPECT_EQ(level.log_level_field(), business::parameter_launching::service_parameter::ServiceParameterRequest_LogLevelMessage_LogLevelEnum_Debug);
  EXPECT_FALSE(level.has_log_level_field());
  EXPECT_EQ(level.SerializePartialAsString(), "\x08\x07");
  // A declared value read after an unknown one wins, and the unknown one is gone, so encoding
  // again reads the same; an unknown value read last still clears the field.
  const auto known_last = decode<ServiceParameterRequest_LogLevelMessage>(std::string("\x08\x07\x08\x02", 4)).value();
  // The C++ library writes unknown fields after known ones. A leftover 7 would therefore follow
  // the 2, be read last the next time and clear the field.
  EXPECT_TRUE(known_last.has_log_level_field());
  EXPECT_EQ(known_last.SerializePartialAsString(), std::string("\x08\x02", 2));
  EXPECT_EQ(decode<ServiceParameterRequest_LogLevelMessage>(known_last.SerializePartialAsString())->log_level_field(),
            known_last.log_level_field());
  EXPECT_FALSE(decode<ServiceParameterRequest_LogLevelMessage>(std::string("\x08\x02\x08\x07", 4))->has_log_level_field());

  ProtoSharedMemoryIdent ident;
  ident.mutable_zizud_data_memory_info()->set_zizud_device_field(ProtoSharedMemoryIdent::ZizudCameraOne);
  // Selecting this member clears the one set above, so the encoded bytes carry a single member.
  ident.mutable_tencent_data_memory_info()->set_instance_index(4);  // a later oneof member wins
  EXPECT_TRUE(decode<ProtoSharedMemoryIdent>(ident.SerializeAsString())->has_tencent_data_memory_info());
}

TEST(SliceDecode, NestingStopsAtOneHundredLevels) {
  // Unknown groups inside unknown groups: 101 levels deep.
  std::string deep;
  // 0xFB 0x06 is 123 + 6 * 128 = 891 = 111 * 8 + 3; 0xFC 0x06 is one more, wire type 4, which ends
  // the group.
  for (int level = 0; level < 101; ++level) deep += "\xFB\x06";  // start group of field 111
  for (int level = 0; level < 101; ++level) deep += "\xFC\x06";
  EXPECT_NE(decode<RenderReaderNecessaryInfo>(deep).error().to_string().find("recursion limit reached"), std::string::npos);
  std::string shallow;
  // Matching start and end keys keep the 99 levels well formed, so depth is the sole difference
  // from the refused input.
  for (int level = 0; level < 99; ++level) shallow += "\xFB\x06";
  for (int level = 0; level < 99; ++level) shallow += "\xFC\x06";
  EXPECT_TRUE(decode<RenderReaderNecessaryInfo>(shallow).has_value());
}

TEST(ImageBindErrorMapping, EveryImageErrorMapsToTheSameNameAndNumber) {
  for (const auto error : BufferedImageError::default_enum_vec()) {
    const auto mapped = ImageBindError::from_image_error(error);
    ASSERT_TRUE(mapped.has_value()) << error.name();
    EXPECT_EQ(static_cast<std::int32_t>(*mapped), error.code());
  }
  // Pins the size of the list, so an error added to it or dropped from it fails here even when the
  // mappings are fine.
  EXPECT_EQ(BufferedImageError::default_enum_vec().size(), 7u);
}

// Writes zeros to each row explicitly, since painted takes a nonzero value as paint.
BufferedImageNative blank(std::uint64_t width, std::uint64_t height) {
  auto image = BufferedImageNative::sized(width, height).value();
  for (std::uint64_t y = 0; y < height; ++y) {
    const auto row = image.index_height_mut(y);
    std::fill(row->begin(), row->end(), 0);
  }
  return image;
}

// Points come out row by row, so expected lists must be ordered by y and then x, with {1, 0}
// before {0, 1}. Colours used with it must be nonzero.
std::vector<std::pair<std::uint64_t, std::uint64_t>> painted(const BufferedImageNative& image) {
  std::vector<std::pair<std::uint64_t, std::uint64_t>> points;
  for (std::uint64_t y = 0; y < image.image().height(); ++y) {
    for (std::uint64_t x = 0; x < image.image().width(); ++x) {
      if (*image.index_xy(x, y) != 0) points.emplace_back(x, y);
    }
  }
  return points;
}

TEST(NativeImage, CirclesPaintOnlyInsideTheImage) {
  auto disc = blank(10, 10);
  ASSERT_TRUE(disc.fill_circle(0xFF0000FF, 0, 0, 2).has_value());
  // A pixel belongs when its squared distance is below the squared radius: (1, 1) gives 2 < 4,
  // while (2, 0) gives 4 and stays out. The parts at negative coordinates are skipped without an
  // error.
  EXPECT_EQ(painted(disc), (std::vector<std::pair<std::uint64_t, std::uint64_t>>{{0, 0}, {1, 0}, {0, 1}, {1, 1}}));

  auto ring = blank(10, 10);
  // With an inner radius of 0 the ring includes its centre and equals the disc. Equal radii, as in
  // the 3, 3 below, leave an empty range, which still succeeds.
  ASSERT_TRUE(ring.draw_circle(0xFF0000FF, 0, 0, 0, 2).has_value());
  EXPECT_EQ(painted(ring), painted(disc));
  auto nothing = blank(10, 10);
  ASSERT_TRUE(nothing.draw_circle(0xFF0000FF, 5, 5, 3, 3).has_value());
  ASSERT_TRUE(nothing.fill_circle(0xFF0000FF, 500, -500, 20).has_value());
  EXPECT_TRUE(painted(nothing).empty());
  // A huge circle only visits the image's own pixels.
  auto whole = blank(10, 10);
  // The square of 1e300 does not fit a double, and the circle must still cover 10 * 10 pixels.
  ASSERT_TRUE(whole.fill_circle(0x00FF00FF, 5, 5, 1e300).has_value());
  EXPECT_EQ(painted(whole).size(), 100u);
  auto thin = blank(10, 10);
  ASSERT_TRUE(thin.draw_circle(0x00FF00FF, 5, 5, 2, 3).has_value());
  for (const auto& [x, y] : painted(thin)) {
    // This is the squared distance, hence 4 and 9 for radii 2 and 3: (7, 5) may be painted, (8, 5)
    // may not. Subtracting 5.0 converts the unsigned coordinates to double, so x = 3 gives -2
    // instead of wrapping.
    const double distance = (x - 5.0) * (x - 5.0) + (y - 5.0) * (y - 5.0);
    EXPECT_TRUE(distance >= 4 && distance < 9) << x << ", " << y;
  }
}

TEST(NativeImage, PngFilesInAndOut) {
  const auto directory = std::filesystem::path(shm_test::data_root());
  // Pixel (2, 1) is the last of the 3 by 2 image and its four bytes differ, so swapped axes or
  // channels would show after the round trip.
  auto image = blank(3, 2);
  *image.index_xy_mut(2, 1) = 0x11223344;
  const auto path = (directory / "native.png").string();
  ASSERT_TRUE(image.save_to_png_file(path).has_value());
  const auto read = BufferedImageNative::read_with_result(path).value();
  EXPECT_EQ(*read.index_xy(2, 1), 0x11223344u);
  EXPECT_EQ(read.image().width(), 3u);

  // The temporary stream closes at the end of this statement, so the text is written out before
  // the file is read.
  std::ofstream((directory / "not-an-image.png").string()) << "plain text";
  EXPECT_FALSE(BufferedImageNative::read_with_result((directory / "not-an-image.png").string()).has_value());
  EXPECT_FALSE(BufferedImageNative::read_with_result((directory / "missing.png").string()).has_value());
  // One by two pixels need 8 bytes; 7 are refused.
  EXPECT_FALSE(BufferedImageNative::from_rgba8_raw_buffer(std::vector<std::uint8_t>(7), 1, 2).has_value());
  // The bytes are blue 3, green 2, red 1, alpha 4. The pixel value holds red in its top byte and
  // alpha in its lowest, giving 0x01020304.
  EXPECT_EQ(*BufferedImageNative::from_bgra8_raw_buffer(std::vector<std::uint8_t>{3, 2, 1, 4}, 1, 1)->index_xy(0, 0),
            0x01020304u);
}

TEST(NativeImage, PackingAnswerIsPaintedIntoTheLogDirectoryUnderItsElapsedSeconds) {
  const crossed_shared_elephant::crossed_business::rectangle_packing::packing_struct::ContainerRectangle answer;
  ASSERT_TRUE(paint_answer(answer).has_value());
  bool found = false;
  for (const auto& entry :
       std::filesystem::directory_iterator(crossed_shared_zoviviroz::crossed_system_const::get_log_directory_path())) {
    // regex_match has to cover the whole file name, so 12.png and 0.035.png count while a name
    // with a prefix does not. Once true, found stays true.
    found = found || std::regex_match(entry.path().filename().string(), std::regex(R"(\d+(\.\d+)?\.png)"));
  }
  EXPECT_TRUE(found);
}

}  // namespace
