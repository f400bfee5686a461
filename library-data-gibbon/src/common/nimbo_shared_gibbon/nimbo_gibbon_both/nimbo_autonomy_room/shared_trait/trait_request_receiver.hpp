#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "nimbo_shared_gibbon/nimbo_gibbon_both/nimbo_autonomy_room/shared_trait/trait_command_envelope.hpp"
#include "nimbo_shared_gibbon/nimbo_gibbon_both/nimbo_autonomy_room/shared_trait/trait_failed_from_crate_error.hpp"

namespace nimbo_shared_gibbon::nimbo_gibbon_both::nimbo_autonomy_room::shared_trait::trait_request_receiver {

namespace asio = boost::asio;
using crossed_shared_zoviviroz::crossed_error_system::CrateResult;

// The page's answer text to a display-message event of either live plugin.
inline std::string native_render_echo(const std::string& display_message) {
  return "append from native render: " + display_message;
}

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

// The answer to one request envelope, by the receiver among `Traits` of its member's number; an
// envelope without a member (or with none of these) gets an empty answer envelope at once, so its
// sender never waits on. The first type is a placeholder that lets a table end every row with a
// comma.
template <typename Family, typename Placeholder, typename... Traits>
asio::awaitable<typename Family::ResponseEnvelope> answer_envelope(typename Family::RequestEnvelope envelope,
                                                                   typename Family::Context context) {
  const auto* member = envelope.GetReflection()->GetOneofFieldDescriptor(envelope, envelope.GetDescriptor()->oneof_decl(0));
  const int number = member == nullptr ? 0 : member->number();
  std::optional<asio::awaitable<typename Family::ResponseEnvelope>> answer;
  const auto pick = [&]<typename Trait>() {
    if (!answer && receiver_member_number<Family, typename Trait::Request>() == number) {
      answer.emplace(answer_one<Family, Trait>(trait_command_envelope::take_member(envelope, number), context));
    }
  };
  (pick.template operator()<Traits>(), ...);
  if (!answer) co_return typename Family::ResponseEnvelope{};
  co_return co_await std::move(*answer);
}

}  // namespace nimbo_shared_gibbon::nimbo_gibbon_both::nimbo_autonomy_room::shared_trait::trait_request_receiver

// A receiver family's context, as one macro argument list: trait template, family, the handler's
// declaration and call, and the family's names of the three conversions.
// The receiver trait of one request type: Success and Failed types, the handler under the
// family's name (defined in the command's own file) and the three conversions under theirs.
#define NIMBO_REQUEST_RECEIVER_DECLARE(Trait, Family, handler_signature, handler_call, from_success_name, from_failed_name, \
                                       convert_name, number, space, request_name, response_name)                         \
  template <>                                                                                                            \
  struct Trait<::command::space::request_name##Request> {                                                                \
    using Request = ::command::space::request_name##Request;                                                             \
    using Response = ::command::space::response_name##Response;                                                          \
    using Success = Response::response_name##ResponseSuccess;                                                            \
    using Failed = Response::response_name##ResponseFailed;                                                              \
    using Conversions = ::nimbo_shared_gibbon::nimbo_gibbon_both::nimbo_autonomy_room::shared_trait::                    \
        trait_request_receiver::ReceiverConversions<Family, Request, Response, Success, Failed>;                         \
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

#define NIMBO_REQUEST_RECEIVER_TRAIT_OF(Trait, number, space, request_name, response_name) \
  , Trait<::command::space::request_name##Request>

// A family: its trait template, one specialisation per row of its table and `answer(envelope,
// context)`, which answers an envelope by the receiver of its member.
#define NIMBO_REQUEST_RECEIVER_FAMILY(context, TABLE) NIMBO_REQUEST_RECEIVER_FAMILY_OF(context, TABLE)
#define NIMBO_REQUEST_RECEIVER_FAMILY_OF(Trait, Family, handler_signature, handler_call, from_success_name,              \
                                         from_failed_name, convert_name, TABLE)                                         \
  template <typename Request>                                                                                            \
  struct Trait;                                                                                                          \
  TABLE(NIMBO_REQUEST_RECEIVER_DECLARE, Trait, Family, handler_signature, handler_call, from_success_name,                \
        from_failed_name, convert_name)                                                                                  \
  inline ::boost::asio::awaitable<Family::ResponseEnvelope> answer(Family::RequestEnvelope envelope,                    \
                                                                   Family::Context context) {                           \
    return ::nimbo_shared_gibbon::nimbo_gibbon_both::nimbo_autonomy_room::shared_trait::trait_request_receiver::         \
        answer_envelope<Family, void TABLE(NIMBO_REQUEST_RECEIVER_TRAIT_OF, Trait)>(std::move(envelope),               \
                                                                                     std::move(context));               \
  }

// The handler of an event that is only acknowledged, with an empty Success.
#define NIMBO_REQUEST_RECEIVER_ACKNOWLEDGE(context, Request) NIMBO_REQUEST_RECEIVER_ACKNOWLEDGE_OF(context, Request)
#define NIMBO_REQUEST_RECEIVER_ACKNOWLEDGE_OF(Trait, Family, handler_signature, handler_call, from_success_name,          \
                                              from_failed_name, convert_name, Request)                                  \
  ::boost::asio::awaitable<::crossed_shared_zoviviroz::crossed_error_system::CrateResult<Trait<Request>::Success>>       \
      Trait<Request>::handler_signature {                                                                                \
    co_return Success{};                                                                                                 \
  }
