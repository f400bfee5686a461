/*
 * Helps tests that need a second process or a page at the other end of a hub. The test program
 * starts itself again: one environment variable turns the child into a hub that reports its port
 * through a pipe and runs until its input closes, while another variable and a test filter make it
 * run a single test. PageResponder answers requests on a thread of its own, and tests steer it
 * through state behind a mutex. The message builders and text_of functions work in pairs, so a
 * text put in at one end can be read at the other.
 */
#include "support/collector_test_support.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <filesystem>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "crossed_shared_zoviviroz/crossed_system_run_time/const_run_time_native.hpp"
#include "crossed_shared_zoviviroz/crossed_system_smooth/crossed_async_sleep.hpp"
#include "nimbo_shared_frog/nimbo_frog_native/native_web_socket/web_socket_collector/web_socket_export.hpp"
#include "nimbo_shared_frog/nimbo_frog_native/native_web_socket/web_socket_server/server_web_socket_native.hpp"
#include "nimbo_shared_zoviviroz/nimbo_trait_string/trait_convert_proto_compress.hpp"

extern char** environ;

namespace collector_test {
namespace {

namespace basic = nimbo_shared_frog::nimbo_frog_native::native_web_socket::web_socket_basic;
using crossed_shared_zoviviroz::crossed_system_run_time::block_on;
using crossed_shared_zoviviroz::crossed_system_smooth::CrossedAsyncSleep;

constexpr const char* hub_port_variable = "NIMBO_COLLECTOR_TEST_HUB_PORT";
constexpr std::string_view bound_prefix = "hub-bound=";

// In a child started by HubProcess: runs a hub on the port until the parent closes the input
// (or kills the child), before any test of the program would run.
class HubChildEnvironment final : public ::testing::Environment {
 public:
  // Without the variable this must return at once, so that an ordinary run goes on to its tests.
  // With it the call does not return, and the process ends here.
  void SetUp() override {
    const char* port_text = std::getenv(hub_port_variable);
    if (port_text == nullptr) return;
    const auto bridge = basic::WebSocketPortBridge::from_port(static_cast<std::uint16_t>(std::atoi(port_text)));
    (void)nimbo_shared_frog::nimbo_frog_native::native_web_socket::web_socket_server::ServerWebSocket::spawn_bind_task(bridge);
    // A hub not bound after 10 seconds is reported as 0. That does not match a real port asked
    // for, so the parent gives up without waiting out its own limit.
    const auto bound = block_on(CrossedAsyncSleep::time_out(bridge->get_client_port(), std::chrono::seconds(10)));
    std::printf("%.*s%u\n", static_cast<int>(bound_prefix.size()), bound_prefix.data(), bound ? unsigned{*bound} : 0U);
    // Output to a pipe is buffered, so without the flush the line would stay here while the parent
    // waits for it.
    std::fflush(stdout);
    // The parent reads no further: later output must not end this process.
    if (const int discard = ::open("/dev/null", O_WRONLY); discard >= 0) ::dup2(discard, STDOUT_FILENO);
    char ignored = 0;
    // The read also ends when the parent dies, since the kernel then closes its end of the pipe,
    // so the hub does not outlive it.
    while (::read(STDIN_FILENO, &ignored, 1) > 0) {
    }
    // Leaves without running tests, static destructors or exit handlers, while hub threads may
    // still be at work.
    std::_Exit(0);
  }
};

// Added during static initialization because GoogleTest wants environments registered before
// RUN_ALL_TESTS. It takes ownership of the object and deletes it.
const bool child_environment_added = [] {
  ::testing::AddGlobalTestEnvironment(new HubChildEnvironment());
  return true;
}();

// The environment of this process with the additions ("NAME=value") in place of what it has.
std::vector<std::string> child_environment(const std::vector<std::string>& additions) {
  // Names are compared up to the equals sign: an addition A=2 drops an inherited A=1 but not AB=1.
  // With both kept, a lookup could find the old value. TMPDIR is dropped in any case and set anew
  // at the end if there is a data root.
  auto replaced = [&](std::string_view entry) {
    if (entry.starts_with("TMPDIR=")) return true;
    return std::any_of(additions.begin(), additions.end(), [&](const std::string& addition) {
      return entry.substr(0, entry.find('=')) == std::string_view(addition).substr(0, addition.find('='));
    });
  };
  std::vector<std::string> entries;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    if (!replaced(*entry)) entries.emplace_back(*entry);
  }
  entries.insert(entries.end(), additions.begin(), additions.end());
  // The child's temporary files land below this process's data root, which goes at its end.
  if (const char* root = std::getenv("CRISP_DATA_ROOT"); root != nullptr) entries.push_back(std::string("TMPDIR=") + root);
  return entries;
}

// The result points into texts, so texts must outlive it and stay unchanged; callers keep it as a
// local until the spawn is done. The closing null pointer marks the end of the list for
// posix_spawn.
std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> result;
  for (auto& text : texts) result.push_back(text.data());
  result.push_back(nullptr);
  return result;
}

