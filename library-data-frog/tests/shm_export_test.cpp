/*
 * Drives the exported shared memory functions through opaque handles and callbacks, and checks
 * their return codes, outputs and log texts. ExportedStream allocates a writer manager and inserts
 * one stream; the description it gets back becomes the text that open_reader turns into a reader
 * handle, and frames written through the manager then arrive in the remember callback. Protobuf
 * results come back through a setter callback, mostly parse_into, while failed frame reads and
 * writes are looked up in the rate-limited logger. A stream must be inserted before a reader is
 * opened on it, and a released reader handle is refused from then on.
 */
#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "crossed_shared_elephant/crossed_system_vision/buffered_image.hpp"
#include "nimbo_shared_frog/nimbo_frog_both/nimbo_proto_google_extra/shared_memory_ident_extra.hpp"
#include "nimbo_shared_frog/nimbo_frog_native/export_closure/shared_export_memory.hpp"
#include "nimbo_shared_frog/nimbo_frog_native/export_closure/shared_memory_error_limited.hpp"
#include "nimbo_shared_frog/nimbo_frog_native/shared_memory/processor_quantization.hpp"
#include "nimbo_shared_zoviviroz/nimbo_system_compress/string_byte_ship.hpp"
#include "proto_google_nimbo/business/shared_memory_proto/image_png_buffer_array_with_ident.pb.h"
#include "proto_google_nimbo/business/shared_memory_proto/shared_memory_alloc_result.pb.h"
#include "support/shm_test_support.hpp"
#include "support/trace_logging_environment.hpp"

namespace {

using business::shared_memory_proto::image_png_buffer_array_with_ident::ImagePngBufferArrayWithIdent;
using business::shared_memory_proto::image_png_buffer_array_with_ident::ImagePngBufferArrayWithIdent_ImagePngBufferWithIdentElement;
using business::shared_memory_proto::shared_memory_alloc_result::SharedMemoryAllocResult;
using crossed_shared_elephant::crossed_system_vision::BufferedImage;
using nimbo_shared_frog::nimbo_frog_both::nimbo_proto_google_extra::into_proto_memory_ident;
using nimbo_shared_frog::nimbo_frog_native::export_closure::SharedMemoryShared61ErrorLimited;
using namespace nimbo_shared_frog::nimbo_frog_native::shared_memory;
using nimbo_shared_zoviviroz::nimbo_system_compress::StringByteShip;

// The comma expression runs the logging setup during static initialization, so the log file is in
// place before the first test body runs.
const bool logging_ready = (shm_test::log_to_file_at_trace_before_tests(), true);

// Setter callback for the exports: target must really point to a Message, as the cast is
// unchecked. Parsing clears the message first, so one object can take several results in turn. The
// bytes are copied into the message and need not outlive the call.
template <typename Message>
std::int32_t parse_into(void* target, const std::uint8_t* bytes, std::size_t length) {
  return static_cast<Message*>(target)->ParseFromArray(bytes, static_cast<int>(length)) ? 0 : -1006;
}

// Ignores its target and bytes, so a null target is fine; the odd code shows whether an export
// hands the setter's answer on.
std::int32_t answer_seven(void*, const std::uint8_t*, std::size_t) { return 7; }

// How often the rate-limited logger holds a text containing `part` at Error level.
std::size_t limited_count(const std::string& part) {
  // The lock is held for the whole walk because exports may add entries meanwhile. Counts are
  // summed over all matching texts, and they can include earlier failures, so tests compare with a
  // count taken before or ask for at least one.
  const auto store = SharedMemoryShared61ErrorLimited::once_cell_log_center_limited(2);
  std::lock_guard guard(store->lock);
  std::size_t count = 0;
  for (const auto& [text, occurrences] : store->entries) {
    if (text.find(part) != std::string::npos) count += occurrences.count;
  }
  return count;
}

// Borrows the string's buffer: the pointer holds only while the string lives unchanged.
const std::uint8_t* bytes_of(const std::string& text) { return reinterpret_cast<const std::uint8_t*>(text.data()); }

// A writer manager with one stream, driven through the exports.
struct ExportedStream {
  // Members are initialized in declaration order, so manager, ident and allocated are ready when
  // the constructor body passes them to the insert.
  void* manager = shared_memory_export_70_alloc_memory_writer_manager();
  std::string ident = into_proto_memory_ident(ProtoSharedMemoryIdent::ZizudCameraOne).SerializeAsString();
  SharedMemoryAllocResult allocated;

