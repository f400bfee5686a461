#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include <fmt/format.h>
#include <google/protobuf/message.h>

#include "basic-system/system_log.hpp"
#include "nimbo_shared_frog/nimbo_frog_native/dynamic_lib_loading/plugin_host_stub/plugin_host_stub.hpp"
#include "nimbo_shared_frog/nimbo_frog_native/native_web_socket/web_socket_collector/web_socket_export.hpp"
#include "nimbo_shared_gibbon/nimbo_gibbon_native/service_export/service_basic_export.hpp"
#include "proto_google_nimbo/command/command_data_to_target.pb.h"

using command::command_data_to_target::CommandDataToTarget;

// A new empty routed command on the heap: the allocator of the bridges' leased responses. The
// object is never freed: its resource manager keeps it for the process.
CommandDataToTarget* alloc_to_target_response();

// One lease of a bridge's resource manager for the span of one request. The leased routed
// command is cleared when it is leased, so nothing of an earlier answer reaches this one; a
// lease that fails falls back to an object of the holder's own.
class ToClassTargetLiveResponse {
 public:
  explicit ToClassTargetLiveResponse(const void* resource_manager);
  ToClassTargetLiveResponse(const ToClassTargetLiveResponse&) = delete;
  ToClassTargetLiveResponse& operator=(const ToClassTargetLiveResponse&) = delete;
  ~ToClassTargetLiveResponse();

  [[nodiscard]] CommandDataToTarget& target() { return m_leased != nullptr ? *m_leased : m_fallback; }

 private:
  const void* m_resource_manager;
  CommandDataToTarget* m_leased;
  CommandDataToTarget m_fallback;
};

// The debug text of a message for the log, with the values of fields whose names hold "token",
// "signature", "secret", "key" or "password", or the word "sig" (and everything inside such
// fields) replaced.
std::string redacted_debug_text(const google::protobuf::Message& message);

// What the bridges share: the envelopes, the Info level of the face envelopes (they carry none)
// and nothing copied from a parsed request.
template <typename RequestEnvelope, typename ResponseEnvelope>
struct BridgeTraitsBase {
  using Request = RequestEnvelope;
  using Response = ResponseEnvelope;
  static LogLevelEnum request_level(const Request&) { return LogLevelMessage::Info; }
  static LogLevelEnum response_level(const Response&) { return LogLevelMessage::Info; }
  static void on_parsed(const Request&, Response&) {}
};

// The request bridge of one plugin target, over its traits:
//   Request, Response                       the envelopes
//   name                                    the bridge's name, for its failure texts
//   parse_failure, plugin_failure, empty_encoding   texts ("{}": code, debug text)
//   response_of(CommandDataToTarget&)       the response envelope inside the routed command
//   write_failure(Response&, text)          the failure member the host answers with
//   call_plugin(request, response)          the plugin's request entry through its stub
//   request_level, response_level           the log levels of the exchange
//   on_parsed(request, response)            what the bridge copies from a parsed request
template <typename Traits>
void* closure_core_proto_bridge(const std::uint8_t* request_bytes, std::size_t length) {
  using Request = typename Traits::Request;
  static void* const resource_manager = service_basic_export_43_resource_manager();
  ToClassTargetLiveResponse holder(resource_manager);
  typename Traits::Response& response = Traits::response_of(holder.target());
  Request request;
  const bool parsed = request_bytes != nullptr && length != 0 &&
                      length <= static_cast<std::size_t>(std::numeric_limits<int>::max()) &&
                      request.ParseFromArray(request_bytes, static_cast<int>(length));
  if (parsed) {
    Traits::on_parsed(request, response);
  } else {
    // A parse that failed on a missing field leaves what it read; the request stays empty.
    request.Clear();
    Traits::write_failure(response, Traits::parse_failure);
    print_log_string_error(Traits::parse_failure);
  }
  print_log_string_with_level(fmt::format("send to_client_request from talmer:\n{}", redacted_debug_text(request)),
                              Traits::request_level(request));
  // A request that did not parse is answered with its failure; the plugin never sees it.
  if (parsed) {
    const std::int32_t code = Traits::call_plugin(request, response);
    if (!nimbo_shared_frog::nimbo_frog_native::dynamic_lib_loading::plugin_host_stub::last_stub_call_reached_entry()) {
      const std::string text = fmt::format("{} plugin not available", Traits::name);
      Traits::write_failure(response, text);
      print_log_string_error(std::string(text));
    } else if (code != 0) {
      std::string text = fmt::format(fmt::runtime(Traits::plugin_failure), code);
      Traits::write_failure(response, text);
      print_log_string_error(std::move(text));
    }
  }
  const std::string debug_text = redacted_debug_text(response);
  print_log_string_with_level(fmt::format("receive to_client_response in talmer:\n{}", debug_text),
                              Traits::response_level(response));
  void* handle = web_socket_export_30_vec_u8_alloc();
  std::string bytes;
  if (!response.SerializePartialToString(&bytes)) bytes.clear();
  if (bytes.empty()) print_log_string_error(fmt::format(fmt::runtime(Traits::empty_encoding), debug_text));
  const std::int32_t set = web_socket_export_31_vec_u8_set(handle, reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
  if (set != 0) print_log_string_error(fmt::format("web_socket_export_31_vec_u8_set err: {}, {}", debug_text, set));
  return handle;
}

// Sends a CommandToFaceRenderRequest object to the face render page and parses its answer into
// the CommandToFaceRenderResponse object: 0; -12 for a request that encodes to nothing; else
// the collector's code, which is also written into the response's failure member.
std::int32_t send_request_to_face_render(const void* request, void* response);
