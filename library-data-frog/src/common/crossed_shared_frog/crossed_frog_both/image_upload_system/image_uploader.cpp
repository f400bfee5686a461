/*
 * Downloads pictures with libcurl, and holds what differs between four image hosts: upload
 * address, form parts and reply format. A sized download runs through the retry loop to single
 * attempts, each on its own thread with the result sent back over a oneshot channel, and is
 * decoded at the end. The upload addresses are built from hosts kept in a stored JSON config.
 * Replies are read member by member, and the first missing or mistyped member becomes the failure.
 */
#include "crossed_shared_frog/crossed_frog_both/image_upload_system/image_uploader.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <limits>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "crossed_shared_elephant/crossed_system_vision/buffered_image_error.hpp"
#include "crossed_shared_zoviviroz/crossed_system_log/base_log.hpp"
#include "crossed_shared_zoviviroz/crossed_system_run_time/oneshot_channel.hpp"
#include "crossed_shared_zoviviroz/crossed_system_run_time/project_thread.hpp"
#include "crossed_shared_zoviviroz/crossed_system_smooth/crossed_async_sleep.hpp"

namespace crossed_shared_frog::crossed_frog_both::image_upload_system {
namespace {

namespace asio = boost::asio;
using crossed_shared_elephant::crossed_system_vision::BufferedImageError;
using crossed_shared_zoviviroz::crossed_error_system::CrateError;
using crossed_shared_zoviviroz::crossed_error_system::located_error;
using Bytes = std::vector<std::uint8_t>;

// The list holds for the first URL and for redirects, so a redirect to another scheme libcurl
// knows, such as file, is refused.
constexpr const char* web_protocols = "http,https";

// libcurl's global set-up must be done before its other calls, and downloads run on threads of
// their own: call_once makes the others wait until the first has finished it.
void curl_global_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// The body as it arrives, refused once it would pass the cap.
struct BodySink {
  Bytes bytes;
  std::uint64_t cap;
  bool over_cap = false;

  // libcurl calls this for each piece of the body; a return other than the piece's length makes it
  // stop with a write error.
  static std::size_t write(char* data, std::size_t size, std::size_t count, void* sink_pointer) {
    auto& sink = *static_cast<BodySink*>(sink_pointer);
    const std::size_t length = size * count;
    // Compared with the room left, which cannot wrap as the held bytes are at most cap. With a cap
    // of 1000 and 900 held, 100 more are taken and 101 refused.
    if (length > sink.cap - sink.bytes.size()) {
      sink.over_cap = true;
      return 0;
    }
    sink.bytes.insert(sink.bytes.end(), data, data + length);
    return length;
  }
};

// One GET with its own client, on the calling thread.
CrateResult<Bytes> blocking_download(const std::string& url, const DownloadLimits& limits) {
  curl_global_once();
  const std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> easy(curl_easy_init(), curl_easy_cleanup);
  if (!easy) return located_error(fmt::format("response error: the HTTP client could not be made, img url: {}", url));
  char report[CURL_ERROR_SIZE] = {};
  BodySink sink{{}, limits.max_body_bytes};
  CURL* handle = easy.get();
  curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
  curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, report);
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &BodySink::write);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, &sink);
  // Keeps libcurl from using signals for its time-outs, which do not suit a program with several
  // threads.
  curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, web_protocols);
  curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, web_protocols);
  curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(handle, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits.connect_time_out.count()));
  curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, static_cast<long>(limits.total_time_out.count()));
  // Can refuse by the announced length before the body arrives; the sink still holds the cap when
  // no length is announced. curl_off_t is signed, so larger caps are clamped instead of turning
  // negative.
  curl_easy_setopt(handle, CURLOPT_MAXFILESIZE_LARGE,
                   static_cast<curl_off_t>(std::min<std::uint64_t>(limits.max_body_bytes, std::numeric_limits<curl_off_t>::max())));
  const CURLcode code = curl_easy_perform(handle);
  if (code == CURLE_OK) return std::move(sink.bytes);

  // The sink's reason goes first, since libcurl would report only a failed write.
  const std::string detail = sink.over_cap ? fmt::format("the body is larger than {} bytes", limits.max_body_bytes)
                                           : std::string(report[0] != 0 ? report : curl_easy_strerror(code));
  const std::string client_report = fmt::format("{} ({}): {}", curl_easy_strerror(code), static_cast<int>(code), detail);
  long status = 0;
  curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
  // Without a response head the request itself failed; after it, the body could not be read.
  const std::string_view step = status == 0 ? "response error: " : "byte convert error: ";
  return located_error(fmt::format("{}{}, img url: {}", step, client_report, url));
}

// A missing member and one of another type give the same failure; in a json that is not an object
// nothing is found.
CrateResult<std::string> string_member(const nlohmann::json& json, std::string_view name) {
  const auto found = json.find(name);
  if (found == json.end() || !found->is_string()) return located_error(fmt::format("reply member error: {} is not a text", name));
  return found->get<std::string>();
}

