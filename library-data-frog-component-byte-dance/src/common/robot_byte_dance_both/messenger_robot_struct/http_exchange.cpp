/*
 * Runs HTTP requests as awaitable operations on top of libcurl. http_exchange builds a Transfer
 * from the request, and InitiateExchange gives it a completion and submits it to CurlWorker, whose
 * single thread drives the transfers through one multi handle. Callers and that thread meet in
 * mutex-guarded queues; once queued, a transfer is advanced by the curl thread, which fills the
 * reply through two callbacks and posts the outcome to the awaiting handler's executor.
 * Cancellation, from an asio slot or a stop token, takes the same road with a weak reference.
 */
#include "robot_byte_dance_both/messenger_robot_struct/http_exchange.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "crossed_shared_zoviviroz/crossed_system_run_time/project_thread.hpp"
#include "robot_byte_dance_both/messenger_robot_struct/robot_settings.hpp"

namespace robot_byte_dance_both::messenger_robot_struct {

namespace asio = boost::asio;
using crossed_shared_zoviviroz::crossed_error_system::CrateError;
using crossed_shared_zoviviroz::crossed_error_system::located_error;

namespace {

// Replies larger than this are refused rather than held in memory.
constexpr std::size_t reply_body_limit = 64u << 20;

// Takes an unsigned char because std::isalnum is undefined for negative values. `~` is not in the
// set, so form_encode writes it as %7E.
bool is_form_unreserved(unsigned char byte) {
  return std::isalnum(byte) != 0 || byte == '*' || byte == '-' || byte == '.' || byte == '_';
}

// Gives -1 for anything that is not a hex digit, which lets form_decode leave a stray `%` as it
// is.
int hex_value(char digit) {
  if (digit >= '0' && digit <= '9') return digit - '0';
  if (digit >= 'a' && digit <= 'f') return digit - 'a' + 10;
  if (digit >= 'A' && digit <= 'F') return digit - 'A' + 10;
  return -1;
}

std::string trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t\r\n");
  return std::string(text.substr(first, last - first + 1));
}

// What the awaiting operation gets back, posted to its own executor.
class Completion {
 public:
  virtual ~Completion() = default;
  // Virtual, so that Transfer, which is no template, can hold a handler of any type.
  virtual void complete(CrateResult<HttpReply> result) = 0;
};

// It holds outstanding work on the handler's executor from the start of the exchange until the
// handler is handed over, so the executor's context cannot end while the curl thread still
// refers to it. The work goes last: a strand drops its shared state before its inner work, so no
// reference of the curl thread outlives the context (a strand of a caller's short-lived event
// loop among them).
template <typename Handler>
class HandlerCompletion final : public Completion {
 public:
  explicit HandlerCompletion(Handler handler)
      : m_work(asio::prefer(asio::get_associated_executor(handler), asio::execution::outstanding_work.tracked)),
        m_handler(std::move(handler)) {}
  void complete(CrateResult<HttpReply> result) override {
    // Moved into a local so that the work is released when this call ends, after the post has
    // queued the handler on the same executor.
    auto work = std::move(m_work);
    // Posting instead of calling keeps the awaiting code off the curl thread, where a slow handler
    // would hold up the other transfers.
    asio::post(work, [handler = std::move(m_handler), result = std::move(result)]() mutable {
      auto slot = asio::get_associated_cancellation_slot(handler);
      // Removes the cancel callback before the handler resumes. This runs on the handler's
      // executor because cancellation slots are not thread-safe.
      if (slot.is_connected()) slot.clear();
      std::move(handler)(std::move(result));
    });
  }

 private:
  using Work = std::decay_t<decltype(asio::prefer(std::declval<asio::associated_executor_t<Handler>>(),
                                                  asio::execution::outstanding_work.tracked))>;
  // Declared before m_handler because members are initialised in this order: the executor must be
  // read from the handler before the handler is moved away.
  Work m_work;
  Handler m_handler;
};

// One transfer: the easy handle and everything it points at.
struct Transfer {
  CURL* easy = nullptr;
  curl_slist* headers = nullptr;
  curl_mime* mime = nullptr;
  // curl keeps a pointer to these bytes and makes no copy, so they have to live as long as the
  // transfer.
  std::string body;
  // The URL as requested, before the query pairs are added; error texts quote this one.
  std::string url;
  HttpReply reply;
  bool too_large = false;
  std::array<char, CURL_ERROR_SIZE> error_text{};
  std::unique_ptr<Completion> completion;

