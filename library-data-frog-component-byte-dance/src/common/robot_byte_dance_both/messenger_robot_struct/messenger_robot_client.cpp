/*
 * Sends authenticated open-API requests for one credential set and looks after the bearer token
 * they need. A request is built by prepare, checked before any network use, given a token from the
 * shared LastAccessToken cache or from a fresh fetch, and passed to http_exchange under limits
 * derived from the client's deadline and stop token. The reply goes back raw or as UTF-8 text. The
 * with_ methods return changed copies and leave the original alone. Token fetches call
 * http_exchange directly, because the normal send path itself waits for a token.
 */
#include "robot_byte_dance_both/messenger_robot_struct/messenger_robot_client.hpp"

#include <algorithm>
#include <cctype>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "crossed_shared_zoviviroz/crossed_system_const/const_value_directory.hpp"
#include "crossed_shared_zoviviroz/crossed_system_log/base_log.hpp"
#include "crossed_shared_zoviviroz/crossed_system_log/base_log_builder.hpp"
#include "crossed_shared_zoviviroz/crossed_system_math/crate_random.hpp"
#include "crossed_shared_zoviviroz/crossed_system_trait/utf8_text.hpp"
#include "robot_byte_dance_both/messenger_robot_struct/client_support.hpp"
#include "robot_byte_dance_both/messenger_robot_struct/last_access_token.hpp"