  ExportedStream() {
    // A constructor cannot use the ASSERT macros, which return from the function, so a failed
    // insert is recorded and the test goes on.
    EXPECT_EQ(shared_memory_export_71_memory_writer_manager_insert(manager, bytes_of(ident), ident.size(), &allocated,
                                                                   parse_into<SharedMemoryAllocResult>),
              0);
  }
  // Text form that open_reader takes: the serialized description from the insert, written as
  // hexadecimal digits. It stays valid input for as many readers as a test opens.
  [[nodiscard]] std::string reader_info() const {
    return StringByteShip::from_byte_to_string_url_safe(allocated.new_reader_necessary_info().SerializeAsString()).value();
  }
  // The size of pixels is not passed on, so unless the call is meant to be refused, the vector
  // must hold width * height * 4 bytes, for example 96 for a 6 x 4 frame.
  std::int32_t write(const std::vector<std::uint8_t>& pixels, std::size_t width, std::size_t height,
                     std::uint32_t rotation = 0) const {
    return shared_memory_export_74_memory_writer_manager_write_data(manager, bytes_of(ident), ident.size(),
                                                                    pixels.data(), width, height, 4, rotation);
  }
};

// Gives nullptr when the text is refused; otherwise the caller releases the handle with export 62.
void* open_reader(const std::string& text) {
  return shared_memory_export_60_alloc_memory_channel_reader(bytes_of(text), text.size());
}

// Context object for remember. It records the last frame delivered, and answer is what the
// callback returns to the export, so a test can make a read fail from inside.
struct Seen {
  int calls = 0;
  std::vector<std::uint8_t> pixels;
  std::size_t width = 0, height = 0, rotation = 0;
  std::int32_t answer = 0;
};

std::int32_t remember(void* context, const std::uint8_t* pixels, std::size_t width, std::size_t height,
                      std::size_t rotation) {
  auto& seen = *static_cast<Seen*>(context);
  ++seen.calls;
  // Copies the pixels out, so the test can compare them after the read has returned. The byte
  // count comes from the sides alone, at 4 bytes per pixel.
  seen.pixels.assign(pixels, pixels + width * height * 4);
  seen.width = width;
  seen.height = height;
  seen.rotation = rotation;
  return seen.answer;
}

TEST(SharedMemoryExports, ReaderGetsTheFrameInPlaceOnceTheWriterHasOne) {
  ExportedStream stream;
  void* reader = open_reader(stream.reader_info());
  ASSERT_NE(reader, nullptr);
  Seen seen;
  // With no frame written yet, a valid handle answers -2 and the callback is not entered; -1 is
  // the answer for a handle that is refused.
  EXPECT_EQ(shared_memory_export_61_memory_channel_reader_read_data(reader, &seen, remember), -2);
  EXPECT_EQ(seen.calls, 0);

  std::vector<std::uint8_t> frame(6 * 4 * 4);
  shm_test::fill_frame(frame.data(), frame.size(), 77);
  // The reader was opened before this write, so the next read also shows that an open reader picks
  // up a later frame.
  ASSERT_EQ(stream.write(frame, 6, 4, 90), 0);
  EXPECT_EQ(shared_memory_export_61_memory_channel_reader_read_data(reader, &seen, remember), 0);
  EXPECT_EQ(seen.calls, 1);
  EXPECT_EQ(seen.pixels, frame);
  EXPECT_EQ(seen.width, 6u);
  EXPECT_EQ(seen.height, 4u);
  EXPECT_EQ(seen.rotation, 90u);

  // A nonzero answer from the callback turns the whole read into -2. The 5 itself is not returned;
  // it shows up only in the logged text.
  seen.answer = 5;
  const auto before = limited_count("read error: 5");
  EXPECT_EQ(shared_memory_export_61_memory_channel_reader_read_data(reader, &seen, remember), -2);
  EXPECT_EQ(limited_count("read error: 5"), before + 1);
  EXPECT_EQ(shared_memory_export_62_release_memory_channel_reader(reader), 0);
}

// Three threads read through one handle while the main thread releases it. Repeating this 50 times
// varies the point at which the release lands.
TEST(SharedMemoryExports, AReleaseWhileOtherThreadsReadEndsTheirReadsNotThePixels) {
  ExportedStream stream;
  std::vector<std::uint8_t> frame(16 * 16 * 4);
  shm_test::fill_frame(frame.data(), frame.size(), 9);
  ASSERT_EQ(stream.write(frame, 16, 16), 0);
  for (int round = 0; round < 50; ++round) {
    void* reader = open_reader(stream.reader_info());
    ASSERT_NE(reader, nullptr);
    std::atomic<int> started{0};
    std::atomic<int> wrong{0};
    std::vector<std::thread> readers;
    for (int thread = 0; thread < 3; ++thread) {
      readers.emplace_back([&] {
        Seen seen;
        // Counted before the first read, so the release below waits until all three threads run. A
        // thread may still find the handle gone on its first read, which is a valid outcome.
        ++started;
        // Reads until the handle is gone: each read is whole or refused.
        while (true) {
          const std::int32_t code = shared_memory_export_61_memory_channel_reader_read_data(reader, &seen, remember);
          // Only -1 ends the loop. A -2 would mean a live handle failed to read the frame, and
          // that counts as wrong.
          if (code == -1) break;
          // The comparison and the || bind tighter than +=, so each bad read adds exactly 1. The
          // pixel comparison is reached only when the code is 0.
          wrong += code != 0 || seen.pixels != frame;
        }
      });
    }
    while (started.load() < 3) std::this_thread::yield();
    EXPECT_EQ(shared_memory_export_62_release_memory_channel_reader(reader), 0);
    // The threads hold references to locals of this round, so they must be joined before those go
    // out of scope.
    for (auto& thread : readers) thread.join();
    EXPECT_EQ(wrong.load(), 0) << "round " << round;
  }
}

TEST(SharedMemoryExports, HandlesOfAnotherKindOrNoneAreRefused) {
  ExportedStream stream;
  Seen seen;
  // The manager is a live handle of another kind, so this shows that the kind is checked and not
  // just whether the pointer is null.
  EXPECT_EQ(shared_memory_export_61_memory_channel_reader_read_data(stream.manager, &seen, remember), -1);
  EXPECT_EQ(shared_memory_export_61_memory_channel_reader_read_data(nullptr, &seen, remember), -1);
  EXPECT_EQ(shared_memory_export_62_release_memory_channel_reader(stream.manager), -1);
  const auto log = shm_test::log_file_text();
  EXPECT_NE(log.find("shared_memory_export_61_memory_channel_reader_read_data error: "), std::string::npos);
  EXPECT_NE(log.find("cast_box_ref_ptr error"), std::string::npos);

  void* reader = open_reader(stream.reader_info());
  ASSERT_NE(reader, nullptr);
  SharedMemoryAllocResult ignored;
  // The same check the other way round: a reader handle is no writer manager, although ident and
  // setter are valid.
  EXPECT_EQ(shared_memory_export_71_memory_writer_manager_insert(reader, bytes_of(stream.ident), stream.ident.size(),
                                                                 &ignored, parse_into<SharedMemoryAllocResult>),
            -1);
  EXPECT_EQ(shared_memory_export_73_memory_writer_manager_remove(nullptr, bytes_of(stream.ident), stream.ident.size()), -1);
  EXPECT_EQ(shared_memory_export_75_1_memory_writer_manager_read_all_data(reader, &ignored, answer_seven, true), -1);
  // The first release answers 0; a second release or a read on the same pointer value answers -1,
  // so a stale handle is recognized.
  EXPECT_EQ(shared_memory_export_62_release_memory_channel_reader(reader), 0);
  EXPECT_EQ(shared_memory_export_62_release_memory_channel_reader(reader), -1);  // gone
  EXPECT_EQ(shared_memory_export_61_memory_channel_reader_read_data(reader, &seen, remember), -1);
}

TEST(SharedMemoryExports, AllocationAnswersThroughTheSetter) {
  ExportedStream stream;
  ASSERT_TRUE(stream.allocated.has_new_reader_necessary_info());
  SharedMemoryAllocResult again;
  // Inserting the same ident twice is no failure: the call answers 0 and the result switches to
  // already_exist, carrying the channel_info of the first allocation.
  ASSERT_EQ(shared_memory_export_71_memory_writer_manager_insert(stream.manager, bytes_of(stream.ident), stream.ident.size(),
                                                                 &again, parse_into<SharedMemoryAllocResult>),
            0);
  ASSERT_TRUE(again.has_already_exist());
  EXPECT_EQ(again.already_exist().channel_info(), stream.allocated.new_reader_necessary_info().channel_info());
  // The setter's own code becomes the result of the export, so a caller can tell its own failure
  // codes apart.
  EXPECT_EQ(shared_memory_export_71_memory_writer_manager_insert(stream.manager, bytes_of(stream.ident), stream.ident.size(),
                                                                 nullptr, answer_seven),
            7);
  // As a protobuf tag, 0x07 means field 0 with wire type 7, neither of which exists, so the ident
  // cannot be parsed.
  const std::string broken = "\x07";
  EXPECT_EQ(shared_memory_export_71_memory_writer_manager_insert(stream.manager, bytes_of(broken), broken.size(), &again,
                                                                 parse_into<SharedMemoryAllocResult>),
            -1);
  const std::string unknown = into_proto_memory_ident(ProtoSharedMemoryIdent::ZizudScreenTwo).SerializeAsString();
  // Removing a well-formed ident that has no stream answers 0, while one that cannot be parsed
  // answers -1.
  EXPECT_EQ(shared_memory_export_73_memory_writer_manager_remove(stream.manager, bytes_of(unknown), unknown.size()), 0);
  EXPECT_EQ(shared_memory_export_73_memory_writer_manager_remove(stream.manager, bytes_of(broken), broken.size()), -1);
}

TEST(SharedMemoryExports, FrameWritesThatFailGoToTheRateLimitedLogger) {
  ExportedStream stream;
  // 16 bytes are exactly one 2 x 2 frame at 4 bytes per pixel.
  std::vector<std::uint8_t> frame(16);
  const std::string unknown = into_proto_memory_ident(ProtoSharedMemoryIdent::ZizudScreenTwo).SerializeAsString();
  const auto before = limited_count("proto ident empty: ");
  EXPECT_EQ(shared_memory_export_74_memory_writer_manager_write_data(stream.manager, bytes_of(unknown), unknown.size(),
                                                                     frame.data(), 2, 2, 4, 0),
            -1);
  EXPECT_EQ(limited_count("proto ident empty: "), before + 1);
  // A side beyond 32 bits is refused, not cut to its low bits.
  EXPECT_EQ(stream.write(frame, (std::size_t{1} << 32) + 2, 1), -1);
  // The width is 2^32 + 2 = 4294967298. Cut to 32 bits it would be 2, and a 2 x 1 frame fits the
  // buffer, so the write would wrongly succeed.
  EXPECT_GE(limited_count("frame size error: 4294967298 x 1"), 1u);
  // Null pixels are refused when the sides ask for bytes; the 0 x 0 write at the end needs none
  // and is accepted.
  EXPECT_EQ(shared_memory_export_74_memory_writer_manager_write_data(stream.manager, bytes_of(stream.ident),
                                                                     stream.ident.size(), nullptr, 2, 2, 4, 0),
            -1);
  EXPECT_GE(limited_count("frame pixels error: null pixels"), 1u);
  EXPECT_EQ(shared_memory_export_74_memory_writer_manager_write_data(nullptr, bytes_of(stream.ident), stream.ident.size(),
                                                                     frame.data(), 2, 2, 4, 0),
            -1);
  EXPECT_EQ(stream.write(frame, 2, 2), 0);
  EXPECT_EQ(stream.write({}, 0, 0), 0);  // an empty frame is a frame
}

TEST(SharedMemoryExports, CapturesHandOutPngsOrTheReason) {
  ExportedStream stream;
  ImagePngBufferArrayWithIdent_ImagePngBufferWithIdentElement element;
  // A capture before the first frame still answers 0: the reason travels inside the element as its
  // error message, and the code only covers the call and the setter.
  ASSERT_EQ(shared_memory_export_75_0_memory_writer_manager_read_data(
                stream.manager, bytes_of(stream.ident), stream.ident.size(), &element,
                parse_into<ImagePngBufferArrayWithIdent_ImagePngBufferWithIdentElement>, true),
            0);
  EXPECT_EQ(element.current_shared_memory_ident().SerializeAsString(), stream.ident);
  EXPECT_TRUE(element.has_error_message());
  EXPECT_FALSE(element.has_proto_image_png_buffer());

  const std::vector<std::uint8_t> frame{10, 20, 30, 255, 40, 50, 60, 255};
  ASSERT_EQ(stream.write(frame, 2, 1), 0);
  // Reusing element is fine because parsing clears it, so the earlier error message cannot linger.
  ASSERT_EQ(shared_memory_export_75_0_memory_writer_manager_read_data(
                stream.manager, bytes_of(stream.ident), stream.ident.size(), &element,
                parse_into<ImagePngBufferArrayWithIdent_ImagePngBufferWithIdentElement>, true),
            0);
  ASSERT_TRUE(element.has_proto_image_png_buffer());
  const auto& png = element.proto_image_png_buffer();
  const auto image = BufferedImage::from_img_buffer(std::span(reinterpret_cast<const std::uint8_t*>(png.data()), png.size())).value();
  // The second pixel is 40, 50, 60, 255, which is 28, 32, 3C, FF in hexadecimal. The PNG round
  // trip must keep the values and the channel order.
  EXPECT_EQ(*image.index_xy(1, 0), 0x28323CFFu);

  ImagePngBufferArrayWithIdent all;
  ASSERT_EQ(shared_memory_export_75_1_memory_writer_manager_read_all_data(stream.manager, &all,
                                                                          parse_into<ImagePngBufferArrayWithIdent>, false),
            0);
  ASSERT_EQ(all.image_png_vec_result_size(), 1);
  EXPECT_TRUE(all.image_png_vec_result(0).has_proto_image_png_buffer());
  void* empty = shared_memory_export_70_alloc_memory_writer_manager();
  // Emptied first, so the element from the previous call cannot be mistaken for a result of the
  // manager without streams.
  all.Clear();
  ASSERT_EQ(shared_memory_export_75_1_memory_writer_manager_read_all_data(empty, &all, parse_into<ImagePngBufferArrayWithIdent>,
                                                                          false),
            0);
  EXPECT_EQ(all.image_png_vec_result_size(), 0);
}

TEST(SharedMemoryExports, HostileReaderInfoIsRefused) {
  ExportedStream stream;
  const auto& good = stream.allocated.new_reader_necessary_info();
  // Partial serialization skips the check for required fields, so the description without its
  // ident can be encoded too.
  const auto hex = [](const RenderReaderNecessaryInfo& info) {
    return StringByteShip::from_byte_to_string_url_safe(info.SerializePartialAsString()).value();
  };
  // Works on a copy and changes one byte of channel_info, so a refusal can be put down to that
  // byte.
  const auto altered = [&](std::size_t offset, std::uint8_t value) {
    auto info = good;
    (*info.mutable_channel_info())[offset] = static_cast<char>(value);
    return hex(info);
  };
  // Path and name agree, but name no region.
  const auto renamed_publication = [&] {
    auto info = good;
    auto& bytes = *info.mutable_channel_info();
    // Picks a letter that differs from the present one, so the name changes whatever the random
    // name was. The same letter goes to index 5 of both fields: 3105 is 1048 + 2048 + 4 + 5 for
    // the name, 1053 for the path.
    const char replacement = bytes[3105] == 'Q' ? 'R' : 'Q';
    bytes[3105] = replacement;
    bytes[1048 + 5] = replacement;
    return hex(info);
  };
  auto shorter = good;
  // The description consists of two halves of 3128 bytes, 6256 in all, so 6255 is one byte short.
  shorter.mutable_channel_info()->resize(6255);
  auto no_ident = good;
  no_ident.clear_memory_ident();
  struct Case {
    const char* what;
    std::string text;
  };
  // The texts fail at successive stages: decoding the digits, parsing the message, then checking
  // the description. In the report half, which starts at 3128, the path size is raised from 16 to
  // 17 and the name gets a dot that its path does not have.
  const Case cases[] = {
      {"empty text", ""},
      {"not hexadecimal", "ZZ"},
      {"odd length", "ABC"},
      {"percent garbage", "%G1%"},
      {"not the message", "0801"},
      {"channel description too short", hex(shorter)},
      {"no stream ident", hex(no_ident)},
      {"publication slot count changed", altered(3120, 0x81)},
      {"report path size changed", altered(3128 + 1048 + 2048, 17)},
      {"publication name of an object that does not exist", renamed_publication()},
      {"report name with a dot", altered(3128 + 1048 + 2052 + 3, '.')},
  };
  for (const auto& one : cases) {
    void* reader = open_reader(one.text);
    EXPECT_EQ(reader, nullptr) << one.what;
    // Releases a handle that was opened against expectation, so a failing case does not leave it
    // open for the later ones.
    if (reader != nullptr) shared_memory_export_62_release_memory_channel_reader(reader);
  }
  EXPECT_NE(shm_test::log_file_text().find("shared_memory_export_60_alloc_memory_channel_reader error: "), std::string::npos);

  // Percent-encoded and lower-case text is the same description.
  std::string encoded;
  // An A becomes a and then %61, so the reader has to undo the percent encoding first and accept
  // lower-case digits after it.
  for (const char c : stream.reader_info()) encoded += fmt::format("%{:02x}", static_cast<unsigned char>(std::tolower(c)));
  void* reader = open_reader(encoded);
  EXPECT_NE(reader, nullptr);
  shared_memory_export_62_release_memory_channel_reader(reader);
}

TEST(SharedMemoryExports, HostilePublicationIsARefusedReadNotACrash) {
  // The test keeps the publication writer itself, so it can place a record there that the exports
  // would not produce.
  auto publication = QuantizationSharedZizudWriter::create_zizud_writer_to_render_necessary(
                         into_proto_memory_ident(ProtoSharedMemoryIdent::ZizudCameraOne))
                         .value();
  auto report = QuantizationSharedZizudReader::create_zizud_reader_from_render_necessary(
                    into_proto_memory_ident(ProtoSharedMemoryIdent::ZizudCameraOne))
                    .value();
  const auto info = VideoIdentChannelInfo::from_q_necessary_info(publication.necessary_info(), report.necessary_info())
                        .to_channel_info(into_proto_memory_ident(ProtoSharedMemoryIdent::ZizudCameraOne));
  void* reader = open_reader(StringByteShip::from_byte_to_string_url_safe(info.SerializeAsString()).value());
  // Opening succeeds because the description is sound; the bad record is met only when a frame is
  // read.
  ASSERT_NE(reader, nullptr);
  // A record with no slots would have divided by zero; one pointing at the report ring would be opened read-write.
  VideoMemoryNecessaryInfo hostile{};
  // The record names the report ring as its video region, an existing region meant for something
  // else.
  hostile.shared_necessary_info = report.necessary_info().shared_necessary_info;
  hostile.video_extra_info.max_frame_u8_count = 3144 - 16;
  hostile.video_extra_info.meta_u8_count = 16;
  for (const std::uint32_t slots : {0u, 32u, 4u}) {
    hostile.video_extra_info.max_paralleled_cached_size = slots;
    // The write has to succeed, so the failing read comes from what the record says and not from
    // an absent record.
    ASSERT_TRUE(publication.write_zizud_writer_video_necessary_info(hostile).has_value());
    Seen seen;
    // The handle stays valid after each refusal, which is why the code is -2 and the same reader
    // serves all three records.
    EXPECT_EQ(shared_memory_export_61_memory_channel_reader_read_data(reader, &seen, remember), -2) << slots;
    EXPECT_EQ(seen.calls, 0);
  }
  shared_memory_export_62_release_memory_channel_reader(reader);
}

}  // namespace
