#pragma once

#include <boost/asio/awaitable.hpp>

#include "nimbo_shared_gibbon/nimbo_gibbon_both/nimbo_autonomy_room/shared_trait/trait_web_socket_request_sender.hpp"
#include "proto_google_nimbo/business/parameter_launching/service_parameter.pb.h"
#include "proto_google_nimbo/command/command_data_to_target.pb.h"

namespace nimbo_shared_gibbon::nimbo_gibbon_both::nimbo_autonomy_room::view_generic_render::center_to_electron_request {

namespace asio = boost::asio;
using crossed_shared_zoviviroz::crossed_error_system::CrateResult;
using nimbo_shared_frog::nimbo_frog_native::native_web_socket::web_socket_collector::BusinessClientBetweenThem;

// The browser-shell family: its envelopes, the client type its requests go to and how its request
// envelope is completed before it is sent.
struct ElectronSenderFamily {
  using RequestEnvelope = command::to_electron_browser::command_to_electron_browser::CommandToElectronBrowserRequest;
  using ResponseEnvelope = command::to_electron_browser::command_to_electron_browser::CommandToElectronBrowserResponse;
  static constexpr auto target = web_socket::proto_client_info::ProtoClientInfo::ElectronBrowserExt;
  static void prepare(RequestEnvelope& /*envelope*/) {}
};

// Implemented once per request type with a sender; see NIMBO_REQUEST_SENDER_DECLARE.
template <typename Request>
struct TraitToElectronRequestSenderBasic;

// The commands with a sender: number, schema module, request and response names.
#define NIMBO_ELECTRON_SENDERS(X) \
  X(11, to_electron_browser::to_electron_browser_11_debug_message, ToElectronBrowser11DebugMessage, ToElectronBrowser11DebugMessage) \
  X(12, to_electron_browser::to_electron_browser_12_open_browser_window, ToElectronBrowser12OpenBrowserWindow, ToElectronBrowser12OpenBrowserWindow)

#define NIMBO_DECLARE_ELECTRON_SENDER(number, space, request_name, response_name)                    \
  NIMBO_REQUEST_SENDER_DECLARE(TraitToElectronRequestSenderBasic, ElectronSenderFamily, basic_electron_get_fn_to_enum_request,                 \
                               basic_electron_get_from_command_response, ::command::space, request_name, response_name)
NIMBO_ELECTRON_SENDERS(NIMBO_DECLARE_ELECTRON_SENDER)
#undef NIMBO_DECLARE_ELECTRON_SENDER

// Sends one typed request over the hub and gives its command's Success, or the error of the
// failed step.
template <typename Request>
asio::awaitable<CrateResult<typename TraitToElectronRequestSenderBasic<Request>::Success>> send_request(Request request,
                                                                              BusinessClientBetweenThem client) {
  co_return co_await shared_trait::trait_web_socket_request_sender::send_typed_request<ElectronSenderFamily, TraitToElectronRequestSenderBasic<Request>>(
      std::move(request), std::move(client));
}

}  // namespace nimbo_shared_gibbon::nimbo_gibbon_both::nimbo_autonomy_room::view_generic_render::center_to_electron_request

#define NIMBO_DEFINE_ELECTRON_SENDER(request_type)                                                           \
  NIMBO_REQUEST_SENDER_DEFINE(TraitToElectronRequestSenderBasic, ElectronSenderFamily, basic_electron_get_fn_to_enum_request,                    \
                              basic_electron_get_from_command_response, request_type)
#define NIMBO_DEFINE_ELECTRON_SENDER_WITH_PREFIX(request_type, failed_prefix)                                \
  NIMBO_REQUEST_SENDER_DEFINE_WITH_PREFIX(TraitToElectronRequestSenderBasic, ElectronSenderFamily, basic_electron_get_fn_to_enum_request,        \
                                          basic_electron_get_from_command_response, request_type, failed_prefix)
