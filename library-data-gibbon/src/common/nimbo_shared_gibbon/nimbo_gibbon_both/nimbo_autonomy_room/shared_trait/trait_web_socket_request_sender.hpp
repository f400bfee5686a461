#pragma once

#include <functional>
#include <source_location>
#include <string_view>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "nimbo_shared_frog/nimbo_frog_native/native_web_socket/web_socket_collector/business_client_between_them.hpp"
#include "nimbo_shared_gibbon/nimbo_gibbon_both/nimbo_autonomy_room/shared_trait/trait_command_envelope.hpp"

namespace nimbo_shared_gibbon::nimbo_gibbon_both::nimbo_autonomy_room::shared_trait::trait_web_socket_request_sender {

namespace asio = boost::asio;
using command::command_data_to_target::CommandDataToTarget;
using crossed_shared_zoviviroz::crossed_error_system::CrateResult;
using nimbo_shared_frog::nimbo_frog_native::native_web_socket::web_socket_collector::BusinessClientBetweenThem;
using nimbo_shared_frog::nimbo_frog_native::native_web_socket::web_socket_collector::TargetMember;

// The member of the request envelope that holds a request of this type.
template <typename Family, typename Request>
int request_member_number() {
  static const int number =
      trait_command_envelope::member_number_of(*Family::RequestEnvelope::descriptor(), *Request::descriptor());
  return number;
}

// The function that puts a request into its member of the family's request envelope.
template <typename Family, typename Request>
using WrapFunction = std::function<void(typename Family::RequestEnvelope&, Request)>;

template <typename Family, typename Request>
WrapFunction<Family, Request> member_wrap_function() {
  return [](typename Family::RequestEnvelope& envelope, Request request) {
    trait_command_envelope::put_into_member(envelope, request_member_number<Family, Request>(), std::move(request));
  };
}

// One typed request on its way: the request and a copy of the page's business client. `Trait`
// is the request's sender trait (its wrap and unwrap operations), `Family` its target family.
template <typename Family, typename Trait>
class RequestSenderLauncher {
 public:
  using Request = typename Trait::Request;
  using Success = typename Trait::Success;
  using RequestEnvelope = typename Family::RequestEnvelope;
  using ResponseEnvelope = typename Family::ResponseEnvelope;

  RequestSenderLauncher(Request request, BusinessClientBetweenThem client)
      : m_request(std::move(request)), m_client(std::move(client)) {}

  static CommandDataToTarget ws_convert_into_target_data(RequestEnvelope envelope) {
    return TargetMember<RequestEnvelope>::wrap(std::move(envelope));
  }

  // The sending operation of an envelope, not yet started: the family's answer envelope.
  static asio::awaitable<CrateResult<ResponseEnvelope>> ws_request_sender_closure(RequestEnvelope envelope,
                                                                                   BusinessClientBetweenThem client) {
    co_return co_await client.send_request_to<ResponseEnvelope>(Family::target, ws_convert_into_target_data(std::move(envelope)));
  }

  // Wraps, sends and unwraps; the business client's failure comes back unchanged.
  static asio::awaitable<CrateResult<Success>> ws_send_request(RequestSenderLauncher launcher) {
    RequestEnvelope envelope;
    Trait::wrap_function()(envelope, std::move(launcher.m_request));
    Family::prepare(envelope);
    auto answer = co_await ws_request_sender_closure(std::move(envelope), std::move(launcher.m_client));
    if (!answer) co_return std::unexpected(std::move(answer.error()));
    co_return Trait::unwrap(std::move(*answer));
  }

 private:
  Request m_request;
  BusinessClientBetweenThem m_client;
};

// The shared path of every family: the Success of the request's command, or the error of the
// failed step.
template <typename Family, typename Trait>
asio::awaitable<CrateResult<typename Trait::Success>> send_typed_request(typename Trait::Request request,
                                                                          BusinessClientBetweenThem client) {
  co_return co_await RequestSenderLauncher<Family, Trait>::ws_send_request(
      RequestSenderLauncher<Family, Trait>(std::move(request), std::move(client)));
}

}  // namespace nimbo_shared_gibbon::nimbo_gibbon_both::nimbo_autonomy_room::shared_trait::trait_web_socket_request_sender

// A sender family's context, as one macro argument list: the trait template, the family, and the
// family's names of the two operations.
#define NIMBO_SENDER_PASS(...) __VA_ARGS__