// Takes whole numbers from 0 up; -1, 1.5 and "1" are refused.
CrateResult<std::uint64_t> integer_member(const nlohmann::json& json, std::string_view name) {
  const auto found = json.find(name);
  if (found == json.end() || !found->is_number_unsigned()) {
    return located_error(fmt::format("reply member error: {} is not an unsigned integer", name));
  }
  return found->get<std::uint64_t>();
}

// The pointer looks into json and holds only while json lives; nothing is copied. Callers read it
// with two stars, one for the result and one for the pointer.
CrateResult<const nlohmann::json*> object_member(const nlohmann::json& json, std::string_view name) {
  const auto found = json.find(name);
  if (found == json.end() || !found->is_object()) return located_error(fmt::format("reply member error: {} is not a record", name));
  return &*found;
}

// The first failure of the members read for one record.
template <typename... Results>
CrateResult<void> first_failure(const Results&... results) {
  // The comma fold runs left to right, so the argument order decides which failure is reported. It
  // is cloned because the results come in as const references.
  const CrateError* first = nullptr;
  ((first == nullptr && !results ? first = &results.error() : first), ...);
  if (first != nullptr) return std::unexpected(first->clone());
  return {};
}

UploadFormPart picture_part(std::string name, std::shared_ptr<const Bytes> picture) {
  return UploadFormPart{std::move(name), {}, std::move(picture)};
}

}  // namespace

// libcurl's call blocks, so it runs on a detached thread while this coroutine waits on the
// channel. The lambda holds its own copies of url and limits, as the thread may outlive the
// coroutine.
asio::awaitable<CrateResult<Bytes>> ImageUploader::download_image_to_buffer(std::string url, DownloadLimits limits) {
  auto [sender, receiver] = crossed_shared_zoviviroz::crossed_system_run_time::oneshot_channel<CrateResult<Bytes>>();
  try {
    crossed_shared_zoviviroz::crossed_system_run_time::start_project_thread([url, limits, sender = std::move(sender)]() mutable {
      (void)std::move(sender).send(blocking_download(url, limits));
    }).detach();
  } catch (const std::system_error& failed) {
    co_return located_error(fmt::format("response error: no thread for the download: {}, img url: {}", failed.what(), url));
  }
  auto received = co_await receiver.recv();
  if (!received) co_return located_error(fmt::format("response error: the download ended without a result, img url: {}", url));
  co_return std::move(*received);
}

// retry_count counts the attempts after the first: with 2, the counts 0, 1 and 2 are tried, with
// two pauses between. The kind of failure makes no difference: a body over the cap is retried too.
asio::awaitable<CrateResult<Bytes>> ImageUploader::download_image_retried(std::string url, std::uint64_t retry_count,
                                                                         DownloadLimits limits) {
  for (std::uint64_t count = 0;; ++count) {
    auto bytes = co_await download_image_to_buffer(url, limits);
    if (bytes) co_return bytes;
    auto failure = CrateError::located(fmt::format("{}, {}, count: {}", bytes.error().to_string(),
                                                   BufferedImageError(BufferedImageError::NetworkError).to_code_ident_string(),
                                                   count));
    NIMBO_LOG_ERROR("download_image_retried error: {}", failure.to_string());
    // Tested before the pause, so the last failure returns at once; earlier ones are only logged.
    if (count >= retry_count) co_return std::unexpected(std::move(failure));
    co_await crossed_shared_zoviviroz::crossed_system_smooth::CrossedAsyncSleep::from_duration(limits.retry_pause);
  }
}

asio::awaitable<CrateResult<BufferedImage>> ImageUploader::download_image_size_limit(std::string url,
                                                                                    std::uint64_t retry_count,
                                                                                    std::uint64_t largest_side,
                                                                                    DownloadLimits limits) {
  // Decoding comes after the retry loop, so a body that arrives but does not decode is not
  // downloaded again.
  auto bytes = co_await download_image_retried(std::move(url), retry_count, limits);
  if (!bytes) co_return std::unexpected(std::move(bytes.error()));
  // Clamped, not cut: 5000000000 becomes 4294967295, where a bare cast would give 705032704.
  const auto side = static_cast<std::uint32_t>(std::min<std::uint64_t>(largest_side, std::numeric_limits<std::uint32_t>::max()));
  co_return BufferedImage::from_img_buffer_size_limited(*bytes, side);
}