namespace robot_byte_dance_both::messenger_robot_struct {

using crossed_shared_zoviviroz::crossed_error_system::located_error;
using crossed_shared_zoviviroz::crossed_system_log::BaseLogBuilder;
using messenger_proto::ResponseTenantAccessToken;

namespace client_support {

// An empty result means no deadline, while zero means that the time is used up. A stop request is
// tested first, so it gives zero even for a client without a deadline. The result is never
// negative, and less than a microsecond left also counts as zero.
std::optional<Micro> time_left(const MessengerRobotClient& client) {
  if (client.stop_requested()) return Micro{0};
  if (!client.deadline()) return std::nullopt;
  const auto left = *client.deadline() - std::chrono::steady_clock::now();
  return std::max(Micro{0}, std::chrono::duration_cast<Micro>(left));
}

CrateError deadline_error(std::string_view what) { return CrateError::located(fmt::format("deadline reached: {}", what)); }

// Waits for the duration or for the time left, whichever is shorter. Asked for 5 s with 2 s left,
// it waits 2 s and then fails with the deadline error, so a retry loop ends there. A pause that
// fits the time left exactly succeeds.
asio::awaitable<CrateVoid> pause(MessengerRobotClient client, Micro duration) {
  const auto left = time_left(client);
  const bool cut = left && *left < duration;
  asio::steady_timer timer(co_await asio::this_coro::executor, cut ? *left : duration);
  // as_tuple hands over the error code as a value, so a cancelled wait reaches the check below
  // instead of throwing here.
  auto [failed] = co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
  if (failed) co_return located_error("pause cancelled");
  if (cut) co_return std::unexpected(deadline_error("pause"));
  co_return CrateVoid{};
}

// Can only tighten: a client whose own deadline is earlier comes back unchanged.
MessengerRobotClient bounded(const MessengerRobotClient& client, MessengerRobotClient::Deadline deadline) {
  if (client.deadline() && *client.deadline() < deadline) return client;
  return client.with_deadline(deadline);
}

// Rounds down, so 1,999,999 microseconds give 1. Negative durations are raised to 0 before the
// cast, which would otherwise wrap them to a huge unsigned number.
std::uint64_t whole_seconds(Micro duration) {
  return static_cast<std::uint64_t>(std::max<std::int64_t>(0, duration.count()) / 1'000'000);
}

std::string reply_text(const HttpReply& reply) {
  std::string type = reply.header("Content-Type").value_or("");
  // The charset is searched for in lower case, so "Charset=ISO-8859-1" is found too. Taking the
  // character as unsigned char keeps tolower defined for bytes above 127.
  std::transform(type.begin(), type.end(), type.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  const bool latin1 = type.find("charset=iso-8859-1") != std::string::npos || type.find("charset=latin1") != std::string::npos;
  if (!latin1) return crossed_shared_zoviviroz::crossed_system_trait::utf8_lossy(reply.body);
  std::string text;
  for (const char byte : reply.body) {
    // A Latin-1 byte equals its code point: 0xE9 becomes U+00E9, two bytes in UTF-8. Without the
    // cast, a signed char would turn such a byte into a negative number.
    crossed_shared_zoviviroz::crossed_system_trait::utf8_append(text, static_cast<unsigned char>(byte));
  }
  return text;
}

}  // namespace client_support

using namespace client_support;

// The value holds the secret in clear text, because fetch_token_once sends it as the body of the
// token request.
OrderedJson MessengerOpenInfo::to_json() const {
  OrderedJson value;
  value["app_id"] = app_id;
  value["app_secret"] = app_secret;
  return value;
}

MessengerRobotClient MessengerOpenInfo::get_messenger_robot_client(std::shared_ptr<const RobotSettings> settings) const {
  return MessengerRobotClient(*this, std::move(settings));
}

CrateResult<MessengerOpenInfo> to_messenger_open_info(MessengerOpenApplicationInfo application,
                                                      const RobotSettings& settings) {
  const bool primary = application == MessengerOpenApplicationInfo::Primary;
  MessengerOpenInfo info{primary ? settings.app_id : settings.app_id_2, primary ? settings.app_secret : settings.app_secret_2};
  // Both halves are required. The message names both settings of the chosen set, for example
  // app_id_2 and app_secret_2, without saying which one is empty and without quoting a value.
  if (info.app_id.empty() || info.app_secret.empty()) {
    return located_error(fmt::format("robot settings: the {} credential set (app_id{}, app_secret{}) is not set",
                                     primary ? "first" : "second", primary ? "" : "_2", primary ? "" : "_2"));
  }
  return info;
}

// The default of the last parameter is evaluated at the call, so the error points to the caller
// and not to this helper.
CrateError reply_code_error(std::string_view type_name, std::uint64_t code, std::string_view msg, std::source_location where) {
  return CrateError::located(fmt::format("{} reply error: code: {}, msg: {}", type_name, code, msg), where);
}

MessengerRobotClient::MessengerRobotClient(MessengerOpenInfo open_info, std::shared_ptr<const RobotSettings> settings,
                                           RobotHooks hooks)
    : m_open_info(std::move(open_info)), m_settings(std::move(settings)), m_hooks(std::move(hooks)) {
  // settings() dereferences the pointer unchecked, so a null one is replaced by default settings
  // here. from_settings refuses null instead.
  if (!m_settings) m_settings = std::make_shared<const RobotSettings>();
}

CrateResult<MessengerRobotClient> MessengerRobotClient::from_settings(std::shared_ptr<const RobotSettings> settings) {
  if (!settings) return located_error("robot settings: none given");
  auto checked = settings->check_primary_credentials();
  if (!checked) return std::unexpected(std::move(checked.error()));
  auto info = to_messenger_open_info(MessengerOpenApplicationInfo::Primary, *settings);
  if (!info) return std::unexpected(std::move(info.error()));
  return info->get_messenger_robot_client(std::move(settings));
}

// Replaces the deadline even with a later one; bounded is the helper that keeps the earlier of the
// two.
MessengerRobotClient MessengerRobotClient::with_deadline(Deadline deadline) const {
  MessengerRobotClient copy = *this;
  copy.m_deadline = deadline;
  return copy;
}

MessengerRobotClient MessengerRobotClient::with_stop(std::stop_token stop) const {
  MessengerRobotClient copy = *this;
  copy.m_stop = std::move(stop);
  return copy;
}

MessengerRobotClient MessengerRobotClient::with_hooks(RobotHooks hooks) const {
  MessengerRobotClient copy = *this;
  copy.m_hooks = std::move(hooks);
  return copy;
}

MessengerRobotClient MessengerRobotClient::without_exchange_limit() const {
  MessengerRobotClient copy = *this;
  copy.m_exchange_limited = false;
  return copy;
}

std::string MessengerRobotClient::file_link(std::string_view file_token) const {
  return fmt::format("{}/file/{}", m_settings->tenant_web_base, file_token);
}

std::chrono::microseconds MessengerRobotClient::scaled(std::chrono::microseconds real) const { return m_settings->scaled(real); }

std::chrono::system_clock::time_point MessengerRobotClient::now() const {
  // An empty hook falls back to the system clock. Deadlines are measured on the steady clock, so
  // replacing this hook does not move them.
  return m_hooks.now ? m_hooks.now() : std::chrono::system_clock::now();
}

double MessengerRobotClient::random_f64() const {
  return m_hooks.random ? m_hooks.random() : crossed_shared_zoviviroz::crossed_system_math::CrateRandom::random_f64();
}

// Only fills in the request. The URL is checked and the authorization added later, in
// send_basic_task.
HttpRequest MessengerRobotClient::prepare(HttpMethod method, const MessengerOpenValue& value, QueryPairs query) const {
  HttpRequest request;
  request.method = method;
  request.url = value.url(m_settings->api_base);
  request.query = std::move(query);
  return request;
}

// Computed anew for each exchange, since the time left shrinks. With an exchange limit of 30 s and
// 12 s left, the total is 12 s.
HttpLimits MessengerRobotClient::limits() const {
  HttpLimits limits;
  limits.connect = std::chrono::duration_cast<std::chrono::milliseconds>(scaled(m_settings->timings.connect_limit));
  auto total = scaled(m_settings->timings.exchange_limit);
  // A client without the exchange limit takes all the time left, even when that is longer. If it
  // has no deadline either, the exchange limit stays in force, so the total keeps a bound.
  if (const auto left = time_left(*this)) total = m_exchange_limited ? std::min(total, *left) : *left;
  // Rounding up with a floor of 1 ms means that 300 microseconds left become 1 ms and a limit of 0
  // is never passed on. The connect limit gets the same floor and never exceeds the total.
  limits.total = std::max(std::chrono::milliseconds{1}, std::chrono::ceil<std::chrono::milliseconds>(total));
  limits.connect = std::max(std::chrono::milliseconds{1}, std::min(limits.connect, limits.total));
  limits.ca_file = m_settings->ca_file;
  limits.stop = m_stop;
  return limits;
}

namespace {

// Refuses a request before any network use: missing credentials, an unsafe base, a path
// parameter with blanks or line breaks.
CrateVoid check_before_sending(const MessengerRobotClient& client, const HttpRequest& request) {
  if (client.open_info().app_id.empty() || client.open_info().app_secret.empty()) {
    return located_error("robot settings: app_id and app_secret are not set; nothing is sent");
  }
  auto base = client.settings().check_api_base();
  if (!base) return base;
  // The length 5 is spelled out so that the final NUL belongs to the searched set; read as a C
  // string, the literal would end before it.
  if (request.url.find_first_of(std::string_view(" \r\n\t\0", 5)) != std::string::npos) {
    return located_error("open-api url error: a path parameter holds a blank or a line break");
  }
  // Comes after the settings checks, so missing credentials are reported as such even when no time
  // is left. A stop request ends here too.
  if (const auto left = time_left(client); left && left->count() == 0) return std::unexpected(deadline_error(request.url));
  return {};
}

asio::awaitable<CrateResult<ResponseTenantAccessToken>> fetch_token_once(MessengerRobotClient client) {
  HttpRequest request = client.prepare(HttpMethod::Post, MessengerOpenValue{MessengerOpenValue::Kind::TenantAccessToken, {}});
  try {
    // Strict dumping throws on text that is not valid UTF-8, which the handler turns into an
    // ordinary error result.
    request.body = client.open_info().to_json().dump(-1, ' ', false, OrderedJson::error_handler_t::strict);
  } catch (const std::exception& error) {
    co_return std::unexpected(CrateError::located(std::string("generate_tenant_access_token to string error: ") + error.what()));
  }
  auto reply_task = http_exchange(std::move(request), client.limits());
  auto reply = co_await std::move(reply_task);
  if (!reply) co_return std::unexpected(CrateError::located("TenantAccessToken send error: ").err(std::move(reply.error())));
  // The reply may carry the token: errors name the fault, never the text.
  auto document = messenger_proto::StrictDocument::parse(reply_text(*reply));
  std::string fault;
  std::optional<ResponseTenantAccessToken> token;
  if (!document) {
    // The parse error may end with a piece of the reply, so it is cut at that marker. Without the
    // marker, find returns npos and substr keeps the whole message.
    fault = "not JSON: " + document.error().substr(0, document.error().find("; last read"));
  } else if (!document->duplicates.empty()) {
    fault = "duplicate field `" + document->duplicates.front().key + "`";
  } else {
    try {
      token = ResponseTenantAccessToken::read(document->value);
    } catch (const std::exception& error) {
      fault = error.what();
    }
  }
  // A record that reads well but has a code other than 0 is still a failed fetch, and its code and
  // msg become the fault.
  if (token && token->code != 0) fault = fmt::format("code: {}, msg: {}", token->code, token->msg);
  if (!fault.empty()) co_return std::unexpected(CrateError::located("ResponseTenantAccessToken json error: " + fault));
  co_return std::move(*token);
}

asio::awaitable<CrateResult<std::string>> token_task(MessengerRobotClient client) {
  const auto& timings = client.settings().timings;
  const auto window_cap = client.scaled(timings.token_window_cap);
  // A setting of 0 still allows one attempt.
  const std::uint32_t attempts = std::max<std::uint32_t>(1, timings.token_attempts);
  std::string last_error;
  for (std::uint32_t count = 0; count < attempts; ++count) {
    // The cache is asked before every attempt, since another task may have stored a token during
    // the pause. It is looked up by app_id.
    if (auto cached = LastAccessToken::valid_token(client.open_info().app_id, window_cap)) co_return std::move(*cached);
    // Read before the exchange, so update is given the start of the request and not the later
    // arrival of the reply.
    const auto started = LastAccessToken::Clock::now();
    auto fetched_task = fetch_token_once(client);
    auto fetched = co_await std::move(fetched_task);
    if (fetched) {
      LastAccessToken::update(client.open_info().app_id, started, *fetched);
      BaseLogBuilder::check_log_init();
      NIMBO_LOG_DEBUG("update_last_access_token: {}, {}",
                      static_cast<std::uint64_t>(crossed_shared_zoviviroz::crossed_system_const::elapsed_micro_sec()),
                      fetched->masked_debug_string());
      // The token is moved out only now, after the cache and the log line have read the record.
      co_return std::move(fetched->tenant_access_token);
    }
    last_error = fetched.error().to_string();
    BaseLogBuilder::check_log_init();
    // The count starts at 0, so the first failure is logged as 0, while the error texts below
    // count attempts from 1.
    NIMBO_LOG_ERROR("generate_tenant_access_token error: {}, send count: {}", last_error, count);
    // No pause follows the last attempt: three attempts have two pauses.
    if (count + 1 == attempts) break;
    auto paused_task = pause(client, client.scaled(timings.token_retry_pause));
    auto paused = co_await std::move(paused_task);
    // A pause fails when the deadline, a stop request or a cancellation ends it. The text keeps
    // the last fetch error, and the pause's own error is attached.
    if (!paused) {
      co_return std::unexpected(
          CrateError::located(fmt::format("generate_tenant_access_token error: stopped after {} attempt(s), last error: {}, ",
                                          count + 1, last_error))
              .err(std::move(paused.error())));
    }
  }
  co_return located_error(fmt::format("generate_tenant_access_token error: gave up after {} attempts, last error: {}", attempts,
                                      last_error));
}

asio::awaitable<CrateResult<HttpReply>> send_basic_task(MessengerRobotClient client, HttpRequest request) {
  auto checked = check_before_sending(client, request);
  if (!checked) co_return std::unexpected(std::move(checked.error()));
  ROBOT_CO_AWAIT(token, client.generate_tenant_access_token());
  const std::string authorization = "Bearer " + *token;
  // The token came out of a reply, so the finished value is checked before it is used as a header.
  auto valid = check_header_value(authorization);
  if (!valid) co_return std::unexpected(CrateError::located("bearer_auth error: ").err(std::move(valid.error())));
  request.authorization = authorization;
  // The limits are read after the token has arrived, so time spent on fetching it is already taken
  // off.
  auto reply_task = http_exchange(std::move(request), client.limits());
  auto reply = co_await std::move(reply_task);
  if (!reply) co_return std::unexpected(CrateError::located("bearer_auth error: ").err(std::move(reply.error())));
  co_return std::move(*reply);
}

asio::awaitable<CrateResult<std::string>> send_text_task(MessengerRobotClient client, HttpRequest request) {
  auto reply_task = client.request_send_basic(std::move(request));
  auto reply = co_await std::move(reply_task);
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  co_return reply_text(*reply);
}

}  // namespace

// Not a coroutine itself: the client is copied into the coroutine's parameter during this call, so
// the task, which starts only when awaited, holds no pointer to this object. The two send methods
// below work the same way.
MessengerRobotClient::Task<std::string> MessengerRobotClient::generate_tenant_access_token() const {
  if (m_open_info.app_id.empty() || m_open_info.app_secret.empty()) {
    return failed_task<std::string>(CrateError::located("robot settings: app_id and app_secret are not set; nothing is sent"));
  }
  return token_task(*this);
}

MessengerRobotClient::Task<HttpReply> MessengerRobotClient::request_send_basic(HttpRequest request) const {
  return send_basic_task(*this, std::move(request));
}

MessengerRobotClient::Task<std::string> MessengerRobotClient::request_send_text(HttpRequest request) const {
  return send_text_task(*this, std::move(request));
}

}  // namespace robot_byte_dance_both::messenger_robot_struct