// The port the child printed on its line of the bound port, read within the limit (the child
// prints other lines too).
std::optional<std::uint16_t> read_bound_port(int output, std::chrono::milliseconds limit) {
  std::string text;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (true) {
    // A read can stop in the middle of the line. Without the wait for the newline, the first part
    // of hub-bound=9000 could be taken for port 90.
    if (const auto at = text.find(bound_prefix); at != std::string::npos && text.find('\n', at) != std::string::npos) {
      return static_cast<std::uint16_t>(std::atoi(text.c_str() + at + bound_prefix.size()));
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    pollfd ready{output, POLLIN, 0};
    // A timeout or an interrupting signal goes back to the top, where the one deadline for the
    // whole search decides.
    if (::poll(&ready, 1, static_cast<int>(left.count())) <= 0) continue;
    char chunk[4096];
    const ssize_t got = ::read(output, chunk, sizeof chunk);
    // Zero means the write ends are closed, as when the child has died, so there is nothing left
    // to wait for.
    if (got <= 0) return std::nullopt;
    text.append(chunk, static_cast<std::size_t>(got));
  }
}

std::int32_t keep_face_answer(void* target, const std::uint8_t* data, std::size_t length) {
  CommandToFaceRenderResponse response;
  response.ParsePartialFromArray(data, static_cast<int>(length));
  *static_cast<std::string*>(target) = text_of(response);
  return 0;
}

}  // namespace

// The handle is not freed here; whoever receives it takes it over.
void* byte_vector_handle(const std::string& bytes) {
  void* handle = web_socket_export_30_vec_u8_alloc();
  EXPECT_EQ(web_socket_export_31_vec_u8_set(handle, reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()), 0);
  return handle;
}

// Ignores its input and sends a request to the page from inside the handler. The answer is a
// local, so the export has to fill it before returning. With a PageResponder at the other end, the
// text becomes "handler got: page saw: from the handler".
void* face_handler_asking_the_page(const std::uint8_t*, std::size_t) {
  const auto request = bytes_of(face_render_request("from the handler"));
  std::string answer;
  const auto status = web_socket_export_20_2_launch_to_face_render_request(reinterpret_cast<const std::uint8_t*>(request.data()),
                                                                           request.size(), &answer, keep_face_answer);
  return byte_vector_handle(bytes_of(b_face_response(status == 0 ? "handler got: " + answer : "handler failed")));
}

CommandToRenderRequest render_request(std::string text) {
  CommandToRenderRequest request;
  request.mutable_r_display_message_10_request()->set_display_message(std::move(text));
  return request;
}

CommandToRenderResponse render_response(std::string text) {
  CommandToRenderResponse response;
  response.mutable_r_display_message_10_response()->mutable_success_render_10_response()->set_append_display_message(std::move(text));
  return response;
}

// Protobuf getters return defaults for unset submessages, so a message of another kind gives an
// empty text and no error. The same holds for the other text_of functions.
std::string text_of(const CommandToRenderRequest& request) { return request.r_display_message_10_request().display_message(); }

std::string text_of(const CommandToRenderResponse& response) {
  return response.r_display_message_10_response().success_render_10_response().append_display_message();
}

CommandToFaceRenderRequest face_render_request(std::string text) {
  CommandToFaceRenderRequest request;
  request.mutable_a_display_message_10_request()->set_display_message(std::move(text));
  return request;
}

