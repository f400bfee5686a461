#pragma once

#include <chrono>
#include <concepts>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "crossed_shared_elephant/crossed_system_vision/buffered_image.hpp"
#include "crossed_shared_zoviviroz/crossed_error_system/crate_error.hpp"
#include "nimbo_shared_zoviviroz/nimbo_trait_storage/trait_basic_storage.hpp"

// Pictures over HTTP: downloads with retries and a size-limited decode, and the picture-hosting
// targets of the upload side.
namespace crossed_shared_frog::crossed_frog_both::image_upload_system {

using crossed_shared_elephant::crossed_system_vision::BufferedImage;
using crossed_shared_zoviviroz::crossed_error_system::CrateResult;
using nimbo_shared_zoviviroz::nimbo_trait_storage::StoreJsonReader;

// What one picture download may cost: a host that stalls, a huge body or a foreign protocol
// must never hold its caller for long.
struct DownloadLimits {
  std::chrono::milliseconds connect_time_out{10'000};
  std::chrono::milliseconds total_time_out{60'000};
  std::uint64_t max_body_bytes = 64ULL << 20;
  std::chrono::milliseconds retry_pause{500};
};

// Picture downloads. Each attempt has a client of its own, runs on a thread of its own and
// follows redirects between http and https only; the awaiting task is only suspended.
struct ImageUploader {
  // The body of a GET of the URL, whatever the HTTP status.
  static boost::asio::awaitable<CrateResult<std::vector<std::uint8_t>>> download_image_to_buffer(
      std::string url, DownloadLimits limits = {});
  // Tried again after each failure, until it has failed retry_count + 1 times; every failure is
  // logged, the last one is the result and carries the NetworkError code marker.
  static boost::asio::awaitable<CrateResult<std::vector<std::uint8_t>>> download_image_retried(
      std::string url, std::uint64_t retry_count, DownloadLimits limits = {});
  // The retried download decoded, refusing a picture wider or taller than largest_side.
  static boost::asio::awaitable<CrateResult<BufferedImage>> download_image_size_limit(std::string url,
                                                                                      std::uint64_t retry_count,
                                                                                      std::uint64_t largest_side,
                                                                                      DownloadLimits limits = {});
};

// The scheme and host of each picture-hosting endpoint ("https://host"); empty until set.
struct ImageUploadHostConfig {
  static constexpr std::string_view short_type_name = "ImageUploadHostConfig";
  static constexpr std::string_view prefix_extra = "image-upload-config";
  static constexpr std::string_view suffix_extra = "1.0";
  std::string oppo_host;
  std::string ox_host;
  std::string east_host;
  std::string fox_host;

  static ImageUploadHostConfig empty() { return {}; }
  static std::expected<ImageUploadHostConfig, std::string> from_store_json(const StoreJsonReader& reader);
  // The stored configuration.
  static ImageUploadHostConfig load();
};
void to_json(nlohmann::ordered_json& json, const ImageUploadHostConfig& value);

// One part of a multipart form: a text, or the picture bytes as the file "image.png" without a
// content type of its own.
struct UploadFormPart {
  std::string name;
  std::string text;
  std::shared_ptr<const std::vector<std::uint8_t>> picture;
  [[nodiscard]] bool is_file() const { return picture != nullptr; }
  static constexpr std::string_view picture_file_name = "image.png";
};
using UploadForm = std::vector<UploadFormPart>;

// A picture-hosting target: its endpoint, its form, and where its reply names the picture.
template <typename R>
concept TraitImageUploader = requires(std::shared_ptr<const std::vector<std::uint8_t>> picture, const R& reply,
                                      const nlohmann::json& json) {
  { R::post_url() } -> std::same_as<std::string>;
  { R::form_data(picture) } -> std::same_as<UploadForm>;
  { R::pick_img_url(reply) } -> std::same_as<std::string>;
  { R::from_reply_json(json) } -> std::same_as<CrateResult<R>>;
};

struct ResponseOppoData {
  std::string url;
  std::uint64_t width = 0;
  std::uint64_t height = 0;
};
struct ResponseOppo {
  std::uint64_t error_number = 0;  // "errno"
  ResponseOppoData data;
  static std::string post_url();
  static UploadForm form_data(std::shared_ptr<const std::vector<std::uint8_t>> picture);
  static std::string pick_img_url(const ResponseOppo& reply) { return reply.data.url; }
  static CrateResult<ResponseOppo> from_reply_json(const nlohmann::json& json);
};

struct ResponseOx {
  std::uint64_t code = 0;
  std::string status;
  std::string data;
  std::string msg;
  static std::string post_url();
  static UploadForm form_data(std::shared_ptr<const std::vector<std::uint8_t>> picture);
  static std::string pick_img_url(const ResponseOx& reply) { return reply.data; }
  static CrateResult<ResponseOx> from_reply_json(const nlohmann::json& json);
};

struct ResponseEastData {
  std::string url;
  std::string name;
};
struct ResponseEast {
  std::uint64_t code = 0;
  ResponseEastData data;
  std::string msg;
  static std::string post_url();
  static UploadForm form_data(std::shared_ptr<const std::vector<std::uint8_t>> picture);
  static std::string pick_img_url(const ResponseEast& reply) { return reply.data.url; }
  static CrateResult<ResponseEast> from_reply_json(const nlohmann::json& json);
};

// The fox reply as it comes: its attachment record holds the address.
struct TmpResponseFox {
  struct Attachment {
    std::string url;
  };
  Attachment attachment;
};
struct ResponseFox {
  std::string url;
  static std::string post_url();
  static UploadForm form_data(std::shared_ptr<const std::vector<std::uint8_t>> picture);
  static std::string pick_img_url(const ResponseFox& reply) { return reply.url; }
  static CrateResult<ResponseFox> from_reply_json(const nlohmann::json& json);
};

static_assert(TraitImageUploader<ResponseOppo> && TraitImageUploader<ResponseOx> && TraitImageUploader<ResponseEast> &&
              TraitImageUploader<ResponseFox>);

}  // namespace crossed_shared_frog::crossed_frog_both::image_upload_system