  Transfer() = default;
  // Not copyable: curl holds the addresses of this object and of its buffers, and the destructor
  // frees the handles.
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;
  ~Transfer() {
    // The easy handle goes first, since it still points at the header list and the mime.
    if (easy != nullptr) curl_easy_cleanup(easy);
    if (headers != nullptr) curl_slist_free_all(headers);
    if (mime != nullptr) curl_mime_free(mime);
  }

  void finish(CrateResult<HttpReply> result) {
    // Empties `completion` before calling it, so a second finish does nothing and the handler gets
    // one result at most.
    if (completion) std::exchange(completion, nullptr)->complete(std::move(result));
  }
};

std::size_t write_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  const std::size_t bytes = size * count;
  // Checked before appending, so the body stays within 64 << 20 = 67108864 bytes; exactly that
  // many is still accepted.
  if (transfer->reply.body.size() + bytes > reply_body_limit) {
    transfer->too_large = true;
    // A count other than `bytes` makes curl end the transfer with a write error; too_large lets
    // `outcome` name the real cause.
    return 0;
  }
  transfer->reply.body.append(data, bytes);
  return bytes;
}

// curl passes one complete header line per call without a closing NUL, hence the view with an
// explicit length.
std::size_t write_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  const std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) {
    transfer->reply.headers.clear();  // a redirect's or a 100 Continue's headers
  } else if (const auto colon = line.find(':'); colon != std::string_view::npos) {
    // "Content-Type: a/b\r\n" is stored as "Content-Type" and "a/b". Repeated headers stay
    // separate entries in the order received.
    transfer->reply.headers.emplace_back(trimmed(line.substr(0, colon)), trimmed(line.substr(colon + 1)));
  }
  return size * count;
}

// The process's transfers, on one thread running curl multi.
class CurlWorker {
 public:
  // Never destroyed: the runtime's threads may still ask for exchanges while the process ends.
  // Its thread stops among the process's statics, before curl's own cleanup (registered while
  // the worker was made); later exchanges fail at once.
  static CurlWorker& instance() {
    static CurlWorker* const worker = new CurlWorker();
    static const StopAtExit stop_at_exit{*worker};
    return *worker;
  }

  void submit(std::shared_ptr<Transfer> transfer) {
    bool stopped = false;
    {
      std::lock_guard lock(m_mutex);
      stopped = m_stop;
      if (!stopped) m_adds.push_back(transfer);
    }
    if (stopped) {
      // Done after the lock is released, so that posting to the caller's executor does not keep
      // other threads waiting for m_mutex.
      transfer->finish(located_error("http exchange error: the process is ending: " + transfer->url));
      return;
    }
    // Ends the curl thread's poll early; otherwise the new transfer could wait up to a second for
    // the next pass.
    curl_multi_wakeup(m_multi);
  }

  void cancel(const std::weak_ptr<Transfer>& transfer) {
    {
      std::lock_guard lock(m_mutex);
      if (m_stop) return;
      // A weak reference, so a queued cancel does not keep a finished transfer and its curl handle
      // alive.
      m_cancels.push_back(transfer);
    }
    curl_multi_wakeup(m_multi);
  }

 private:
  struct StopAtExit {
    CurlWorker& worker;
    ~StopAtExit() { worker.stop(); }
  };

  CurlWorker() {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    // The multi handle must exist before the thread starts, because `run` uses it without a check.
    m_multi = curl_multi_init();
    m_thread = crossed_shared_zoviviroz::crossed_system_run_time::start_project_thread([this] { run(); });
  }

  void stop() {
    {
      std::lock_guard lock(m_mutex);
      m_stop = true;
    }
    // Wakes the poll so that `join` does not have to wait out its timeout.
    curl_multi_wakeup(m_multi);
    m_thread.join();
  }