// The failure branch is just a carrier for the text and does not mean that a test went wrong. The
// zizud and byte native responses below use theirs the same way.
CommandToFaceRenderResponse face_render_failure(std::string text) {
  CommandToFaceRenderResponse response;
  response.mutable_a_display_message_10_response()->mutable_failed_face_10_response()->set_debug_message(std::move(text));
  return response;
}

std::string text_of(const CommandToFaceRenderResponse& response) {
  return response.a_display_message_10_response().failed_face_10_response().debug_message();
}

CommandToZizudRequest zizud_request(std::string text) {
  CommandToZizudRequest request;
  request.mutable_a_debug_message_11_request()->set_debug_message(std::move(text));
  return request;
}

CommandToZizudResponse zizud_response(std::string text) {
  CommandToZizudResponse response;
  response.mutable_a_debug_message_11_response()->mutable_failed_zizud_11_response()->set_debug_message(std::move(text));
  return response;
}

std::string text_of(const CommandToZizudRequest& request) { return request.a_debug_message_11_request().debug_message(); }

std::string text_of(const CommandToZizudResponse& response) {
  return response.a_debug_message_11_response().failed_zizud_11_response().debug_message();
}

CommandToFaceByteNativeResponse b_face_response(std::string text) {
  CommandToFaceByteNativeResponse response;
  response.mutable_a_create_pointer_11_response()->mutable_failed_face_byte_native_11_response()->set_debug_message(std::move(text));
  return response;
}

std::string text_of(const CommandToFaceByteNativeResponse& response) {
  return response.a_create_pointer_11_response().failed_face_byte_native_11_response().debug_message();
}

// The partial form skips the check for required fields, so incomplete messages can be serialized
// too. A message with nothing set gives an empty string.
std::string bytes_of(const google::protobuf::Message& message) {
  std::string bytes;
  message.SerializePartialToString(&bytes);
  return bytes;
}

// Connects before the object is made, so a responder that is not null has its connection already.
// The identity may be moved only after connect has used it.
std::unique_ptr<PageResponder> PageResponder::connect(std::uint16_t port, hub_test::ProtoClientInfo identity) {
  auto client = hub_test::TestClient::connect(port, identity);
  if (!client) return nullptr;
  return std::unique_ptr<PageResponder>(new PageResponder(port, std::move(identity), std::move(*client)));
}

PageResponder::PageResponder(std::uint16_t port, hub_test::ProtoClientInfo identity, hub_test::TestClient client)
    : m_port(port), m_identity(std::move(identity)) {
  // The client moves into the thread, so tests reach it through post(). The thread starts in the
  // body, when the port and identity that answer_to() reads are already set.
  m_thread = std::thread([this, client = std::move(client)]() mutable { serve(std::move(client)); });
}

PageResponder::~PageResponder() {
  {
    std::lock_guard guard(m_mutex);
    m_stop = true;
  }
  // The join comes after the lock is released: serve() needs the mutex to see the flag, and would
  // otherwise wait forever. Steps it has not taken by then are dropped.
  m_thread.join();
}

// Ending the hold does not answer what was held; a test does that itself with held(), answer_to()
// and post().
void PageResponder::hold_requests(bool hold) {
  std::lock_guard guard(m_mutex);
  m_hold = hold;
}

std::vector<hub_test::ProtoPacketData> PageResponder::held() {
  std::lock_guard guard(m_mutex);
  return m_held;
}

// The step runs later on the responder's thread, in posting order and between two receives, so
// this returns before it is done. It runs without the lock and may call held() or hold_requests().
void PageResponder::post(std::function<void(hub_test::TestClient&)> step) {
  std::lock_guard guard(m_mutex);
  m_steps.push_back(std::move(step));
}

// The reply goes to the request's sender and repeats its context id, which ties the two together.
// It must take no lock, because serve() calls it while holding the mutex.
hub_test::ProtoPacketData PageResponder::answer_to(const hub_test::ProtoPacketData& request, hub_test::CommandDataToTarget answer) const {
  return hub_test::packet_to_client(m_identity, hub_test::static_remote(m_port), request.context_id(), request.client_info(),
                                    std::move(answer));
}