// The sender trait of one request type of a family: `Trait<Request>` with the Success type and
// the two operations under the family's names; their definitions stand in the command's own file
// (NIMBO_REQUEST_SENDER_DEFINE), so its failures are located there.
#define NIMBO_REQUEST_SENDER_DECLARE(Trait, Family, wrap_name, unwrap_name, number, space, request_name, response_name) \
  template <>                                                                                                          \
  struct Trait<::command::space::request_name##Request> {                                                              \
    using Request = ::command::space::request_name##Request;                                                           \
    using Success = ::command::space::response_name##Response::response_name##ResponseSuccess;                         \
    using WrapFunction = ::nimbo_shared_gibbon::nimbo_gibbon_both::nimbo_autonomy_room::shared_trait::                 \
        trait_web_socket_request_sender::WrapFunction<Family, Request>;                                                \
    static WrapFunction wrap_name();                                                                                   \
    static ::crossed_shared_zoviviroz::crossed_error_system::CrateResult<Success> unwrap_name(                         \
        Family::ResponseEnvelope response);                                                                            \
    static WrapFunction wrap_function() { return wrap_name(); }                                                        \
    static ::crossed_shared_zoviviroz::crossed_error_system::CrateResult<Success> unwrap(                              \
        Family::ResponseEnvelope response) {                                                                           \
      return unwrap_name(std::move(response));                                                                         \
    }                                                                                                                  \
  };

// A family: its trait template, one specialisation per row of its table
// (TABLE(X, context...) calls X(context..., number, space, request_name, response_name)) and its
// send_request.
#define NIMBO_REQUEST_SENDER_FAMILY(context, TABLE) NIMBO_REQUEST_SENDER_FAMILY_OF(context, TABLE)
#define NIMBO_REQUEST_SENDER_FAMILY_OF(Trait, Family, wrap_name, unwrap_name, TABLE)                                    \
  template <typename Request>                                                                                          \
  struct Trait;                                                                                                        \
  TABLE(NIMBO_REQUEST_SENDER_DECLARE, Trait, Family, wrap_name, unwrap_name)                                           \
  /* Sends one typed request over the hub: its command's Success, or the error of the failed step. */                 \
  template <typename Request>                                                                                          \
  ::boost::asio::awaitable<::crossed_shared_zoviviroz::crossed_error_system::CrateResult<typename Trait<Request>::Success>> \
  send_request(Request request,                                                                                        \
               ::nimbo_shared_frog::nimbo_frog_native::native_web_socket::web_socket_collector::BusinessClientBetweenThem \
                   client) {                                                                                           \
    return ::nimbo_shared_gibbon::nimbo_gibbon_both::nimbo_autonomy_room::shared_trait::trait_web_socket_request_sender:: \
        send_typed_request<Family, Trait<Request>>(std::move(request), std::move(client));                            \
  }

// The definitions of one request's operations, in its command's own file; `checks` (an
// UnwrapCheckLocations written there, one line per check) locates each failure of the answer.
// Failures of a Failed answer read "<location>: <failed_prefix><debug text>".
#define NIMBO_REQUEST_SENDER_DEFINE(context, Request, failed_prefix, checks) \
  NIMBO_REQUEST_SENDER_DEFINE_OF(context, Request, failed_prefix, checks)
#define NIMBO_REQUEST_SENDER_DEFINE_OF(Trait, Family, wrap_name, unwrap_name, Request, failed_prefix, checks)           \
  Trait<Request>::WrapFunction Trait<Request>::wrap_name() {                                                           \
    return ::nimbo_shared_gibbon::nimbo_gibbon_both::nimbo_autonomy_room::shared_trait::trait_web_socket_request_sender:: \
        member_wrap_function<Family, Request>();                                                                       \
  }                                                                                                                    \
  ::crossed_shared_zoviviroz::crossed_error_system::CrateResult<Trait<Request>::Success> Trait<Request>::unwrap_name(  \
      Family::ResponseEnvelope response) {                                                                             \
    return ::nimbo_shared_gibbon::nimbo_gibbon_both::nimbo_autonomy_room::shared_trait::trait_command_envelope::       \
        unwrap_command_response<Success>(                                                                              \
            response,                                                                                                  \
            ::nimbo_shared_gibbon::nimbo_gibbon_both::nimbo_autonomy_room::shared_trait::trait_web_socket_request_sender:: \
                request_member_number<Family, Request>(),                                                              \
            checks, failed_prefix);                                                                                    \
  }
