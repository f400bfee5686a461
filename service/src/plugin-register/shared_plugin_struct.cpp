/*
 * Holds the parts of the request bridges that do not depend on a plugin: the lease of a response
 * object, the redaction of messages for the log, and the sending of requests to the face render
 * page. A bridge leases its response through ToClassTargetLiveResponse, fills and encodes it, and
 * gives it back when the holder goes out of scope. Messages are redacted on a copy, so the one
 * being sent keeps its values.
 */
#include "plugin-register/shared_plugin_struct.hpp"

#include <memory>
#include <string_view>

#include <google/protobuf/descriptor.h>

#include "nimbo_shared_frog/nimbo_frog_native/native_web_socket/web_socket_basic/packet_debug_text.hpp"
#include "proto-basic/proto_basic.hpp"
#include "proto_google_nimbo/command/to_face_render/command_to_face_render.pb.h"

namespace {

using google::protobuf::FieldDescriptor;
using google::protobuf::Message;
using nimbo_shared_frog::nimbo_frog_native::native_web_socket::web_socket_basic::PacketDebugText;

// Walks the set fields of the message and changes it in place. Once a field's name marks a secret,
// the flag is passed down, so a string "value" inside a message field named "token" is replaced
// although its own name is harmless. Bytes fields count as strings here; enums and booleans keep
// their values.
void redact(Message& message, bool inside_secret) {
  const auto* reflection = message.GetReflection();
  std::vector<const FieldDescriptor*> fields;
  reflection->ListFields(message, &fields);
  for (const FieldDescriptor* field : fields) {
    const bool secret = inside_secret || PacketDebugText::names_a_secret(*field);
    if (field->cpp_type() == FieldDescriptor::CPPTYPE_MESSAGE) {
      if (field->is_repeated()) {
        for (int index = 0; index < reflection->FieldSize(message, field); ++index) {
          redact(*reflection->MutableRepeatedMessage(&message, field, index), secret);
        }
      } else {
        redact(*reflection->MutableMessage(&message, field), secret);
      }
    } else if (secret && field->cpp_type() == FieldDescriptor::CPPTYPE_STRING) {
      if (field->is_repeated()) {
        for (int index = 0; index < reflection->FieldSize(message, field); ++index) {
          reflection->SetRepeatedString(&message, field, index, PacketDebugText::redacted_value);
        }
      } else {
        reflection->SetString(&message, field, PacketDebugText::redacted_value);
      }
    } else if (secret && !field->is_repeated() && field->cpp_type() != FieldDescriptor::CPPTYPE_ENUM &&
               field->cpp_type() != FieldDescriptor::CPPTYPE_BOOL) {
      // Numbers named like secrets are shown as zero.
      reflection->ClearField(&message, field);
    }
  }
}

// Gives the allocator the untyped return the resource manager expects; the constructor below casts
// the lease back to CommandDataToTarget, so both must name the same type.
void* lease_allocator() { return alloc_to_target_response(); }

}  // namespace

CommandDataToTarget* alloc_to_target_response() {
  auto* response = new CommandDataToTarget();
  print_log_string_info(fmt::format("alloc_to_some_response: 0x{:X}", reinterpret_cast<std::uintptr_t>(response)));
  return response;
}

// Only a leased object needs clearing, as it may hold an earlier answer; m_fallback is built new
// with each holder.
ToClassTargetLiveResponse::ToClassTargetLiveResponse(const void* resource_manager)
    : m_resource_manager(resource_manager),
      m_leased(static_cast<CommandDataToTarget*>(
          service_basic_export_40_resource_alloc(const_cast<void*>(resource_manager), lease_allocator))) {
  if (m_leased == nullptr) {
    print_log_string_error("service_basic_export_40_resource_alloc err: no lease, answering with a response of its own");
  } else {
    m_leased->Clear();
  }
}

// Only a lease goes back to the manager; m_fallback ends with the holder. A reference from
// target() must therefore not be used after the holder is gone.
ToClassTargetLiveResponse::~ToClassTargetLiveResponse() {
  if (m_leased != nullptr) (void)service_basic_export_41_resource_release(const_cast<void*>(m_resource_manager), m_leased);
}

// New() makes an object of the message's own type, so this works for any message without knowing
// its class.
std::string redacted_debug_text(const Message& message) {
  std::unique_ptr<Message> copy(message.New());
  copy->CopyFrom(message);
  redact(*copy, false);
  return copy->DebugString();
}

std::int32_t send_request_to_face_render(const void* request, void* response) {
  using command::to_face_render::command_to_face_render::CommandToFaceRenderRequest;
  using command::to_face_render::command_to_face_render::CommandToFaceRenderResponse;
  if (request == nullptr) {
    print_log_string_error("send_request_to_face_render SerializeToString err: no request");
    return -12;
  }
  const auto& face_request = *static_cast<const CommandToFaceRenderRequest*>(request);
  print_log_string_info(fmt::format("send to_client_request from talmer:\n{}", redacted_debug_text(face_request)));
  std::string bytes;
  // Clearing the text after a failed encoding keeps a partial result from being sent. A request
  // with no field set also encodes to no bytes, so it ends in -12 as well.
  if (!face_request.SerializePartialToString(&bytes)) bytes.clear();
  if (bytes.empty()) {
    print_log_string_error(fmt::format("send_request_to_face_render SerializeToString err: {}", face_request.DebugString()));
    return -12;
  }
  // set_proto_closure is passed as the setter that parses the page's answer into the response
  // object.
  const std::int32_t code = web_socket_export_20_2_launch_to_face_render_request(
      reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), response, set_proto_closure);
  if (code != 0) {
    // The text is copied into the response first and moved into the log last; the other way round,
    // the response would get a moved-from string.
    std::string text = fmt::format("web_socket_export_20_2_launch_to_face_render_request err: {}", code);
    if (response != nullptr) {
      static_cast<CommandToFaceRenderResponse*>(response)
          ->mutable_a_display_message_10_response()
          ->mutable_failed_face_10_response()
          ->set_debug_message(text);
    }
    print_log_string_error(std::move(text));
    return code;
  }
  print_log_string_info(fmt::format("receive to_client_response in talmer:\n{}",
                                    redacted_debug_text(*static_cast<const CommandToFaceRenderResponse*>(response))));
  return 0;
}
