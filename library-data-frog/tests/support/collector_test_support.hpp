#pragma once

// Helpers of the collector and hub-client tests: messages with a text inside, serialized bytes,
// and a hub of the real kind in a process of its own that a test can kill and start again.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <google/protobuf/message.h>

#include "proto_google_nimbo/command/to_face_byte_native/command_to_face_byte_native.pb.h"
#include "proto_google_nimbo/command/to_face_render/command_to_face_render.pb.h"
#include "proto_google_nimbo/command/to_render/command_to_render.pb.h"
#include "proto_google_nimbo/command/to_zizud/command_to_zizud.pb.h"
#include "nimbo_shared_frog/nimbo_frog_both/service_launcher_parameter/service_launcher_parameter_extra.hpp"
#include "support/hub_test_support.hpp"

namespace collector_test {

using command::to_face_byte_native::command_to_face_byte_native::CommandToFaceByteNativeRequest;
using command::to_face_byte_native::command_to_face_byte_native::CommandToFaceByteNativeResponse;
using command::to_face_render::command_to_face_render::CommandToFaceRenderRequest;
using command::to_face_render::command_to_face_render::CommandToFaceRenderResponse;
using command::to_render::command_to_render::CommandToRenderRequest;
using command::to_render::command_to_render::CommandToRenderResponse;
using command::to_zizud::command_to_zizud::CommandToZizudRequest;
using command::to_zizud::command_to_zizud::CommandToZizudResponse;

CommandToRenderRequest render_request(std::string text);
CommandToRenderResponse render_response(std::string text);
// The text of a render request or answer made above ("" for any other).
std::string text_of(const CommandToRenderRequest& request);
std::string text_of(const CommandToRenderResponse& response);
CommandToFaceRenderRequest face_render_request(std::string text);
CommandToFaceRenderResponse face_render_failure(std::string text);
std::string text_of(const CommandToFaceRenderResponse& response);
// A Zizud command and answer carrying a text (the debug-message command).
CommandToZizudRequest zizud_request(std::string text);
CommandToZizudResponse zizud_response(std::string text);
std::string text_of(const CommandToZizudRequest& request);
std::string text_of(const CommandToZizudResponse& response);
// A face-effect answer carrying a text (its general failure member).
CommandToFaceByteNativeResponse b_face_response(std::string text);
std::string text_of(const CommandToFaceByteNativeResponse& response);

// The message's bytes, required fields not checked.
std::string bytes_of(const google::protobuf::Message& message);

// A byte-vector handle holding the bytes, as a host request handler returns it.
void* byte_vector_handle(const std::string& bytes);
// A host handler of face-effect requests that asks the face render page ("from the handler")
// through the blocking export and answers "handler got: " with the page's text, or "handler
// failed".
void* face_handler_asking_the_page(const std::uint8_t* request, std::size_t length);

// A render page on a hub: a Beast client on a thread of its own that answers every render and
// face-render request with "page saw: " and the request's text, unless told to hold them.
class PageResponder {
 public:
  // Connected, or nothing when the handshake failed.
  static std::unique_ptr<PageResponder> connect(std::uint16_t port, hub_test::ProtoClientInfo identity);
  PageResponder(const PageResponder&) = delete;
  PageResponder& operator=(const PageResponder&) = delete;
  ~PageResponder();

  [[nodiscard]] const hub_test::ProtoClientInfo& identity() const { return m_identity; }
  // Held requests are kept unanswered instead.
  void hold_requests(bool hold);
  [[nodiscard]] std::vector<hub_test::ProtoPacketData> held();
  // Runs the step on the page's thread, which owns the connection.
  void post(std::function<void(hub_test::TestClient&)> step);
  // The answer packet to a request, from this page.
  [[nodiscard]] hub_test::ProtoPacketData answer_to(const hub_test::ProtoPacketData& request,
                                                    hub_test::CommandDataToTarget answer) const;
  // The next packet that was no request to answer or hold, within the limit.
  std::optional<hub_test::ProtoPacketData> next_other(std::chrono::milliseconds limit = std::chrono::seconds(10));
  // How many requests it has answered.
  [[nodiscard]] std::size_t answered();

 private:
  PageResponder(std::uint16_t port, hub_test::ProtoClientInfo identity, hub_test::TestClient client);
  void serve(hub_test::TestClient client);
  // The page's answer to a render or face-render request, or nothing for any other packet.
  [[nodiscard]] std::optional<hub_test::CommandDataToTarget> answer_of(const hub_test::ProtoPacketData& packet) const;

  std::uint16_t m_port;
  hub_test::ProtoClientInfo m_identity;
  std::mutex m_mutex;
  bool m_hold = false;
  bool m_stop = false;
  std::size_t m_answered = 0;
  std::vector<hub_test::ProtoPacketData> m_held;
  std::deque<hub_test::ProtoPacketData> m_others;
  std::vector<std::function<void(hub_test::TestClient&)>> m_steps;
  std::thread m_thread;
};

// Runs this test program again with the arguments and the environment additions ("NAME=value"),
// and waits (bounded) for its end: its exit code, or nothing when it was killed or ran too long.
std::optional<int> run_self(std::vector<std::string> args, const std::vector<std::string>& additions,
                            std::chrono::milliseconds limit = std::chrono::seconds(60));

// The launch argument of a parameter with this scheduler configuration.
std::string scheduler_launch_argument(bool using_single_scheduler, std::uint64_t time_sec_blocking);
// In the running test: runs `check` when this process is the child that `variable` marks;
// otherwise starts that child (this test alone, with the launch argument) and expects it to pass
// within a minute.
void check_in_child_process(const char* variable, const std::string& launch_argument, const std::function<void()>& check);

// The service report of the first console block in the printed text.
std::optional<nimbo_shared_frog::nimbo_frog_both::service_launcher_parameter::ServiceParameterResponse> printed_report(
    const std::string& printed);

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
  // Stops the child where it is (SIGSTOP): its hub reads and writes nothing more until it is killed.
  void pause();

 private:
  HubProcess(pid_t pid, int input) : m_pid(pid), m_input(input) {}
  pid_t m_pid = -1;
  int m_input = -1;
};

}  // namespace collector_test
