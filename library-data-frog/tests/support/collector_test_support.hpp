#pragma once

// Helpers of the collector and hub-client tests: messages with a text inside, serialized bytes,
// and a hub of the real kind in a process of its own that a test can kill and start again.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include <google/protobuf/message.h>

#include "proto_google_nimbo/command/to_face_render/command_to_face_render.pb.h"
#include "proto_google_nimbo/command/to_render/command_to_render.pb.h"

namespace collector_test {

using command::to_face_render::command_to_face_render::CommandToFaceRenderRequest;
using command::to_face_render::command_to_face_render::CommandToFaceRenderResponse;
using command::to_render::command_to_render::CommandToRenderRequest;
using command::to_render::command_to_render::CommandToRenderResponse;

CommandToRenderRequest render_request(std::string text);
CommandToRenderResponse render_response(std::string text);
// The text of a render request or answer made above ("" for any other).
std::string text_of(const CommandToRenderRequest& request);
std::string text_of(const CommandToRenderResponse& response);
CommandToFaceRenderRequest face_render_request(std::string text);

// The message's bytes, required fields not checked.
std::string bytes_of(const google::protobuf::Message& message);

// A hub in a child process of this test program, listening on the given port. Killed when the
// object goes.
class HubProcess {
 public:
  // Starts the child and waits (bounded) until its hub has bound; nothing when it did not bind
  // that port in time.
  static std::optional<HubProcess> start(std::uint16_t port, std::chrono::milliseconds limit = std::chrono::seconds(20));

  HubProcess(HubProcess&& other) noexcept;
  HubProcess& operator=(HubProcess&&) = delete;
  HubProcess(const HubProcess&) = delete;
  ~HubProcess();

  // Ends the child at once (no clean shut-down) and waits for it.
  void kill();

 private:
  HubProcess(pid_t pid, int input) : m_pid(pid), m_input(input) {}
  pid_t m_pid = -1;
  int m_input = -1;
};

}  // namespace collector_test