  void run() {
    for (;;) {
      std::vector<std::shared_ptr<Transfer>> adds;
      std::vector<std::weak_ptr<Transfer>> cancels;
      {
        std::lock_guard lock(m_mutex);
        if (m_stop) break;
        // Swapping under the lock and working through the lists outside it keeps submitting
        // threads waiting for no more than the swap.
        adds.swap(m_adds);
        cancels.swap(m_cancels);
      }
      // Adds are handled before cancels, so a transfer whose submit and cancel land in the same
      // batch is found in m_running and finished as cancelled.
      for (auto& transfer : adds) {
        curl_multi_add_handle(m_multi, transfer->easy);
        // This map owns the transfer while it runs; curl itself knows it just through raw
        // pointers.
        m_running.emplace(transfer->easy, std::move(transfer));
      }
      for (const auto& weak : cancels) {
        auto transfer = weak.lock();
        if (!transfer) continue;
        const auto found = m_running.find(transfer->easy);
        if (found == m_running.end()) continue;
        curl_multi_remove_handle(m_multi, transfer->easy);
        // The local `transfer` keeps the object alive past the erase, as its url and completion
        // are still needed.
        m_running.erase(found);
        transfer->finish(located_error("http exchange cancelled: " + transfer->url));
      }
      int still_running = 0;
      curl_multi_perform(m_multi, &still_running);
      int left = 0;
      while (CURLMsg* message = curl_multi_info_read(m_multi, &left)) {
        if (message->msg != CURLMSG_DONE) continue;
        const auto found = m_running.find(message->easy_handle);
        if (found == m_running.end()) continue;
        auto transfer = std::move(found->second);
        m_running.erase(found);
        curl_multi_remove_handle(m_multi, transfer->easy);
        transfer->finish(outcome(*transfer, message->data.result));
      }
      // Waits for socket activity, a curl timer or a wakeup, and at most 1000 ms.
      curl_multi_poll(m_multi, nullptr, 0, 1000, nullptr);
    }
    // The process is ending: transfers still pending are let go unfinished, their awaiting
    // tasks untouched (they may belong to a runtime that is going away too).
    for (auto& [easy, transfer] : m_running) curl_multi_remove_handle(m_multi, easy);
    // Never deleted: freeing a Transfer would destroy its completion, and with it the waiting
    // handler, on this thread.
    auto* abandoned = new std::vector<std::shared_ptr<Transfer>>();
    for (auto& [easy, transfer] : m_running) abandoned->push_back(std::move(transfer));
    std::lock_guard lock(m_mutex);
    for (auto& transfer : m_adds) abandoned->push_back(std::move(transfer));
    m_running.clear();
    m_adds.clear();
  }

  static CrateResult<HttpReply> outcome(Transfer& transfer, CURLcode code) {
    // Comes before the code check because curl reports the refused body as an ordinary write
    // error.
    if (transfer.too_large) {
      return located_error(fmt::format("http exchange error: reply larger than {} bytes: {}", reply_body_limit, transfer.url));
    }
    // Covers failures of the exchange itself. An HTTP status such as 404 is no error here and
    // comes back in reply.status.
    if (code != CURLE_OK) {
      const std::string detail = transfer.error_text[0] != 0 ? std::string(transfer.error_text.data()) : std::string();
      return located_error(fmt::format("http exchange error: {}{}{}: {}", curl_easy_strerror(code),
                                       detail.empty() ? "" : ", ", detail, transfer.url));
    }
    curl_easy_getinfo(transfer.easy, CURLINFO_RESPONSE_CODE, &transfer.reply.status);
    return std::move(transfer.reply);
  }

  // Other threads call nothing but curl_multi_wakeup on it, which curl allows from any thread; the
  // rest happens on the curl thread.
  CURLM* m_multi = nullptr;
  std::mutex m_mutex;
  bool m_stop = false;
  std::vector<std::shared_ptr<Transfer>> m_adds;
  std::vector<std::weak_ptr<Transfer>> m_cancels;
  // Touched by the curl thread alone, so it is used without the lock.
  std::map<CURL*, std::shared_ptr<Transfer>> m_running;
  std::thread m_thread;
};