std::expected<ImageUploadHostConfig, std::string> ImageUploadHostConfig::from_store_json(const StoreJsonReader& reader) {
  ImageUploadHostConfig config;
  // Paired with names by index, so both lists must keep the same order. A member that is missing
  // or no text ends the reading, and no half-filled config is returned.
  std::string* fields[] = {&config.oppo_host, &config.ox_host, &config.east_host, &config.fox_host};
  constexpr std::string_view names[] = {"oppo_host", "ox_host", "east_host", "fox_host"};
  for (std::size_t index = 0; index < std::size(names); ++index) {
    auto member = reader.field(short_type_name, names[index], index, std::size(names));
    if (!member) return std::unexpected(std::move(member.error()));
    auto text = member->as_string();
    if (!text) return std::unexpected(std::move(text.error()));
    *fields[index] = std::move(*text);
  }
  return config;
}

ImageUploadHostConfig ImageUploadHostConfig::load() {
  return nimbo_shared_zoviviroz::nimbo_trait_storage::TraitBasicStorage<ImageUploadHostConfig>::load_from_file();
}

// The names must match those from_store_json reads. ordered_json keeps them in the order written
// here.
void to_json(nlohmann::ordered_json& json, const ImageUploadHostConfig& value) {
  json = nlohmann::ordered_json{{"oppo_host", value.oppo_host},
                                {"ox_host", value.ox_host},
                                {"east_host", value.east_host},
                                {"fox_host", value.fox_host}};
}

// Host and path are joined as they stand, so a slash at the end of the host would be doubled. Each
// call loads the config again.
std::string ResponseOppo::post_url() { return ImageUploadHostConfig::load().oppo_host + "/api/utility/upload"; }
std::string ResponseOx::post_url() { return ImageUploadHostConfig::load().ox_host + "/api/upload"; }
std::string ResponseEast::post_url() { return ImageUploadHostConfig::load().east_host + "/api/jd.php"; }
std::string ResponseFox::post_url() { return ImageUploadHostConfig::load().fox_host + "/api/2/comment/attachment"; }

UploadForm ResponseOppo::form_data(std::shared_ptr<const Bytes> picture) {
  return {UploadFormPart{"type", "feedback", nullptr}, picture_part("file", std::move(picture))};
}
UploadForm ResponseOx::form_data(std::shared_ptr<const Bytes> picture) { return {picture_part("file", std::move(picture))}; }
UploadForm ResponseEast::form_data(std::shared_ptr<const Bytes> picture) { return {picture_part("image", std::move(picture))}; }
UploadForm ResponseFox::form_data(std::shared_ptr<const Bytes> picture) { return {picture_part("file", std::move(picture))}; }

// The outer members are checked before data is opened, since a failed result has no value to read.
// errno is passed on as it came: a number other than 0 is no failure here.
CrateResult<ResponseOppo> ResponseOppo::from_reply_json(const nlohmann::json& json) {
  auto error_number = integer_member(json, "errno");
  auto data = object_member(json, "data");
  if (auto failed = first_failure(error_number, data); !failed) return std::unexpected(std::move(failed.error()));
  auto url = string_member(**data, "url");
  auto width = integer_member(**data, "width");
  auto height = integer_member(**data, "height");
  if (auto failed = first_failure(url, width, height); !failed) return std::unexpected(std::move(failed.error()));
  return ResponseOppo{*error_number, ResponseOppoData{std::move(*url), *width, *height}};
}

CrateResult<ResponseOx> ResponseOx::from_reply_json(const nlohmann::json& json) {
  auto code = integer_member(json, "code");
  auto status = string_member(json, "status");
  auto data = string_member(json, "data");
  auto msg = string_member(json, "msg");
  if (auto failed = first_failure(code, status, data, msg); !failed) return std::unexpected(std::move(failed.error()));
  return ResponseOx{*code, std::move(*status), std::move(*data), std::move(*msg)};
}

CrateResult<ResponseEast> ResponseEast::from_reply_json(const nlohmann::json& json) {
  auto code = integer_member(json, "code");
  auto data = object_member(json, "data");
  auto msg = string_member(json, "msg");
  if (auto failed = first_failure(code, data, msg); !failed) return std::unexpected(std::move(failed.error()));
  auto url = string_member(**data, "url");
  auto name = string_member(**data, "name");
  if (auto failed = first_failure(url, name); !failed) return std::unexpected(std::move(failed.error()));
  return ResponseEast{*code, ResponseEastData{std::move(*url), std::move(*name)}, std::move(*msg)};
}

// Each step needs the one before, so failures return one by one instead of through first_failure.
// Only the nested url is kept.
CrateResult<ResponseFox> ResponseFox::from_reply_json(const nlohmann::json& json) {
  auto attachment = object_member(json, "attachment");
  if (!attachment) return std::unexpected(std::move(attachment.error()));
  auto url = string_member(**attachment, "url");
  if (!url) return std::unexpected(std::move(url.error()));
  const TmpResponseFox reply{TmpResponseFox::Attachment{std::move(*url)}};
  return ResponseFox{reply.attachment.url};
}

}  // namespace crossed_shared_frog::crossed_frog_both::image_upload_system