// Hands out the oldest packet that was not a request to the page, trying until one arrives or the
// limit passes. Moving it out under the lock keeps two callers from getting the same one.
std::optional<hub_test::ProtoPacketData> PageResponder::next_other(std::chrono::milliseconds limit) {
  std::optional<hub_test::ProtoPacketData> found;
  hub_test::eventually(
      [&] {
        std::lock_guard guard(m_mutex);
        if (m_others.empty()) return false;
        found = std::move(m_others.front());
        m_others.pop_front();
        return true;
      },
      limit);
  return found;
}

std::size_t PageResponder::answered() {
  std::lock_guard guard(m_mutex);
  return m_answered;
}

// No value means the packet is neither of the two requests a page answers, and serve() then keeps
// it for next_other().
std::optional<hub_test::CommandDataToTarget> PageResponder::answer_of(const hub_test::ProtoPacketData& packet) const {
  hub_test::CommandDataToTarget answer;
  const auto& command = packet.to_target_data();
  if (command.has_to_render_request_data()) {
    *answer.mutable_to_render_response_data() = render_response("page saw: " + text_of(command.to_render_request_data()));
  } else if (command.has_to_face_render_request_data()) {
    *answer.mutable_to_face_render_response_data() =
        face_render_failure("page saw: " + command.to_face_render_request_data().a_display_message_10_request().display_message());
  } else {
    return std::nullopt;
  }
  return answer;
}

void PageResponder::serve(hub_test::TestClient client) {
  while (true) {
    std::vector<std::function<void(hub_test::TestClient&)>> steps;
    {
      std::lock_guard guard(m_mutex);
      if (m_stop) return;
      // The swap takes the waiting steps out so that they run without the lock. A step posted by
      // another step runs in the next round.
      steps.swap(m_steps);
    }
    for (auto& step : steps) step(client);
    // The short wait bounds how long a stop or a new step is delayed on a quiet connection.
    auto packet = client.receive(std::chrono::milliseconds(20));
    if (!packet) continue;
    auto answer = answer_of(*packet);
    // One lock covers the look at m_hold, the send and the count, so after hold_requests(true) has
    // returned no automatic answer goes out.
    std::lock_guard guard(m_mutex);
    if (!answer) {
      m_others.push_back(std::move(*packet));
    } else if (m_hold) {
      m_held.push_back(std::move(*packet));
    } else {
      client.send(answer_to(*packet, std::move(*answer)));
      ++m_answered;
    }
  }
}

std::optional<HubProcess> HubProcess::start(std::uint16_t port, std::chrono::milliseconds limit) {
  int input[2];
  int output[2];
  if (::pipe(input) != 0) return std::nullopt;
  if (::pipe(output) != 0) return std::nullopt;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, input[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
  // The child must not hold the parent's end of its own input, or closing it in the parent would
  // not end the child's read loop.
  posix_spawn_file_actions_addclose(&actions, input[1]);
  posix_spawn_file_actions_addclose(&actions, output[0]);
  std::string program = std::filesystem::read_symlink("/proc/self/exe").string();
  std::vector<std::string> args{program};
  auto argv = pointers(args);
  auto env = child_environment({std::string(hub_port_variable) + "=" + std::to_string(port)});
  auto envp = pointers(env);
  pid_t pid = -1;
  const int spawned = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
  // The two closes that follow drop the child's ends here. With output[1] still open in this
  // process, read_bound_port would not notice the end of output when the child dies.
  posix_spawn_file_actions_destroy(&actions);
  ::close(input[0]);
  ::close(output[1]);
  if (spawned != 0) {
    ::close(input[1]);
    ::close(output[0]);
    return std::nullopt;
  }
  // From here the object owns the process and the input, so the early return below kills and reaps
  // the child. The input has to stay open, as the hub runs until it closes.
  HubProcess child(pid, input[1]);
  const auto bound = read_bound_port(output[0], limit);
  ::close(output[0]);
  // An empty result differs from any port, so a timeout, a dead child and a wrong port end alike.
  if (bound != port) return std::nullopt;
  return child;
}

std::optional<int> run_self(std::vector<std::string> args, const std::vector<std::string>& additions,
                            std::chrono::milliseconds limit) {
  const std::string program = std::filesystem::read_symlink("/proc/self/exe").string();
  args.insert(args.begin(), program);
  auto argv = pointers(args);
  auto env = child_environment(additions);
  auto envp = pointers(env);
  pid_t pid = -1;
  if (::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), envp.data()) != 0) return std::nullopt;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  int status = 0;
  // waitpid returns 0 while the child runs. At the deadline the child is killed and then waited
  // for, so that no zombie stays behind.
  while (::waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() >= deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      return std::nullopt;
    }
    ::usleep(10'000);
  }
  // A child ended by a signal has no exit code, so a crash gives no value, just as a timeout does.
  return WIFEXITED(status) ? std::optional<int>(WEXITSTATUS(status)) : std::nullopt;
}

