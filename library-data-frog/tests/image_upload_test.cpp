/*
 * Exercises the image upload code from request to picture: downloads over HTTP, raw pixels, local
 * files, and the forms and replies of the upload hosts. Downloads run against a loopback server on
 * its own thread, while the test thread blocks on the asynchronous call and then inspects the
 * result. Errors are recognised by fragments of their text, and retries by counting captured log
 * entries. Because that log is shared by the whole process, the fixture clears it before its
 * tests. The last test writes the host settings file and checks the address built from it.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>
#include <gtest/gtest.h>

#include "crossed_shared_frog/crossed_frog_both/image_upload_system/face_image_storage.hpp"
#include "crossed_shared_zoviviroz/crossed_system_run_time/const_run_time_native.hpp"
#include "support/log_capture.hpp"

namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using namespace crossed_shared_frog::crossed_frog_both::image_upload_system;
using crossed_shared_elephant::crossed_system_vision::BufferedImageError;
using crossed_shared_zoviviroz::crossed_system_run_time::block_on;
using namespace std::chrono_literals;

std::string marker(BufferedImageError::Value code) { return BufferedImageError(code).to_code_ident_string(); }

// Extra headers are placed directly before the blank line that ends the head, so a caller must
// finish each of them with "\r\n". Without extras the head still closes correctly.
std::string http_response(std::string_view status, const std::string& body, std::string_view headers = "") {
  return fmt::format("HTTP/1.1 {}\r\nContent-Length: {}\r\nConnection: close\r\n{}\r\n", status, body.size(), headers) + body;
}

std::string png_of(std::uint64_t width, std::uint64_t height) {
  auto bytes = BufferedImage::sized(width, height).value().save_to_png_buffer().value();
  return std::string(bytes.begin(), bytes.end());
}

// A small HTTP server on 127.0.0.1: each path answers with its fixed response, or holds the
// connection open without answering when it has none. It counts the requests per path.
class PictureServer {
 public:
  explicit PictureServer(std::map<std::string, std::optional<std::string>> routes) : m_routes(std::move(routes)) {
    // The first accept is queued before the thread starts. Otherwise run() would find no work and
    // return at once, and no request would be answered.
    accept();
    m_thread = std::thread([this] { m_io.run(); });
  }
  // Stopping first makes run() return even while a stalled connection or the pending accept is
  // outstanding. Joining next means no handler can still be using the members when they are
  // destroyed.
  ~PictureServer() {
    m_io.stop();
    m_thread.join();
  }

  [[nodiscard]] std::string url(std::string_view path) const {
    return fmt::format("http://127.0.0.1:{}{}", m_acceptor.local_endpoint().port(), path);
  }
  [[nodiscard]] int requests(const std::string& path) {
    // The server thread updates the counts while the test reads them. Looking up a path that was
    // never requested inserts it with 0, which is why this method isn't const.
    std::lock_guard guard(m_lock);
    return m_requests[path];
  }

 private:
  void accept() {
    m_acceptor.async_accept([this](boost::system::error_code failed, tcp::socket socket) {
      if (failed) return;
      serve(std::make_shared<tcp::socket>(std::move(socket)));
      // Each accept takes one connection, so the next must be queued here. The chain ends at the
      // first failed accept.
      accept();
    });
  }

  // The handlers hold shared pointers to the socket and the request buffer, which keeps both alive
  // after this function returns and until the last handler is done.
  void serve(std::shared_ptr<tcp::socket> socket) {
    auto request = std::make_shared<asio::streambuf>();
    asio::async_read_until(*socket, *request, "\r\n\r\n", [this, socket, request](boost::system::error_code failed, std::size_t) {
      if (failed) return;
      std::istream head(request.get());
      std::string method, path;
      head >> method >> path;
      // Unknown paths keep this 404. A route whose value is empty replaces it with an empty
      // optional, which means hold the connection.
      std::optional<std::string> answer = std::string(http_response("404 Not Found", "no such picture"));
      {
        std::lock_guard guard(m_lock);
        ++m_requests[path];
        if (const auto found = m_routes.find(path); found != m_routes.end()) answer = found->second;
        if (!answer) {
          // Keeping the pointer stops the socket from being closed when the handler ends. The
          // client then sees silence instead of a closed connection, so its own time limit has to
          // act.
          m_held.push_back(socket);
          return;
        }
      }
      // async_write doesn't copy the bytes, so the string must outlive this handler. The
      // completion handler's capture holds it until the write has finished.
      auto bytes = std::make_shared<std::string>(std::move(*answer));
      asio::async_write(*socket, asio::buffer(*bytes), [socket, bytes](boost::system::error_code, std::size_t) {
        boost::system::error_code ignored;
        // The shutdown marks the end of the body for responses sent without a Content-Length, such
        // as "/endless".
        socket->shutdown(tcp::socket::shutdown_both, ignored);
      });
    });
  }

  std::map<std::string, std::optional<std::string>> m_routes;
  asio::io_context m_io;
  // Port 0 lets the system pick a free port, which url() reads back. The acceptor needs m_io, so
  // it must stay declared after it.
  tcp::acceptor m_acceptor{m_io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)};
  std::mutex m_lock;
  std::map<std::string, int> m_requests;
  std::vector<std::shared_ptr<tcp::socket>> m_held;
  std::thread m_thread;
};

// A fresh directory below the temporary directory, removed at the end.
struct ScratchDirectory {
  std::filesystem::path path;
  ScratchDirectory() {
    std::string pattern = (std::filesystem::temp_directory_path() / "image-upload-XXXXXX").string();
    // mkdtemp replaces the X characters in place, so it needs the writable string, and the pattern
    // then holds the real path.
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    path = pattern;
  }
  ~ScratchDirectory() {
    // With the error code overload, a failed removal is reported here instead of thrown out of the
    // destructor.
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
  [[nodiscard]] std::string write(const std::string& name, const std::string& contents) const {
    // The temporary stream is flushed and closed at the end of this statement, so the contents are
    // on disk before the path is returned.
    std::ofstream(path / name, std::ios::binary) << contents;
    return (path / name).string();
  }
};

// Blocks the test thread until the asynchronous load has finished. The limits can be replaced to
// shorten pauses and timeouts.
CrateResult<BufferedImage> picture_of(const ImageRequestData& request, DownloadLimits limits = {}) {
  return block_on(FaceImageStorage::buffered_from_image_request(request, limits));
}

ImageRequestData url_request(const std::string& url) {
  ImageRequestData request;
  request.set_img_url(url);
  return request;
}

// Fills the remote field data instead of the plain address, because that is where the retry count
// is carried.
ImageRequestData retried_request(const std::string& url, std::uint32_t retry_count) {
  ImageRequestData request;
  request.mutable_image_remote_field_data()->set_image_url(url);
  request.mutable_image_remote_field_data()->set_retry_count(retry_count);
  return request;
}

// Describes success as well as failure, so one string comparison can check a picture's size and
// show the error text if there was none.
std::string error_text(const CrateResult<BufferedImage>& result) {
  return result ? fmt::format("a picture of {} x {}", result->width(), result->height()) : result.error().to_string();
}

// Relies on nothing listening on port 1 of the loopback address, so that connecting fails.
constexpr std::string_view unreachable = "http://127.0.0.1:1/picture.png";

class ImageUpload : public ::testing::Test {
 protected:
  // The tests compare exact counts, so entries left by an earlier test in the same process would
  // spoil them.
  void SetUp() override { log().clear(); }
  static log_capture::LogCapture& log() { return log_capture::LogCapture::instance(); }
};

TEST_F(ImageUpload, PicturesAreFittedToTheBoundAndRefusedOverTheLargestSide) {
  PictureServer server({{"/wide.png", http_response("200 OK", png_of(5000, 3000))},
                        {"/too-wide.png", http_response("200 OK", png_of(7000, 100))},
                        {"/small.png", http_response("200 OK", png_of(300, 200))}});
  auto wide = picture_of(url_request(server.url("/wide.png")));
  ASSERT_TRUE(wide.has_value()) << error_text(wide);
  EXPECT_EQ(wide->width(), 4096u);
  // 3000 * 4096 / 5000 is 2457.6. The tolerance of 1.0 accepts 2457 as well as 2458, so the test
  // doesn't depend on the rounding.
  EXPECT_NEAR(static_cast<double>(wide->height()), 3000.0 * 4096 / 5000, 1.0);
  EXPECT_EQ(log().count({"INFO", "download image from url: " + server.url("/wide.png") + ", max_size: 6144"}), 1u);

  auto too_wide = picture_of(url_request(server.url("/too-wide.png")));
  // 7000 is above the default largest side of 6144, so the picture is refused, whereas 5000 lies
  // between 4096 and 6144 and is scaled down.
  EXPECT_NE(error_text(too_wide).find(marker(BufferedImageError::SizeLimited)), std::string::npos) << error_text(too_wide);

  EXPECT_EQ(error_text(picture_of(url_request(server.url("/small.png")))), "a picture of 300 x 200");

  // The request's own option: a largest side of 400 refuses 5000, a bound of 100 scales 300 x 200.
  auto limited = url_request(server.url("/small.png"));
  // 250 is below the picture's width of 300, so the request's own option refuses a picture that
  // the default of 6144 admits.
  limited.mutable_image_data_size_option()->set_max_image_width_or_height(250);
  EXPECT_NE(error_text(picture_of(limited)).find(marker(BufferedImageError::SizeLimited)), std::string::npos);
  auto bounded = url_request(server.url("/small.png"));
  bounded.mutable_image_data_size_option()->set_resize_width_or_height(100);
  // The longer side becomes 100 and the shorter 200 * 100 / 300 = 66.67, which is rounded to 67.
  EXPECT_EQ(error_text(picture_of(bounded)), "a picture of 100 x 67");
}

TEST_F(ImageUpload, RawPixelsIgnoreTheLargestSideButAreFitted) {
  struct Row {
    std::uint32_t width, height;
    std::size_t bytes;
    std::uint64_t fitted_width, fitted_height;
  };
  // A width of 8000 would be refused as a download, but here it is scaled: 10 * 4096 / 8000 = 5.12
  // gives a height of 5. The second row is within the bound and keeps its size.
  for (const Row& row : {Row{8000, 10, 8000 * 10 * 4, 4096, 5}, Row{300, 200, 300 * 200 * 4, 300, 200}}) {
    ImageRequestData request;
    request.mutable_img_raw_field_data()->set_width(row.width);
    request.mutable_img_raw_field_data()->set_height(row.height);
    request.mutable_img_raw_field_data()->set_img_buffer_rgba(std::string(row.bytes, '\x7f'));
    EXPECT_EQ(error_text(picture_of(request)), fmt::format("a picture of {} x {}", row.fitted_width, row.fitted_height));
  }
  ImageRequestData short_buffer;
  short_buffer.mutable_img_raw_field_data()->set_width(2);
  short_buffer.mutable_img_raw_field_data()->set_height(2);
  // Four pixels of four bytes need 16 bytes, so 15 is one short.
  short_buffer.mutable_img_raw_field_data()->set_img_buffer_rgba(std::string(15, '\0'));
  EXPECT_NE(error_text(picture_of(short_buffer)).find("raw buffer size: "), std::string::npos);
}

TEST_F(ImageUpload, UnreachableHostIsTriedOncePlusItsRetriesWithAPause) {
  auto once = picture_of(url_request(std::string(unreachable)));
  // A plain address gets no retries, so the single attempt is reported with count 0.
  EXPECT_NE(error_text(once).find(marker(BufferedImageError::NetworkError) + ", count: 0"), std::string::npos) << error_text(once);
  EXPECT_NE(error_text(once).find("response error: "), std::string::npos);
  EXPECT_EQ(log().count({"ERROR", "download_image_retried error: "}), 1u);

  // The first part logged an attempt with count 0. Left in place, it would raise the total below
  // to 6 and the entries for count 0 to 2.
  log().clear();
  DownloadLimits limits;
  limits.retry_pause = 50ms;
  const auto began = std::chrono::steady_clock::now();
  auto retried = picture_of(retried_request(std::string(unreachable), 4), limits);
  // Four retries mean four pauses of 50 ms, so at least 200 ms must pass. There is no upper bound,
  // which keeps a slow machine from failing the test.
  EXPECT_GE(std::chrono::steady_clock::now() - began, 4 * limits.retry_pause);
  EXPECT_NE(error_text(retried).find(marker(BufferedImageError::NetworkError) + ", count: 4"), std::string::npos);
  // One first attempt plus four retries gives five entries, numbered 0 to 4.
  EXPECT_EQ(log().count({"ERROR", "download_image_retried error: "}), 5u);
  for (int count = 0; count <= 4; ++count) {
    EXPECT_EQ(log().count({"download_image_retried error: ", fmt::format(", count: {}", count)}), 1u) << count;
  }
  EXPECT_EQ(log().count({"INFO", "download image from retry url: ", ", max_size: 6144, max_retried_count: 4"}), 1u);
}

// A 404 that carries a body counts as a completed download. The HTML then fails as a picture,
// which is not a network error, so the server sees one request although four retries were allowed.
TEST_F(ImageUpload, ErrorStatusWithABodyIsDecodedNotRetried) {
  PictureServer server({{"/missing", http_response("404 Not Found", "<html>not here</html>")}});
  auto result = picture_of(retried_request(server.url("/missing"), 4));
  EXPECT_FALSE(result.has_value());
  EXPECT_EQ(error_text(result).find(marker(BufferedImageError::NetworkError)), std::string::npos) << error_text(result);
  EXPECT_EQ(server.requests("/missing"), 1);
  EXPECT_EQ(log().count({"download_image_retried error: "}), 0u);
}

TEST_F(ImageUpload, DownloadsAreBoundedInTimeSizeAndProtocol) {
  const std::string png = png_of(4, 4);
  // "/endless" sends 3 MiB without a Content-Length, so its size shows only while it is being
  // read. "/announced-huge" declares 200 MiB but sends two bytes, so the declared length alone
  // must cause the refusal.
  PictureServer server({{"/stalled", std::nullopt},
                        {"/endless", "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + std::string(3 << 20, 'x')},
                        {"/announced-huge", "HTTP/1.1 200 OK\r\nContent-Length: 209715200\r\nConnection: close\r\n\r\nxx"},
                        {"/to-file", http_response("302 Found", "", "Location: file:///etc/hostname\r\n")},
                        {"/to-picture", http_response("302 Found", "", "Location: /picture.png\r\n")},
                        {"/picture.png", http_response("200 OK", png)}});
  DownloadLimits limits;
  limits.total_time_out = 300ms;
  limits.max_body_bytes = 1 << 20;
  // Calls the download step directly, so the raw bytes and the download's own error text are
  // checked without any decoding.
  const auto download = [&](const std::string& url, const DownloadLimits& with) {
    return block_on(ImageUploader::download_image_to_buffer(url, with));
  };
  const auto failure_text = [](const CrateResult<std::vector<std::uint8_t>>& result) {
    return result ? std::string("success") : result.error().to_string();
  };

  // The server never answers this path, so the total limit of 300 ms ends the wait.
  auto stalled = download(server.url("/stalled"), limits);
  EXPECT_NE(failure_text(stalled).find("response error: "), std::string::npos) << failure_text(stalled);
  EXPECT_NE(failure_text(stalled).find(", img url: " + server.url("/stalled")), std::string::npos);

  auto endless = download(server.url("/endless"), limits);
  EXPECT_NE(failure_text(endless).find("byte convert error: "), std::string::npos) << failure_text(endless);
  // 1048576 is the 1 << 20 set above.
  EXPECT_NE(failure_text(endless).find("larger than 1048576 bytes"), std::string::npos);

  // The default cap refuses a body announced too large before any of it is read.
  auto announced = download(server.url("/announced-huge"), DownloadLimits{});
  EXPECT_FALSE(announced.has_value());
  EXPECT_NE(failure_text(announced).find("(63)"), std::string::npos) << failure_text(announced);

  // Covers a file address given directly, one reached through a redirect from an HTTP address, and
  // a different network protocol.
  for (const std::string& url : {std::string("file:///etc/hostname"), server.url("/to-file"), std::string("ftp://127.0.0.1:1/x")}) {
    auto refused = download(url, DownloadLimits{});
    EXPECT_FALSE(refused.has_value()) << url;
  }
  // Shows that redirects as such are followed, here with a relative Location, so the refusal of
  // "/to-file" comes from its target.
  auto followed = download(server.url("/to-picture"), DownloadLimits{});
  ASSERT_TRUE(followed.has_value()) << failure_text(followed);
  EXPECT_EQ(std::string(followed->begin(), followed->end()), png);

  // Pins the defaults, since the tests above depend on them or replace them.
  EXPECT_EQ(DownloadLimits{}.connect_time_out, 10s);
  EXPECT_EQ(DownloadLimits{}.total_time_out, 60s);
  EXPECT_EQ(DownloadLimits{}.max_body_bytes, 64u << 20);
}

TEST_F(ImageUpload, LocalPicturesAreRegularFilesUnderTheCap) {
  ScratchDirectory scratch;
  const std::string picture = scratch.write("picture.png", png_of(30, 20));
  ImageRequestData request;
  request.set_file_system_path(picture);
  auto read = picture_of(request);
  ASSERT_TRUE(read.has_value()) << error_text(read);
  EXPECT_EQ(read->width(), 30u);
  EXPECT_EQ(log().count({"INFO", "reading image from storage path: " + picture + ", max_size: 6144"}), 1u);

  const std::string fifo = (scratch.path / "pipe").string();
  // Opening a FIFO for reading normally blocks until a writer appears, and none does here, so a
  // reader that didn't check the file type could hang the test.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string sparse = (scratch.path / "sparse.png").string();
  // Creates an empty file and extends it to 67108865 bytes, one over the cap, without writing that
  // much data.
  std::filesystem::resize_file(scratch.write("sparse.png", ""), (64u << 20) + 1);
  struct Row {
    std::string path;
    std::string error;
  };
  // "/dev/zero" never ends, so a size check alone wouldn't stop it. The missing file must remain
  // the last row because the check after the loop reuses the request.
  for (const Row& row : {Row{fifo, "not a regular file"}, Row{scratch.path.string(), "not a regular file"},
                         Row{"/dev/zero", "not a regular file"}, Row{sparse, "more than 67108864"},
                         Row{(scratch.path / "missing.png").string(), "NotFound"}}) {
    request.set_file_system_path(row.path);
    auto refused = picture_of(request);
    EXPECT_NE(error_text(refused).find(row.error), std::string::npos) << row.path << ": " << error_text(refused);
    EXPECT_EQ(error_text(refused).find("[s-BIE]"), std::string::npos) << row.path;
  }
  // The request still holds the path of the missing file from the last row.
  EXPECT_NE(error_text(picture_of(request)).find("from_file_byte_result error: "), std::string::npos);
}

TEST_F(ImageUpload, RequestWithoutPictureDataFailsAtOnce) {
  auto result = picture_of(ImageRequestData{});
  EXPECT_NE(error_text(result).find("CreateDataCase> is empty at position: "), std::string::npos) << error_text(result);
  EXPECT_NE(error_text(result).find(": ImageRequestData create data empty"), std::string::npos);
  // Neither a download nor a file read may have been started, so both counts must be zero.
  EXPECT_EQ(log().count({"download image"}) + log().count({"reading image"}), 0u);
}

TEST(ImageUploadTargets, EndpointsFormsAndReplies) {
  (void)log_capture::LogCapture::instance();
  auto picture = std::make_shared<const std::vector<std::uint8_t>>(std::vector<std::uint8_t>{1, 2, 3});
  // Compares only the end of each address, because the part before it comes from the host
  // settings.
  EXPECT_TRUE(ResponseOppo::post_url().ends_with("/api/utility/upload"));
  EXPECT_TRUE(ResponseOx::post_url().ends_with("/api/upload"));
  EXPECT_TRUE(ResponseEast::post_url().ends_with("/api/jd.php"));
  EXPECT_TRUE(ResponseFox::post_url().ends_with("/api/2/comment/attachment"));

  const auto oppo = ResponseOppo::form_data(picture);
  ASSERT_EQ(oppo.size(), 2u);
  EXPECT_EQ(oppo[0].name, "type");
  EXPECT_EQ(oppo[0].text, "feedback");
  EXPECT_FALSE(oppo[0].is_file());
  EXPECT_EQ(oppo[1].name, "file");
  // Compares the pointers, not the bytes: the form must share the caller's buffer instead of
  // copying it.
  EXPECT_EQ(oppo[1].picture, picture);
  EXPECT_EQ(ResponseEast::form_data(picture).front().name, "image");
  EXPECT_EQ(ResponseOx::form_data(picture).front().name, "file");
  EXPECT_EQ(ResponseFox::form_data(picture).front().name, "file");

  // Parsing throws on malformed JSON, so the refusals below concern well-formed replies of the
  // wrong shape.
  const auto reply = [](std::string_view text) { return nlohmann::json::parse(text); };
  EXPECT_EQ(ResponseOppo::pick_img_url(
                ResponseOppo::from_reply_json(reply(R"({"errno":0,"data":{"url":"https://p/1.png","width":3,"height":4}})")).value()),
            "https://p/1.png");
  EXPECT_EQ(ResponseOx::pick_img_url(
                ResponseOx::from_reply_json(reply(R"({"code":200,"status":"ok","data":"https://o/2.png","msg":""})")).value()),
            "https://o/2.png");
  EXPECT_EQ(ResponseEast::pick_img_url(
                ResponseEast::from_reply_json(reply(R"({"code":1,"data":{"url":"https://e/3.png","name":"n"},"msg":"m"})")).value()),
            "https://e/3.png");
  EXPECT_EQ(ResponseFox::pick_img_url(ResponseFox::from_reply_json(reply(R"({"attachment":{"url":"https://f/4.png"}})")).value()),
            "https://f/4.png");
  // A number in place of the address is refused, and so is a reply without the "attachment"
  // object. Neither yields an empty address.
  EXPECT_FALSE(ResponseOppo::from_reply_json(reply(R"({"errno":0,"data":{"url":5}})")).has_value());
  EXPECT_FALSE(ResponseFox::from_reply_json(reply(R"({"url":"x"})")).has_value());
}

// The three calls to post_url in effect show when the settings are read: a changed or removed file
// shows up in the next address, without a restart.
TEST(ImageUploadTargets, HostSettingsAreReadFromAStoreOfTheirOwn) {
  (void)log_capture::LogCapture::instance();
  using Store = nimbo_shared_zoviviroz::nimbo_trait_storage::TraitBasicStorage<ImageUploadHostConfig>;
  const std::filesystem::path path = Store::file_path();
  EXPECT_EQ(path.filename(), "ImageUploadHostConfig-1.0.json.txt");
  EXPECT_EQ(path.parent_path().filename(), "image-upload-config");
  const auto write = [](const std::filesystem::path& file, std::string_view host) {
    // Doubled braces are how fmt writes a literal brace, so the result is one JSON object with the
    // host filled in.
    std::ofstream(file) << fmt::format(R"({{"oppo_host": "{}", "ox_host": "", "east_host": "", "fox_host": ""}})", host);
  };
  write(path, "https://pictures.example");
  EXPECT_EQ(ResponseOppo::post_url(), "https://pictures.example/api/utility/upload");

  // A store of the earlier tag is not read.
  const std::filesystem::path earlier = path.parent_path() / "ImageUploadHostConfig-10.105.json.txt";
  write(earlier, "https://earlier.example");
  // With the current file gone, only the earlier one is left. If it were read, the address would
  // begin with its host, but it begins with the bare path.
  std::filesystem::remove(path);
  EXPECT_EQ(ResponseOppo::post_url(), "/api/utility/upload");
  // The current file is already removed, so this leaves neither settings file behind for other
  // tests.
  std::filesystem::remove(earlier);
}

}  // namespace
