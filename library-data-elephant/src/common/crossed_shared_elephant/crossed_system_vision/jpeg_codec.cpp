/*
 * Decodes a JPEG held in memory to pixel words with libjpeg. The work runs in two guarded stages,
 * header and then pixels; the limit check and the allocation of the output lie between them,
 * outside the reach of a jump. The callbacks find the JpegSession through the error manager and
 * leave the message there, from which decode_jpeg builds its ImageCodecError.
 */
#include "crossed_shared_elephant/crossed_system_vision/jpeg_codec.hpp"

// jpeglib.h needs size_t and FILE declared first.
#include <cstddef>
#include <cstdio>

#include <jpeglib.h>
#include <jerror.h>

#include <csetjmp>
#include <cstring>
#include <string>
#include <vector>

#include "crossed_shared_elephant/crossed_system_vision/pixel_word.hpp"

namespace crossed_shared_elephant::crossed_system_vision::jpeg_codec {

namespace {

using image_codec::CodecResult;
using image_codec::DecodedPicture;

// A progressive file may hold any number of scans, each a pass over the whole picture.
constexpr int max_scans = 500;

// libjpeg reports errors by calling error_exit, which jumps back to the last setjmp; the steps
// run under `guarded` keep to trivially destructible locals, so the jump skips no destructor.
struct JpegSession {
  // Must stay the first member: session_of casts the library's pointer to this error manager
  // straight to the whole session.
  jpeg_error_mgr errors{};
  jpeg_progress_mgr progress{};
  std::jmp_buf jump{};
  bool too_many_scans = false;
  char message[JMSG_LENGTH_MAX] = {};
};

JpegSession& session_of(j_common_ptr info) { return *reinterpret_cast<JpegSession*>(info->err); }

[[noreturn]] void on_error(j_common_ptr info) {
  JpegSession& session = session_of(info);
  // Formatted before the jump, while the error manager still holds the code and its arguments.
  info->err->format_message(info, session.message);
  std::longjmp(session.jump, 1);
}

// Damaged data is reported as warnings and decoded as far as it goes.
void on_message(j_common_ptr, int) {}

void on_progress(j_common_ptr info) {
  auto* decompress = reinterpret_cast<j_decompress_ptr>(info);
  // Scan 500 is still accepted and scan 501 ends the decoding.
  if (decompress->input_scan_number > max_scans) {
    // This jump bypasses error_exit and sets no library message code, so the flag is what makes
    // kind_of answer Limits.
    session_of(info).too_many_scans = true;
    std::strcpy(session_of(info).message, "too many progressive scans");
    std::longjmp(session_of(info).jump, 1);
  }
}

template <typename Step>
bool guarded(JpegSession& session, Step&& step) {
  // setjmp returns 0 when first called and 1 after a longjmp. The step runs inside this frame, so
  // the jump target is still alive whenever a callback jumps.
  if (setjmp(session.jump)) return false;
  step();
  return true;
}

ImageCodecErrorKind kind_of(const JpegSession& session, int message_code) {
  if (session.too_many_scans || message_code == JERR_OUT_OF_MEMORY || message_code == JERR_NO_BACKING_STORE ||
      message_code == JERR_IMAGE_TOO_BIG) {
    return ImageCodecErrorKind::Limits;
  }
  if (message_code == JERR_CONVERSION_NOTIMPL || message_code == JERR_NOT_COMPILED ||
      message_code == JERR_ARITH_NOTIMPL) {
    return ImageCodecErrorKind::Unsupported;
  }
  // Any code not listed above counts as bad content.
  return ImageCodecErrorKind::Decoding;
}

struct Decompress {
  jpeg_decompress_struct info{};
  // Set only after jpeg_create_decompress has returned, so the destructor leaves a struct alone
  // whose creation failed.
  bool created = false;
  ~Decompress() {
    if (created) jpeg_destroy_decompress(&info);
  }
};

}  // namespace

CodecResult<DecodedPicture> decode_jpeg(std::span<const std::uint8_t> content, const image_codec::DecodeLimits& limits) {
  JpegSession session;
  Decompress decompress;
  // Installed before jpeg_create_decompress, which may already report an error. The custom
  // handlers come after this call because it fills in the defaults.
  decompress.info.err = jpeg_std_error(&session.errors);
  session.errors.error_exit = on_error;
  session.errors.emit_message = on_message;
  session.progress.progress_monitor = on_progress;
  const auto failure = [&] {
    return std::unexpected(
        ImageCodecError{kind_of(session, session.errors.msg_code), std::string("JPEG: ") + session.message});
  };

  const bool header_read = guarded(session, [&] {
    jpeg_create_decompress(&decompress.info);
    decompress.created = true;
    // Must follow the creation, which clears the struct apart from a few fields such as `err`;
    // `mem` too exists only from then on.
    decompress.info.progress = &session.progress;
    decompress.info.mem->max_memory_to_use = static_cast<long>(limits.max_alloc);
    jpeg_mem_src(&decompress.info, content.data(), static_cast<unsigned long>(content.size()));
    jpeg_read_header(&decompress.info, TRUE);
  });
  if (!header_read) return failure();

  const std::uint64_t width = decompress.info.image_width;
  const std::uint64_t height = decompress.info.image_height;
  // The RGBA output, and the coefficients of every component that a progressive file keeps.
  const std::uint64_t peak_bytes_per_pixel = 4 + 2 * static_cast<std::uint64_t>(decompress.info.num_components);
  // A three-component picture counts 4 + 2 * 3 = 10 bytes a pixel, so 4096 x 4096 is taken as
  // 167772160 bytes.
  if (auto checked = image_codec::check_limits(width, height, peak_bytes_per_pixel, 0, limits); !checked) {
    return std::unexpected(std::move(checked.error()));
  }
  auto words = image_codec::allocate_words(width * height);
  if (!words) return std::unexpected(std::move(words.error()));

  const bool decoded = guarded(session, [&] {
    // Four bytes a pixel make each output row fill exactly `width` words.
    decompress.info.out_color_space = JCS_EXT_RGBA;
    jpeg_start_decompress(&decompress.info);
    while (decompress.info.output_scanline < decompress.info.output_height) {
      // jpeg_read_scanlines advances output_scanline, which both picks the row and ends the loop:
      // at width 100, scanline 3 starts at word 300.
      JSAMPROW row = reinterpret_cast<JSAMPROW>(words->data() + std::uint64_t{decompress.info.output_scanline} * width);
      jpeg_read_scanlines(&decompress.info, &row, 1);
    }
    jpeg_finish_decompress(&decompress.info);
  });
  if (!decoded) return failure();

  // Until here the words hold the bytes R G B A in memory order. On a little-endian machine 11 22
  // 33 FF reads as 0xFF332211 and becomes 0x112233FF.
  words_from_rgba_in_place(words->data(), words->size());
  return DecodedPicture{width, height, std::move(*words)};
}

}  // namespace crossed_shared_elephant::crossed_system_vision::jpeg_codec
