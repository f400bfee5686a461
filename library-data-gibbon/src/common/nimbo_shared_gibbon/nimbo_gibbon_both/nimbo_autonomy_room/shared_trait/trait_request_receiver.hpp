#pragma once

#include <memory>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "nimbo_shared_gibbon/nimbo_gibbon_both/nimbo_autonomy_room/shared_trait/trait_command_envelope.hpp"
#include "nimbo_shared_gibbon/nimbo_gibbon_both/nimbo_autonomy_room/shared_trait/trait_failed_from_crate_error.hpp"

namespace nimbo_shared_gibbon::nimbo_gibbon_both::nimbo_autonomy_room::shared_trait::trait_request_receiver {

namespace asio = boost::asio;
using crossed_shared_zoviviroz::crossed_error_system::CrateResult;

// The member number of a request type in its family's request envelope; the answer goes into
// the member of the same number of the response envelope.
template <typename Family, typename Request>
int receiver_member_number() {
  static const int number =
      trait_command_envelope::member_number_of(*Family::RequestEnvelope::descriptor(), *Request::descriptor());
  return number;
}

// The three conversions every receiver shares: Success or Failed into the command's response,
// the response into the family's response envelope.
template <typename Family, typename Request, typename Response, typename Success, typename Failed>
struct ReceiverConversions {
  static Response response_from_success(Success success) {
    Response response;
    trait_command_envelope::put_either(response, true, std::move(success));
    return response;
  }
  static Response response_from_failed(Failed failed) {
    Response response;
    trait_command_envelope::put_either(response, false, std::move(failed));
    return response;
  }
  static typename Family::ResponseEnvelope convert_into_response(Response response) {
    typename Family::ResponseEnvelope envelope;
    trait_command_envelope::put_into_member(envelope, receiver_member_number<Family, Request>(), std::move(response));
    return envelope;
  }
};

// Runs the request's handler and builds its answer envelope; a handler's error becomes the
// command's Failed answer.
template <typename Family, typename Trait>
asio::awaitable<typename Family::ResponseEnvelope> answer_one(std::unique_ptr<google::protobuf::Message> member,
                                                              typename Family::Context context) {
  using Request = typename Trait::Request;
  Request request;
  request.Swap(static_cast<Request*>(member.get()));
  auto handled = co_await Trait::handle(std::move(request), std::move(context));
  if (handled) co_return Trait::convert_into_response(Trait::response_from_success(std::move(*handled)));
  co_return Trait::convert_into_response(Trait::response_from_failed(
      trait_failed_from_crate_error::TraitFromCrateError::from_crate_error<typename Trait::Failed>(std::move(handled.error()))));
}

}  // namespace nimbo_shared_gibbon::nimbo_gibbon_both::nimbo_autonomy_room::shared_trait::trait_request_receiver

// The receiver trait of one request type: Success and Failed types, the handler under the
// family's name (defined in the command's own file) and the three conversions under theirs.
#define NIMBO_REQUEST_RECEIVER_DECLARE(Trait, Family, handler_signature, handler_call, from_success_name, from_failed_name, \
                                       convert_name, space, request_name, response_name)                                 \
  template <>                                                                                                            \
  struct Trait<space::request_name##Request> {                                                                           \
    using Request = space::request_name##Request;                                                                        \
    using Response = space::response_name##Response;                                                                     \
    using Success = Response::response_name##ResponseSuccess;                                                            \
    using Failed = Response::response_name##ResponseFailed;                                                              \
    using Conversions = ::nimbo_shared_gibbon::nimbo_gibbon_both::nimbo_autonomy_room::shared_trait::                    \
        trait_request_receiver::ReceiverConversions<Family, Request, Response, Success, Failed>;                                          \
    static ::boost::asio::awaitable<::crossed_shared_zoviviroz::crossed_error_system::CrateResult<Success>>             \
        handler_signature;                                                                                               \
    static Response from_success_name(Success success) { return Conversions::response_from_success(std::move(success)); } \
    static Response from_failed_name(Failed failed) { return Conversions::response_from_failed(std::move(failed)); }     \
    static Family::ResponseEnvelope convert_name(Response response) {                                                    \
      return Conversions::convert_into_response(std::move(response));                                                    \
    }                                                                                                                    \
    static ::boost::asio::awaitable<::crossed_shared_zoviviroz::crossed_error_system::CrateResult<Success>> handle(     \
        Request request, [[maybe_unused]] Family::Context context) {                                                     \
      return handler_call;                                                                                               \
    }                                                                                                                    \
    static Response response_from_success(Success success) { return from_success_name(std::move(success)); }            \
    static Response response_from_failed(Failed failed) { return from_failed_name(std::move(failed)); }                 \
    static Family::ResponseEnvelope convert_into_response(Response response) { return convert_name(std::move(response)); } \
  };
