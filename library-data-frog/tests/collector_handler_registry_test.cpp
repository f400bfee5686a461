// The collector's handler registry: the defaults that refuse, registrations that replace, the
// wrapper around a host function and its byte-vector handle, and the fair lock that makes a
// registration wait for the handlers running and holds back the requests after it.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "crossed_shared_zoviviroz/crossed_system_pointer/pointer_box.hpp"
#include "crossed_shared_zoviviroz/crossed_system_run_time/const_run_time_native.hpp"
#include "nimbo_shared_frog/nimbo_frog_native/native_web_socket/web_socket_collector/web_socket_collector_closure_center.hpp"
#include "nimbo_shared_frog/nimbo_frog_native/native_web_socket/web_socket_collector/web_socket_export.hpp"
#include "support/collector_test_support.hpp"
#include "support/hub_test_support.hpp"

namespace {

namespace collector = nimbo_shared_frog::nimbo_frog_native::native_web_socket::web_socket_collector;
using collector::WebSocketCollectorClosureCenter;
using collector_test::text_of;
using collector_test::zizud_request;
using collector_test::zizud_response;
using crossed_shared_zoviviroz::crossed_error_system::CrateResult;
using crossed_shared_zoviviroz::crossed_system_pointer::BoxHandle;
using crossed_shared_zoviviroz::crossed_system_run_time::block_on;
using namespace std::chrono_literals;

// Runs the closure center's static registration and serve_request calls from blocking test code,
// with small host functions standing at the far end. A served text becomes a zizud request,
// reaches the registered host as bytes, and comes back as a handle that the wrapper turns into a
// response or an error. The registered handler outlives the test that set it, so each test that
// serves requests registers its own host first. Log records pile up over the process too, which is
// why the checks on them count exactly or compare with an earlier count.
const bool environment_installed = hub_test::install_hub_test_environment();

// What the scripted host function answers, and the requests it saw.
struct HostScript {
  // Guards both fields below, since the host function may run on another thread than the test that
  // sets the answer and reads the requests.
  std::mutex mutex;
  std::vector<std::string> requests;
  std::function<void*()> answer;
};

// A host is a plain function pointer with no context argument, so its state has to be reachable
// globally. The object is never deleted, so a host still registered when the process exits cannot
// touch a destroyed script.
HostScript& script() {
  static HostScript* const kept = new HostScript();
  return *kept;
}

void answer_with(std::function<void*()> answer) {
  std::lock_guard guard(script().mutex);
  script().answer = std::move(answer);
}

// Records the request, then gives whatever answer_with set last. An answer must be set before the
// first request, because calling an empty std::function throws.
void* scripted_host(const std::uint8_t* request, std::size_t length) {
  std::function<void*()> answer;
  {
    std::lock_guard guard(script().mutex);
    script().requests.emplace_back(reinterpret_cast<const char*>(request), length);
    // The answer is copied under the lock and run after it is released, so an answer may take its
    // time or use the script itself without blocking on this mutex.
    answer = script().answer;
  }
  return answer();
}

void* host_answer_a(const std::uint8_t*, std::size_t) { return collector_test::byte_vector_handle(collector_test::bytes_of(zizud_response("from a"))); }
void* host_answer_b(const std::uint8_t*, std::size_t) { return collector_test::byte_vector_handle(collector_test::bytes_of(zizud_response("from b"))); }

CrateResult<collector::CommandToZizudResponse> serve(std::string text) {
  return block_on(WebSocketCollectorClosureCenter::serve_request(zizud_request(std::move(text))));
}

bool register_zizud(WebSocketRequestHandler host) {
  return block_on(WebSocketCollectorClosureCenter::web_socket_collector_client_register_to_self_request_received<
                      collector::CommandToZizudRequest>(host))
      .has_value();
}

// Reaches the handler through the slot's member pointer and calls it directly, past registration
// and serve_request. A handler that wrongly succeeds yields "accepted", which then fails the
// caller's check on the ending.
template <typename Request>
std::string default_failure(const WebSocketCollectorClosureCenter& center, const Request& request) {
  const auto handler = center.*collector::ServedRequest<Request>::slot;
  const auto refused = (*handler)(request);
  return refused ? std::string("accepted") : refused.error().to_string();
}

TEST(CollectorHandlerRegistry, EachDefaultRefusesWithItsSlotsTextAndLogsTheRequest) {
  // A center of its own, so handlers that other tests register do not replace the defaults
  // examined here.
  const auto center = WebSocketCollectorClosureCenter::inner_default();
  struct Case {
    std::string failure;
    std::string_view not_set;
    std::string_view logged;
  };
  // Filling this table already calls all four handlers, so their log records exist before the loop
  // starts counting them.
  const Case cases[] = {
      {default_failure(center, zizud_request("zizud request text")), "c_extern_closure_receive_to_zizud_request not set",
       "default c_extern_closure_receive_to_zizud_request, request: "},
      {default_failure(center, collector::CommandToTencentLiveRequest{}),
       "c_extern_closure_receive_to_tencent_live_request not set",
       "default i_c_extern_closure_receive_to_tencent_live_request, request: "},
      {default_failure(center, collector::CommandToFaceNativeRequest{}),
       "c_extern_closure_receive_to_u_face_native_request not set",
       "default i_c_extern_closure_receive_to_u_face_native_request, request: "},
      {default_failure(center, collector::CommandToFaceByteNativeRequest{}),
       "c_extern_closure_receive_to_b_face_native_request not set",
       "default i_c_extern_closure_receive_to_b_face_native_request, request: "},
  };
  for (const auto& each : cases) {
    EXPECT_TRUE(each.failure.ends_with(each.not_set)) << each.failure;
    EXPECT_NE(each.failure.find("web_socket_collector_closure_center.cpp:"), std::string::npos) << each.failure;
    // Exactly one record per default: a second refusal by the same default anywhere earlier in the
    // process would break this count.
    EXPECT_EQ(hub_test::record_count(each.logged), 1U) << each.logged;
  }
  EXPECT_EQ(hub_test::record_count("zizud request text"), 1U);
}

TEST(CollectorHandlerRegistry, ALaterRegistrationReplacesTheEarlierOneAndEachIsLogged) {
  const std::string logged = "register call back: CommandToZizudRequest, CommandToZizudResponse success";
  // Taken before the first registration, because other tests register zizud handlers as well and
  // leave the same record behind. Only the growth by two belongs to this test.
  const auto before = hub_test::record_count(logged);
  ASSERT_TRUE(register_zizud(host_answer_a));
  auto first = serve("one");
  ASSERT_TRUE(first.has_value()) << first.error();
  EXPECT_EQ(text_of(*first), "from a");

  ASSERT_TRUE(register_zizud(host_answer_b));
  auto second = serve("two");
  ASSERT_TRUE(second.has_value()) << second.error();
  EXPECT_EQ(text_of(*second), "from b");
  EXPECT_EQ(hub_test::record_count(logged), before + 2);
}

TEST(CollectorHandlerRegistry, TheHostGetsTheRequestsBytesAndItsHandleIsTakenBack) {
  ASSERT_TRUE(register_zizud(scripted_host));
  struct Case {
    std::string name;
    std::function<void*()> answer;
    std::string expected;  // the answer's text, or the failure's end
    bool succeeds;
  };
  // Zero bytes are a valid protobuf message with no field set, so the empty vector succeeds with
  // an empty text. Three 0xFF bytes are a varint that never ends, so decoding fails. A null handle
  // has to come back as an error and not be dereferenced.
  const Case cases[] = {
      {"response bytes", [] { return collector_test::byte_vector_handle(collector_test::bytes_of(zizud_response("answered"))); }, "answered", true},
      {"empty vector", [] { return collector_test::byte_vector_handle(""); }, "", true},
      {"no envelope", [] { return collector_test::byte_vector_handle("\xFF\xFF\xFF"); },
       "command::to_zizud::command_to_zizud::CommandToZizudResponse decode error: ", false},
      {"null handle", [] { return static_cast<void*>(nullptr); }, "vec_u8_into_vec error: null byte-vector handle", false},
  };
  for (const auto& each : cases) {
    answer_with(each.answer);
    const auto served = serve("asked: " + each.name);
    // Must stop the test on a mismatch, since the branches below read either the value or the
    // error of the result.
    ASSERT_EQ(served.has_value(), each.succeeds) << each.name;
    if (each.succeeds) {
      EXPECT_EQ(text_of(*served), each.expected) << each.name;
      // The case is the number of the oneof field that is set: 11 for "answered", 0 when nothing
      // is set, as with the empty vector.
      EXPECT_EQ(served->to_zizud_response_case(), each.expected.empty() ? 0 : 11) << each.name;
    } else {
      EXPECT_NE(served.error().to_string().find(each.expected), std::string::npos) << served.error();
    }
    // Locked only after serve has returned: the scripted host takes the same mutex, so holding it
    // during the call would deadlock. The last recorded request is then the one just served.
    std::lock_guard guard(script().mutex);
    collector::CommandToZizudRequest seen;
    ASSERT_TRUE(seen.ParsePartialFromString(script().requests.back()));
    EXPECT_EQ(text_of(seen), "asked: " + each.name);
  }
}

TEST(CollectorHandlerRegistry, AHandleOfAnotherTypeIsRefusedAndLeftAlone) {
  ASSERT_TRUE(register_zizud(scripted_host));
  // A live handle whose content is a std::string, so it is not null and only its type is wrong.
  void* other = BoxHandle::into_handle(std::string("not a byte vector"));
  answer_with([other] { return other; });
  const auto served = serve("other type");
  ASSERT_FALSE(served.has_value());
  EXPECT_TRUE(served.error().to_string().ends_with("cast_box_mut_ptr error")) << served.error();
  // The handle can still be read after the refusal, which shows that the wrapper did not free it.
  // The test therefore still owns it and releases it on the next line.
  EXPECT_TRUE(BoxHandle::from_handle(other).has_value());
  EXPECT_TRUE(BoxHandle::release_handle(other).has_value());
}

// A host function that holds its call until released.
struct Gate {
  std::mutex mutex;
  std::condition_variable changed;
  bool entered = false;
  bool released = false;
};

Gate& gate() {
  static Gate* const kept = new Gate();
  return *kept;
}

void* gated_host(const std::uint8_t*, std::size_t) {
  std::unique_lock guard(gate().mutex);
  gate().entered = true;
  gate().changed.notify_all();
  // Waiting gives up the mutex, which lets the test lock it to see entered and to set released.
  gate().changed.wait(guard, [] { return gate().released; });
  return collector_test::byte_vector_handle(collector_test::bytes_of(zizud_response("gated")));
}

// The order of starts matters: a handler inside the gate, then a registration, then another
// request, each begun once the one before has had time to take its place at the lock.
TEST(CollectorHandlerRegistry, ARegistrationWaitsForTheRunningHandlerAndHoldsBackLaterRequests) {
  ASSERT_TRUE(register_zizud(gated_host));
  auto running = std::async(std::launch::async, [] { return serve("running"); });
  {
    std::unique_lock guard(gate().mutex);
    // Without this wait the registration could get in before the handler runs and would have
    // nothing to wait for.
    ASSERT_TRUE(gate().changed.wait_for(guard, 10s, [] { return gate().entered; }));
  }
  auto registering = std::async(std::launch::async, [] { return register_zizud(host_answer_a); });
  ASSERT_EQ(registering.wait_for(300ms), std::future_status::timeout);
  auto later = std::async(std::launch::async, [] { return serve("later"); });
  // The later request is held although only a handler is running. A lock that let new readers pass
  // a waiting registration would send it into the gated host.
  EXPECT_EQ(later.wait_for(300ms), std::future_status::timeout);
  {
    std::lock_guard guard(gate().mutex);
    gate().released = true;
  }
  gate().changed.notify_all();

  ASSERT_EQ(running.wait_for(10s), std::future_status::ready);
  const auto first = running.get();
  ASSERT_TRUE(first.has_value()) << first.error();
  EXPECT_EQ(text_of(*first), "gated");
  ASSERT_EQ(registering.wait_for(10s), std::future_status::ready);
  EXPECT_TRUE(registering.get());
  ASSERT_EQ(later.wait_for(10s), std::future_status::ready);
  const auto after = later.get();
  ASSERT_TRUE(after.has_value()) << after.error();
  // "from a" and not "gated" proves that the later request ran after the registration had replaced
  // the host.
  EXPECT_EQ(text_of(*after), "from a");
}

}  // namespace
