/*
 * Recognises an image format from its leading bytes and passes the content to the decoder for it.
 * decode asks guess_format first, then sends PNG and JPEG to their own codecs and other formats to
 * stb_codec if it reads them. check_limits and allocate_words are the shared helpers of the
 * decoders: the PNG and JPEG codecs call the first once the header gives the size, and the second
 * only after that check has passed.
 */
#include "crossed_shared_elephant/crossed_system_vision/image_codec.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <new>
#include <string>

#include "crossed_shared_elephant/crossed_system_vision/jpeg_codec.hpp"
#include "crossed_shared_elephant/crossed_system_vision/png_codec.hpp"
#include "crossed_shared_elephant/crossed_system_vision/stb_codec.hpp"

namespace crossed_shared_elephant::crossed_system_vision::image_codec {

namespace {

struct FormatSignature {
  ImageFormat format;
  // Distance of the magic from the start of the content; WebP needs it because its tag follows the
  // RIFF tag and a 4-byte size.
  std::size_t offset;
  // A view with its own length, since some magics hold zero bytes: "II*\0"sv has 4 characters,
  // while a plain C string would end after 3.
  std::string_view magic;
};

using namespace std::string_view_literals;

// Leading bytes of every format recognised; all lie within the first 16 bytes.
constexpr std::array signatures{
    FormatSignature{ImageFormat::Png, 0, "\x89PNG\r\n\x1a\n"sv},
    FormatSignature{ImageFormat::Jpeg, 0, "\xff\xd8\xff"sv},
    FormatSignature{ImageFormat::Gif, 0, "GIF87a"sv},
    FormatSignature{ImageFormat::Gif, 0, "GIF89a"sv},
    FormatSignature{ImageFormat::Bmp, 0, "BM"sv},
    FormatSignature{ImageFormat::Psd, 0, "8BPS"sv},
    FormatSignature{ImageFormat::Hdr, 0, "#?RADIANCE"sv},
    FormatSignature{ImageFormat::Hdr, 0, "#?RGBE"sv},
    FormatSignature{ImageFormat::Pic, 0, "\x53\x80\xf6\x34"sv},
    FormatSignature{ImageFormat::Pnm, 0, "P5"sv},
    FormatSignature{ImageFormat::Pnm, 0, "P6"sv},
    FormatSignature{ImageFormat::Tiff, 0, "II*\0"sv},
    FormatSignature{ImageFormat::Tiff, 0, "MM\0*"sv},
    FormatSignature{ImageFormat::WebP, 8, "WEBP"sv},
    FormatSignature{ImageFormat::OpenExr, 0, "\x76\x2f\x31\x01"sv},
    FormatSignature{ImageFormat::Qoi, 0, "qoif"sv},
};

// The furthest signature now ends at byte 12 (WebP, 8 + 4). One that ended beyond this window
// could never match, so raise the window along with it.
constexpr std::size_t guess_window = 16;

bool matches(std::span<const std::uint8_t> head, const FormatSignature& signature) {
  // Content too short for a signature is simply no match, and memcmp never reads past its end: 9
  // bytes cannot be WebP, which needs 12.
  if (head.size() < signature.offset + signature.magic.size()) return false;
  return std::memcmp(head.data() + signature.offset, signature.magic.data(), signature.magic.size()) == 0;
}

}  // namespace

// The first matching table entry wins; empty or unknown content gives nullopt.
std::optional<ImageFormat> guess_format(std::span<const std::uint8_t> content) {
  const auto head = content.first(std::min(content.size(), guess_window));
  for (const auto& signature : signatures) {
    if (matches(head, signature)) return signature.format;
  }
  return std::nullopt;
}

std::string_view format_name(ImageFormat format) {
  switch (format) {
    case ImageFormat::Png: return "PNG";
    case ImageFormat::Jpeg: return "JPEG";
    case ImageFormat::Gif: return "GIF";
    case ImageFormat::Bmp: return "BMP";
    case ImageFormat::Psd: return "PSD";
    case ImageFormat::Hdr: return "HDR";
    case ImageFormat::Pic: return "PIC";
    case ImageFormat::Pnm: return "PNM";
    case ImageFormat::Tiff: return "TIFF";
    case ImageFormat::WebP: return "WebP";
    case ImageFormat::OpenExr: return "OpenEXR";
    case ImageFormat::Qoi: return "QOI";
  }
  // Reached only by a value outside the enumerators. The switch has no default, so compilers can
  // warn when a new format lacks its case.
  return "unknown";
}

CodecResult<DecodedPicture> decode(std::span<const std::uint8_t> content, const DecodeLimits& limits) {
  const auto format = guess_format(content);
  if (!format) {
    return std::unexpected(ImageCodecError{ImageCodecErrorKind::Unsupported, "the image format could not be determined"});
  }
  // PNG and JPEG are tested before stb_reads, so their own codecs handle them whatever stb_reads
  // answers.
  if (*format == ImageFormat::Png) return png_codec::decode_png(content, limits);
  if (*format == ImageFormat::Jpeg) return jpeg_codec::decode_jpeg(content, limits);
  if (stb_codec::stb_reads(*format)) return stb_codec::decode_stb(content, *format, limits);
  return std::unexpected(ImageCodecError{ImageCodecErrorKind::Unsupported,
                                         "the image format " + std::string(format_name(*format)) + " is not supported"});
}

CodecResult<void> check_limits(std::uint64_t width, std::uint64_t height, std::uint64_t peak_bytes_per_pixel,
                               std::uint64_t overhead_bytes, const DecodeLimits& limits) {
  const auto size_text = [&] { return std::to_string(width) + " x " + std::to_string(height); };
  // A side equal to the limit passes, and without max_side only the allocation limit applies.
  if (limits.max_side && (width > *limits.max_side || height > *limits.max_side)) {
    return std::unexpected(ImageCodecError{ImageCodecErrorKind::Limits,
                                           "image size " + size_text() + " exceeds the limit of " +
                                               std::to_string(*limits.max_side) + " pixels a side"});
  }
  std::uint64_t pixels = 0;
  std::uint64_t bytes = 0;
  // The chain stops at the first overflow, so no later step works on a wrapped value. With no
  // overhead, 16384 x 8192 at 4 bytes a pixel is 536870912 bytes, exactly the default limit, and
  // passes; one more row fails.
  if (__builtin_mul_overflow(width, height, &pixels) || __builtin_mul_overflow(pixels, peak_bytes_per_pixel, &bytes) ||
      __builtin_add_overflow(bytes, overhead_bytes, &bytes) || bytes > limits.max_alloc) {
    return std::unexpected(ImageCodecError{ImageCodecErrorKind::Limits,
                                           "decoding an image of " + size_text() + " needs more than the limit of " +
                                               std::to_string(limits.max_alloc) + " bytes"});
  }
  return {};
}

// Turns both ways a vector can fail into Limits errors, so callers need no try block: bad_alloc
// when memory runs out, length_error when the count exceeds what a vector can ever hold. The words
// start as zero.
CodecResult<std::vector<std::uint32_t>> allocate_words(std::uint64_t count) {
  try {
    return std::vector<std::uint32_t>(count);
  } catch (const std::bad_alloc&) {
    return std::unexpected(ImageCodecError{ImageCodecErrorKind::Limits, "out of memory for " + std::to_string(count) + " pixels"});
  } catch (const std::length_error&) {
    return std::unexpected(ImageCodecError{ImageCodecErrorKind::Limits, "too many pixels: " + std::to_string(count)});
  }
}

}  // namespace crossed_shared_elephant::crossed_system_vision::image_codec