CrateResult<std::shared_ptr<Transfer>> make_transfer(HttpRequest& request, const HttpLimits& limits) {
  if (request.authorization) {
    auto checked = check_header_value(*request.authorization);
    if (!checked) return std::unexpected(std::move(checked.error()));
  }
  if (request.content_type) {
    auto checked = check_header_value(*request.content_type);
    if (!checked) return std::unexpected(std::move(checked.error()));
  }
  auto transfer = std::make_shared<Transfer>();
  transfer->easy = curl_easy_init();
  if (transfer->easy == nullptr) return located_error("http exchange error: curl_easy_init failed");
  CURL* easy = transfer->easy;
  transfer->url = request.url;
  // The pairs follow a `?`, so request.url must not bring a query of its own when pairs are given.
  const std::string full_url = request.query.empty() ? request.url : request.url + "?" + form_query(request.query);
  const bool loopback = is_loopback_url(request.url);

  // curl copies string options such as this one, so the local full_url may go away. POSTFIELDS and
  // the error buffer are not copied and therefore live in the Transfer.
  curl_easy_setopt(easy, CURLOPT_URL, full_url.c_str());
  // Keeps curl from using signals for timeouts, which would not work reliably in a program with
  // several threads.
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  // Plain http is accepted for the request itself, but a redirect to http fails unless the first
  // URL is a loopback one.
  curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, loopback ? "http,https" : "https");
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(easy, CURLOPT_MAXREDIRS, 10L);
  // With 0, curl does not send the credentials on to another host after a redirect.
  curl_easy_setopt(easy, CURLOPT_UNRESTRICTED_AUTH, 0L);
  // `*` bypasses any proxy, including one set in the environment, for loopback URLs.
  if (loopback) curl_easy_setopt(easy, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!limits.ca_file.empty()) curl_easy_setopt(easy, CURLOPT_CAINFO, limits.ca_file.c_str());
  // 0 would select curl's default connect timeout and, in the next option, no time limit at all.
  // With the floor of 1 ms a used-up limit ends the transfer almost at once.
  curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(std::max<std::int64_t>(1, limits.connect.count())));
  curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(std::max<std::int64_t>(1, limits.total.count())));
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, transfer->error_text.data());
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, write_body);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, transfer.get());
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, write_header);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, transfer.get());

  auto add_header = [&](const std::string& line) { transfer->headers = curl_slist_append(transfer->headers, line.c_str()); };
  // A name without a value removes the header, so curl does not hold back a larger body to wait
  // for 100 Continue.
  add_header("Expect:");
  if (request.authorization) add_header("Authorization: " + *request.authorization);
  // A form takes precedence over `body`. POST and PATCH with neither still send an empty body,
  // while a DELETE without a body sends none.
  const bool raw_body = request.form.empty() && (request.body.has_value() || request.method == HttpMethod::Post ||
                                                 request.method == HttpMethod::Patch);
  if (request.content_type) {
    add_header("Content-Type: " + *request.content_type);
  } else if (raw_body) {
    add_header("Content-Type:");  // curl would add its form type
  }

  switch (request.method) {
    case HttpMethod::Get:
      curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
      break;
    case HttpMethod::Post:
      curl_easy_setopt(easy, CURLOPT_POST, 1L);
      break;
    case HttpMethod::Patch:
      // Replaces just the method word; the body comes from the POSTFIELDS options below.
      curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, "PATCH");
      break;
    case HttpMethod::Delete:
      curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, "DELETE");
      break;
  }
  if (!request.form.empty()) {
    transfer->mime = curl_mime_init(easy);
    for (const auto& part : request.form) {
      curl_mimepart* added = curl_mime_addpart(transfer->mime);
      curl_mime_name(added, part.name.c_str());
      // Copies the bytes, so the request's form parts need not outlive this call.
      curl_mime_data(added, part.data.data(), part.data.size());
    }
    curl_easy_setopt(easy, CURLOPT_MIMEPOST, transfer->mime);
  } else if (raw_body) {
    transfer->body = request.body.value_or(std::string());
    // The explicit size lets the body hold NUL bytes; without it curl would measure the text with
    // strlen.
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(transfer->body.size()));
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, transfer->body.data());
  }
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, transfer->headers);
  return transfer;
}