std::string scheduler_launch_argument(bool using_single_scheduler, std::uint64_t time_sec_blocking) {
  nimbo_shared_frog::nimbo_frog_both::service_launcher_parameter::ServiceParameterRequest parameter;
  parameter.mutable_scheduler_config()->set_using_single_scheduler(using_single_scheduler);
  parameter.mutable_scheduler_config()->set_time_sec_blocking(time_sec_blocking);
  return nimbo_shared_zoviviroz::nimbo_trait_string::TraitConvertProtoCompress::proto_to_compress_url_safe_string(parameter).value();
}

// Goes through the same test twice. At first the variable is unset, so the program starts again
// with a filter for this test and the variable set to 1; the child arrives here, finds it and runs
// the check. Without that early return each child would start another. It must be called from a
// running test, whose name makes the filter.
void check_in_child_process(const char* variable, const std::string& launch_argument, const std::function<void()>& check) {
  if (std::getenv(variable) != nullptr) {
    check();
    return;
  }
  const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
  const std::string filter = std::string("--gtest_filter=") + test->test_suite_name() + "." + test->name();
  const auto code = run_self({launch_argument, filter}, {std::string(variable) + "=1"}, std::chrono::seconds(60));
  ASSERT_TRUE(code.has_value());
  // GoogleTest's exit code is 0 when the filtered test passed, so a failure inside check reaches
  // the parent as another code.
  EXPECT_EQ(*code, 0);
}

std::optional<nimbo_shared_frog::nimbo_frog_both::service_launcher_parameter::ServiceParameterResponse> printed_report(
    const std::string& printed) {
  const auto line = printed.find("service launched: [launch-parameter]");
  // The end mark must be there with its newline, so a report cut off halfway is not parsed. Output
  // before the opening mark is left out below.
  if (line == std::string::npos || printed.find("[/launch-parameter]\n", line) == std::string::npos) {
    ADD_FAILURE() << "no console report in: " << printed;
    return std::nullopt;
  }
  using nimbo_shared_frog::nimbo_frog_both::service_launcher_parameter::ServiceParameterResponseExtra;
  auto report = ServiceParameterResponseExtra::parse_from_console_output(printed.substr(line));
  if (!report) {
    ADD_FAILURE() << report.error().to_string();
    return std::nullopt;
  }
  return std::move(*report);
}

// start() returns its local child by moving it. Setting the source to -1 keeps that local's
// destructor from killing the hub it has just started.
HubProcess::HubProcess(HubProcess&& other) noexcept
    : m_pid(std::exchange(other.m_pid, -1)), m_input(std::exchange(other.m_input, -1)) {}

HubProcess::~HubProcess() { kill(); }

// A stopped process keeps its sockets open, so clients meet a silent hub and not a closed
// connection.
void HubProcess::pause() {
  if (m_pid > 0) ::kill(m_pid, SIGSTOP);
}

// Ends a paused child too, since SIGKILL works on stopped processes. Waiting for it means its
// sockets are closed on return. The -1 marks make a second call, such as the destructor's, do
// nothing; a reaped pid may already belong to another process.
void HubProcess::kill() {
  if (m_pid > 0) {
    ::kill(m_pid, SIGKILL);
    int status = 0;
    ::waitpid(m_pid, &status, 0);
    m_pid = -1;
  }
  if (m_input >= 0) {
    ::close(m_input);
    m_input = -1;
  }
}

}  // namespace collector_test
