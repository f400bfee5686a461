/*
 * Starts the hub inside the test process and runs a Python client against it as a child process.
 * The client's exit code and printed output come back through a pipe, and the test looks there for
 * one "ok" line per scenario. It then checks the hub's side of the same run through the records
 * the hub left behind.
 */
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "nimbo_shared_frog/nimbo_frog_native/native_web_socket/web_socket_server/server_web_socket_native.hpp"
#include "support/hub_test_support.hpp"

namespace {

using namespace hub_test;
using nimbo_shared_frog::nimbo_frog_native::native_web_socket::web_socket_server::ServerWebSocket;

// Initialised before main, so the environment is in place before a test body starts the hub.
const bool environment = install_hub_test_environment();

struct ClientRun {
  // Stays -1 when the pipe can't be opened or the child dies from a signal, which no real exit
  // status (0 to 255) can equal.
  int exit_code = -1;
  std::string output;
};

// Runs the independent client (it knows the hub only by its wire format) against the hub.
ClientRun run_wire_client(std::uint16_t port) {
  const char* source = std::getenv("NIMBO_SOURCE_DIR");
  const std::string script = std::string(source != nullptr ? source : ".") + "/test-support/wire-client/hub_wire_client.py";
  // The token goes to the child through its environment, never through a command line.
  ::setenv("NIMBO_WIRE_COLLECTOR_TOKEN", ServerWebSocket::collector_token().c_str(), 1);
  // The time limit ends a hung client, which also ends the read loop below. Merging stderr into
  // stdout puts a Python traceback into the failure message.
  const std::string command = fmt::format("timeout 180 python3 '{}' --port {} 2>&1", script, port);
  ClientRun run;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return run;
  char chunk[4096];
  while (std::fgets(chunk, sizeof chunk, pipe) != nullptr) run.output += chunk;
  const int status = ::pclose(pipe);
  run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

TEST(HubWireClient, AClientWrittenFromTheWireFormatAloneUsesTheHub) {
  const auto hub = start_hub();
  const ClientRun run = run_wire_client(hub.port);
  EXPECT_EQ(run.exit_code, 0) << run.output;
  for (const char* scenario : {"refused_handshakes", "impostor_collector_refused", "join_and_list", "route_once", "fan_out", "store_and_forward",
                               "disconnect_and_reconnect", "ping_pong", "large_message_in_frames", "text_ends_the_connection",
                               "unmasked_frame_ends_the_connection", "spoofed_sender_ends_the_connection"}) {
    // The closing newline makes the whole scenario name match, not just the start of a longer one.
    EXPECT_THAT(run.output, testing::HasSubstr(fmt::format("ok {}\n", scenario))) << run.output;
  }
  EXPECT_TRUE(wait_for_record("server: client online: client_type: VideoRenderWebpage client_id: \"wire-list-"));
  EXPECT_TRUE(wait_for_record("msg type not support: Text(\"hello\")"));
  EXPECT_TRUE(wait_for_record("message_from_remote error: "));
}

}  // namespace
