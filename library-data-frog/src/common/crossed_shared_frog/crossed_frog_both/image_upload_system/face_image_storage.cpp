/*
 * Gives the picture an image request asks for: raw pixels, a download or a local file, chosen by
 * the one member set in the request. Two bounds from the request's size option apply in turn: the
 * largest side goes to the decoding of downloaded and read pictures, and the resize bound then
 * shrinks whatever came out, raw pixels included. Local files pass through a reader that holds a
 * byte cap, the same limit as for a download's body. Failures come back as values with a text, and
 * the first one ends the work.
 */
#include "crossed_shared_frog/crossed_frog_both/image_upload_system/face_image_storage.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <optional>

#include <fmt/format.h>

#include "crossed_shared_zoviviroz/crossed_system_file/file_operator_native.hpp"
#include "crossed_shared_zoviviroz/crossed_system_file/system_error_text.hpp"
#include "crossed_shared_zoviviroz/crossed_system_log/base_log.hpp"
#include "crossed_shared_zoviviroz/crossed_system_trait/trait_option_result.hpp"

namespace crossed_shared_frog::crossed_frog_both::image_upload_system {
namespace {

namespace asio = boost::asio;
using crossed_shared_elephant::crossed_system_math::MatrixUsize;
using crossed_shared_zoviviroz::crossed_error_system::located_error;
using crossed_shared_zoviviroz::crossed_system_file::FileHandle;
using crossed_shared_zoviviroz::crossed_system_file::system_error_text;

// The read and the decoding run on the calling thread, so the awaiting coroutine's executor is
// held up by the disk here.
CrateResult<BufferedImage> read_picture_file(const std::string& path, std::uint32_t largest_side, std::uint64_t max_bytes) {
  auto bytes = FaceImageStorage::read_regular_file_limited(path, max_bytes);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  return BufferedImage::from_img_buffer_size_limited(*bytes, largest_side);
}

// The picture of the request's member, before fitting.
asio::awaitable<CrateResult<BufferedImage>> requested_picture(const ImageRequestData& request,
                                                              std::uint32_t largest_side, const DownloadLimits& limits) {
  switch (request.create_data_case()) {
    case ImageRequestData::kImgRawFieldData: {
      const auto& raw = request.img_raw_field_data();
      const auto& bytes = raw.img_buffer_rgba();
      // The span looks into the request's own bytes. Neither the largest side nor the byte cap is
      // applied to raw pixels here.
      co_return BufferedImage::from_rgba8_raw_buffer(
          std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()), raw.width(), raw.height());
    }
    case ImageRequestData::kImgUrl:
      NIMBO_LOG_INFO("download image from url: {}, max_size: {}", request.img_url(), largest_side);
      co_return co_await ImageUploader::download_image_size_limit(request.img_url(), 0, largest_side, limits);
    case ImageRequestData::kFileSystemPath:
      NIMBO_LOG_INFO("reading image from storage path: {}, max_size: {}", request.file_system_path(), largest_side);
      co_return read_picture_file(request.file_system_path(), largest_side, limits.max_body_bytes);
    case ImageRequestData::kImageRemoteFieldData: {
      const auto& remote = request.image_remote_field_data();
      NIMBO_LOG_INFO("download image from retry url: {}, max_size: {}, max_retried_count: {}", remote.image_url(),
                     largest_side, remote.retry_count());
      co_return co_await ImageUploader::download_image_size_limit(remote.image_url(), remote.retry_count(), largest_side,
                                                                  limits);
    }
    case ImageRequestData::CREATE_DATA_NOT_SET:
      break;
  }
  // The optional is empty on purpose: the helper turns it into a failure with the lambda's text.
  auto absent = crossed_shared_zoviviroz::crossed_system_trait::value_unwrap_position(
      std::optional<ImageRequestData::CreateDataCase>{},
      [] { return crate_zoviviroz::private_export::location_text() + ": ImageRequestData create data empty"; });
  co_return std::unexpected(std::move(absent.error()));
}

// Scaled down, aspect kept, until the longer side is at most the bound; smaller pictures stay.
CrateResult<BufferedImage> fitted(BufferedImage picture, std::uint64_t bound) {
  // With a bound of 512, a 512 by 300 picture is returned untouched, and one of 1024 by 512 is
  // resized within a 512 by 512 box.
  if (std::max(picture.width(), picture.height()) <= bound) return picture;
  return picture.sizing_inner(MatrixUsize::from_xy(bound, bound));
}

}  // namespace

// Request and limits are taken by value because the coroutine may be suspended after the caller's
// arguments are gone. requested_picture can take references, as this frame holds both until it
// finishes.
asio::awaitable<CrateResult<BufferedImage>> FaceImageStorage::buffered_from_image_request(ImageRequestData request,
                                                                                         DownloadLimits limits) {
  // An absent option reads as its declared defaults.
  const auto& option = request.image_data_size_option();
  auto picture = co_await requested_picture(request, option.max_image_width_or_height(), limits);
  if (!picture) co_return std::unexpected(std::move(picture.error()));
  co_return fitted(std::move(*picture), option.resize_width_or_height());
}

CrateResult<std::vector<std::uint8_t>> FaceImageStorage::read_regular_file_limited(const std::string& path,
                                                                                  std::uint64_t max_bytes) {
  // Not blocking on open, so that a pipe is refused instead of waited for.
  const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (descriptor < 0) return located_error(fmt::format("from_file_byte_result error: {}, path: {}", system_error_text(errno), path));
  // From here the handle owns the descriptor; no return below closes it by hand.
  const FileHandle file(descriptor);
  struct stat status {};
  // Asked of the open descriptor and not of the path, so the facts checked belong to the file that
  // is read, even if the path is replaced meanwhile.
  if (::fstat(descriptor, &status) != 0) {
    return located_error(fmt::format("from_file_byte_result error: {}, path: {}", system_error_text(errno), path));
  }
  if (!S_ISREG(status.st_mode)) return located_error(fmt::format("from_file_byte_result error: not a regular file, path: {}", path));
  // Refused before the reserve below, so a file over the cap costs no memory.
  if (static_cast<std::uint64_t>(status.st_size) > max_bytes) {
    return located_error(fmt::format("from_file_byte_result error: {} bytes, more than {}, path: {}", status.st_size,
                                     max_bytes, path));
  }
  std::vector<std::uint8_t> bytes;
  bytes.reserve(static_cast<std::size_t>(status.st_size));
  std::array<std::uint8_t, 64 * 1024> chunk{};
  // The file may grow while it is read: the cap holds for what is read.
  while (true) {
    const ssize_t got = ::read(descriptor, chunk.data(), chunk.size());
    // A signal came before any byte was read, which is no failure of the file: read again.
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return located_error(fmt::format("from_file_byte_result error: {}, path: {}", system_error_text(errno), path));
    if (got == 0) break;
    // bytes.size() is at most max_bytes, so the subtraction cannot wrap. With a cap of 100000 and
    // 65536 bytes held, 34464 more are accepted and 34465 refused.
    if (static_cast<std::uint64_t>(got) > max_bytes - bytes.size()) {
      return located_error(fmt::format("from_file_byte_result error: more than {} bytes, path: {}", max_bytes, path));
    }
    bytes.insert(bytes.end(), chunk.begin(), chunk.begin() + got);
  }
  return bytes;
}

}  // namespace crossed_shared_frog::crossed_frog_both::image_upload_system