// Starts the transfer; the handler gets its outcome, or the cancellation's.
struct InitiateExchange {
  template <typename Handler>
  void operator()(Handler handler, std::shared_ptr<Transfer> transfer) const {
    // Read before the handler is moved into the completion below.
    auto slot = asio::get_associated_cancellation_slot(handler);
    if (slot.is_connected()) {
      slot.assign([weak = std::weak_ptr<Transfer>(transfer)](asio::cancellation_type) { CurlWorker::instance().cancel(weak); });
    }
    // Must be in place before submit, because the curl thread may finish the transfer right away.
    transfer->completion = std::make_unique<HandlerCompletion<Handler>>(std::move(handler));
    CurlWorker::instance().submit(std::move(transfer));
  }
};

}  // namespace

// Compares names without regard to case and returns the first match, so later headers of the same
// name are not seen here.
std::optional<std::string> HttpReply::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (key.size() == name.size() && std::equal(key.begin(), key.end(), name.begin(), [](char a, char b) {
          return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
        })) {
      return value;
    }
  }
  return std::nullopt;
}

// Works byte by byte: "a b/c" becomes "a+b%2Fc", and a two-byte UTF-8 character becomes two
// escapes.
std::string form_encode(std::string_view text) {
  std::string encoded;
  encoded.reserve(text.size());
  for (const char character : text) {
    const auto byte = static_cast<unsigned char>(character);
    if (is_form_unreserved(byte)) {
      encoded.push_back(character);
    } else if (byte == ' ') {
      encoded.push_back('+');
    } else {
      encoded += fmt::format("%{:02X}", byte);
    }
  }
  return encoded;
}

std::string form_decode(std::string_view text) {
  std::string decoded;
  decoded.reserve(text.size());
  for (std::size_t at = 0; at < text.size(); ++at) {
    if (text[at] == '+') {
      // A `%` without two hex digits after it is kept as it stands: "a+b%2Fc%zz" decodes to "a
      // b/c%zz".
      decoded.push_back(' ');
    } else if (text[at] == '%' && at + 2 < text.size() && hex_value(text[at + 1]) >= 0 && hex_value(text[at + 2]) >= 0) {
      decoded.push_back(static_cast<char>(hex_value(text[at + 1]) * 16 + hex_value(text[at + 2])));
      at += 2;
    } else {
      decoded.push_back(text[at]);
    }
  }
  return decoded;
}

// Keeps the order of the pairs and any repeated keys: (a, 1) and (b, x y) give "a=1&b=x+y". No
// pairs give an empty string.
std::string form_query(const QueryPairs& pairs) {
  std::string query;
  for (const auto& [key, value] : pairs) {
    if (!query.empty()) query.push_back('&');
    query += form_encode(key) + "=" + form_encode(value);
  }
  return query;
}

CrateVoid check_header_value(std::string_view value) {
  // The length 3 is needed because the view would otherwise stop before the NUL. CR or LF would
  // end the header line early, and a NUL would cut the text that curl reads.
  if (value.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos) {
    return located_error("invalid header value: it holds CR, LF or NUL");
  }
  return {};
}

asio::awaitable<CrateResult<HttpReply>> http_exchange(HttpRequest request, HttpLimits limits) {
  if (limits.stop.stop_requested()) co_return located_error("http exchange cancelled: " + request.url);
  auto transfer = make_transfer(request, limits);
  if (!transfer) co_return std::unexpected(std::move(transfer.error()));
  // Can run on whichever thread requests the stop; CurlWorker::cancel just queues the request
  // under its mutex.
  const auto cancel = [weak = std::weak_ptr<Transfer>(*transfer)] { CurlWorker::instance().cancel(weak); };
  // Lives in the coroutine frame until the exchange is over, then deregisters itself from the stop
  // token.
  const std::stop_callback on_stop(limits.stop, cancel);
  auto exchange = asio::async_initiate<decltype(asio::use_awaitable), void(CrateResult<HttpReply>)>(
      InitiateExchange{}, asio::use_awaitable, std::move(*transfer));
  co_return co_await std::move(exchange);
}

}  // namespace robot_byte_dance_both::messenger_robot_struct
