/*
 * Times the ways a 1920 by 1080 frame passes through BufferedImage: built from raw bytes and
 * turned back into them, encoded, decoded and resized. The frame and the image made from it are
 * created once, on first use, and then only read by the benchmarks. A plain memcpy is the
 * yardstick for the raw conversions, and a direct libpng encoder the one for writing PNG.
 */
#include <benchmark/benchmark.h>
#include <png.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "crossed_shared_elephant/crossed_system_vision/buffered_image.hpp"
#include "crossed_shared_elephant/crossed_system_vision/png_codec.hpp"

// jpeglib.h needs size_t and FILE declared first.
#include <jpeglib.h>


namespace {

using crossed_shared_elephant::crossed_system_math::MatrixUsize;
using crossed_shared_elephant::crossed_system_vision::BufferedImage;
namespace png_codec = crossed_shared_elephant::crossed_system_vision::png_codec;
using Bytes = std::vector<std::uint8_t>;

constexpr std::uint64_t frame_width = 1920;
constexpr std::uint64_t frame_height = 1080;
// Four bytes per pixel make 8294400 bytes.
constexpr std::size_t frame_bytes = frame_width * frame_height * 4;

// A camera-like frame: smooth gradients with a little noise, opaque.
const Bytes& frame_rgba() {
  // Built on the first call and kept, so its cost falls into a timed loop only if that loop makes
  // the first call.
  static const Bytes frame = [] {
    Bytes bytes(frame_bytes);
    // The fixed seed keeps the pixels, and with them the compressed sizes, equal between runs with
    // the same standard library.
    std::mt19937 random(3);
    std::uniform_int_distribution<int> noise(-6, 6);
    for (std::uint64_t y = 0; y < frame_height; ++y) {
      for (std::uint64_t x = 0; x < frame_width; ++x) {
        std::uint8_t* pixel = bytes.data() + 4 * (y * frame_width + x);
        // Noise can push the sum up to 6 below 0 or past 255, and the mask wraps it: at x 0 a
        // noise of -3 gives 253.
        pixel[0] = static_cast<std::uint8_t>((x * 255 / frame_width + noise(random)) & 0xFF);
        pixel[1] = static_cast<std::uint8_t>((y * 255 / frame_height + noise(random)) & 0xFF);
        // x + y is at most 2998, so the division by 12 keeps the gradient at 249 or less.
        pixel[2] = static_cast<std::uint8_t>(((x + y) / 12 + noise(random)) & 0xFF);
        pixel[3] = 0xFF;
      }
    }
    return bytes;
  }();
  return frame;
}

const BufferedImage& frame_image() {
  static const BufferedImage image = BufferedImage::from_rgba8_raw_buffer(frame_rgba(), frame_width, frame_height).value();
  return image;
}

void set_frame_bytes(benchmark::State& state) {
  // Lets the library report bytes per second; it fits only loops that handle exactly one whole
  // frame per iteration.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(frame_bytes));
}

void BM_FrameMemcpy(benchmark::State& state) {
  const Bytes& source = frame_rgba();
  for (auto _ : state) {
    // A new buffer is allocated and zeroed in each iteration, so the yardstick covers more than
    // the bare copy.
    Bytes copy(frame_bytes);
    std::memcpy(copy.data(), source.data(), frame_bytes);
    benchmark::DoNotOptimize(copy.data());
  }
  set_frame_bytes(state);
}

void BM_FrameFromRgba(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(BufferedImage::from_rgba8_raw_buffer(frame_rgba(), frame_width, frame_height));
  set_frame_bytes(state);
}

void BM_FrameFromBgra(benchmark::State& state) {
  // The RGBA bytes are simply read as BGRA; swapped colours do not matter for the timing.
  for (auto _ : state) benchmark::DoNotOptimize(BufferedImage::from_bgra8_raw_buffer(frame_rgba(), frame_width, frame_height));
  set_frame_bytes(state);
}

void BM_FrameToRgba(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(frame_image().img_rgba_raw_buffer());
  set_frame_bytes(state);
}

void BM_FrameToBgra(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(frame_image().img_bgra_raw_buffer());
  set_frame_bytes(state);
}

void BM_FramePngEncode(benchmark::State& state) {
  std::size_t size = 0;
  for (auto _ : state) {
    auto png = frame_image().save_to_png_buffer();
    size = png->size();
    benchmark::DoNotOptimize(png);
  }
  // The size of the last file written, to be read beside the time, since a faster encode may
  // produce a larger file.
  state.counters["png_bytes"] = static_cast<double>(size);
}

// The reference: plain libpng writing the frame's RGBA rows straight from memory, at the
// encoder's settings unless the arguments (level, row filters) say otherwise.
void BM_FramePngEncodePlainLibpng(benchmark::State& state) {
  const int level = static_cast<int>(state.range(0));
  const int filters = static_cast<int>(state.range(1));
  std::size_t size = 0;
  for (auto _ : state) {
    Bytes out;
    // No error handlers are passed and no setjmp is made, so an error inside libpng ends the
    // process.
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // Only a lambda without captures converts to the C function pointer libpng wants, so the
    // output vector travels through the io pointer instead.
    png_set_write_fn(png, &out, [](png_structp writer, png_bytep data, png_size_t length) {
      auto* bytes = static_cast<Bytes*>(png_get_io_ptr(writer));
      bytes->insert(bytes->end(), data, data + length);
    }, nullptr);
    png_set_IHDR(png, info, frame_width, frame_height, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    // Level and filters must be set before the first row, when libpng sets up its compression and
    // filter buffers.
    png_set_compression_level(png, level);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, filters);
    png_write_info(png, info);
    // Rows lie back to back without padding, so row y starts y * 7680 bytes in.
    for (std::uint64_t y = 0; y < frame_height; ++y) png_write_row(png, frame_rgba().data() + y * frame_width * 4);
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    size = out.size();
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["png_bytes"] = static_cast<double>(size);
}

// The frame as a quality 90 JPEG, by libjpeg-turbo.
Bytes frame_jpeg() {
  jpeg_compress_struct compress{};
  jpeg_error_mgr errors{};
  // The error manager must be in place before jpeg_create_compress, which may already report
  // through it. The standard one exits the process on an error, which is why the calls below have
  // no checks.
  compress.err = jpeg_std_error(&errors);
  jpeg_create_compress(&compress);
  // A null buffer with size 0 makes jpeg_mem_dest allocate and grow the memory itself; the caller
  // then has to release it with free.
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&compress, &buffer, &size);
  compress.image_width = frame_width;
  compress.image_height = frame_height;
  compress.input_components = 4;
  // A libjpeg-turbo extension that reads four bytes per pixel and ignores the fourth. It must be
  // set before jpeg_set_defaults, which chooses the file's colour space from it.
  compress.in_color_space = JCS_EXT_RGBA;
  jpeg_set_defaults(&compress);
  // Comes after jpeg_set_defaults, which would otherwise put the quality back to its default.
  jpeg_set_quality(&compress, 90, TRUE);
  jpeg_start_compress(&compress, TRUE);
  while (compress.next_scanline < compress.image_height) {
    // The library advances next_scanline itself, which moves the row and ends the loop. The cast
    // is needed because its row type is not const, though compression only reads the samples.
    JSAMPROW row = const_cast<JSAMPROW>(frame_rgba().data() + std::size_t{compress.next_scanline} * frame_width * 4);
    jpeg_write_scanlines(&compress, &row, 1);
  }
  // Writes out the remaining data and settles buffer and size, so the copy below must not come
  // earlier.
  jpeg_finish_compress(&compress);
  Bytes jpeg(buffer, buffer + size);
  std::free(buffer);
  jpeg_destroy_compress(&compress);
  return jpeg;
}

void BM_FramePngDecode(benchmark::State& state) {
  // Encoded before the loop, so only decoding is timed. Both sides of the frame lie below the
  // limit of 4096.
  const Bytes png = frame_image().save_to_png_buffer().value();
  for (auto _ : state) benchmark::DoNotOptimize(BufferedImage::from_img_buffer_size_limited(png, 4096));
}

void BM_FrameJpegDecode(benchmark::State& state) {
  const Bytes jpeg = frame_jpeg();
  for (auto _ : state) benchmark::DoNotOptimize(BufferedImage::from_img_buffer_size_limited(jpeg, 4096));
}

void BM_FrameFitInside720p(benchmark::State& state) {
  // Source and target are both 16:9, so one factor of 2/3 suits both sides.
  for (auto _ : state) benchmark::DoNotOptimize(frame_image().sizing_inner(MatrixUsize::from_xy(1280, 720)));
}

void BM_FrameCoverAndCrop640(benchmark::State& state) {
  for (auto _ : state) {
    auto covered = frame_image().sizing_outer(MatrixUsize::from_xy(640, 640)).value();
    // Centres the cut sideways: a covered width of 1138 leaves 498 over, so the cut starts at 249.
    // The width must be at least 640, because the unsigned subtraction would wrap below that.
    const std::uint64_t left = (covered.width() - 640) / 2;
    benchmark::DoNotOptimize(covered.crop_image(MatrixUsize::from_xy(left, 0), MatrixUsize::from_xy(640, 640)));
  }
}

BENCHMARK(BM_FrameMemcpy);
BENCHMARK(BM_FrameFromRgba);
BENCHMARK(BM_FrameFromBgra);
BENCHMARK(BM_FrameToRgba);
BENCHMARK(BM_FrameToBgra);
BENCHMARK(BM_FramePngEncode)->Unit(benchmark::kMillisecond);
// The encoder's settings first; then where their time goes: deflate alone (no filter), one fixed
// filter (Paeth), and the adaptive filters without deflate (level 0).
BENCHMARK(BM_FramePngEncodePlainLibpng)
    ->Args({png_codec::encode_compression_level, png_codec::encode_row_filters})
    ->Args({png_codec::encode_compression_level, PNG_FILTER_NONE})
    ->Args({png_codec::encode_compression_level, PNG_FILTER_PAETH})
    ->Args({0, png_codec::encode_row_filters})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FramePngDecode)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FrameJpegDecode)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FrameFitInside720p)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FrameCoverAndCrop640)->Unit(benchmark::kMillisecond);

}  // namespace
