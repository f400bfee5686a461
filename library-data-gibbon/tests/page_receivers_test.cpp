// The page's and the browser shell's receivers called directly: what they log (and at which
// level), what they answer, and the page manager's lock during the open-browser command.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>

#include "crossed_shared_zoviviroz/crossed_system_run_time/const_run_time_native.hpp"
#include "nimbo_shared_frog/nimbo_frog_both/nimbo_proto_google_extra/proto_debug_text.hpp"
#include "nimbo_shared_frog/nimbo_frog_both/service_launcher_parameter/service_launcher_parameter_extra.hpp"
#include "nimbo_shared_gibbon/nimbo_gibbon_both/nimbo_autonomy_room/view_electron/center_to_electron_response/trait_to_electron_request_receiver_basic.hpp"
#include "nimbo_shared_gibbon/nimbo_gibbon_both/nimbo_autonomy_room/view_generic_render/center_to_render_response/trait_to_render_request_receiver_basic.hpp"
#include "nimbo_shared_gibbon/nimbo_gibbon_both/nimbo_autonomy_room/view_generic_render/center_to_tencent_render_response/trait_to_tencent_render_request_receiver_basic.hpp"
#include "support/captured_log.hpp"

namespace {

namespace render = nimbo_shared_gibbon::nimbo_gibbon_both::nimbo_autonomy_room::view_generic_render::center_to_render_response;
namespace tencent_render = nimbo_shared_gibbon::nimbo_gibbon_both::nimbo_autonomy_room::view_generic_render::center_to_tencent_render_response;
namespace electron = nimbo_shared_gibbon::nimbo_gibbon_both::nimbo_autonomy_room::view_electron::center_to_electron_response;
using crossed_shared_zoviviroz::crossed_error_system::CrateResult;
using crossed_shared_zoviviroz::crossed_system_run_time::ConstRunTimeNative;
using nimbo_shared_frog::nimbo_frog_both::nimbo_proto_google_extra::proto_debug_text;
using nimbo_shared_frog::nimbo_frog_both::service_launcher_parameter::AutoProtoBuildInfoExtra;
using nimbo_shared_gibbon::nimbo_gibbon_both::nimbo_autonomy_room::autonomy_manager_wasm::AutonomyWasmManager;
using ::testing::HasSubstr;
using namespace std::chrono_literals;

// Waits on the calling thread for a receiver's coroutine and returns its answer. Because it
// blocks, calls that must overlap each need a thread of their own, as in the read lock test.
template <typename T>
auto run(boost::asio::awaitable<T> future) {
  return ConstRunTimeNative::block_on_future(std::move(future));
}

// The records since `from`, each as its header's "rank" and its message (the text after the header).
std::vector<std::pair<std::string, std::string>> records_since(std::size_t from) {
  std::vector<std::pair<std::string, std::string>> out;
  // Every record contains the empty text, so nothing is filtered out and a test sees unexpected
  // records too.
  for (const auto& record : captured_log::containing("", from)) {
    // The header ends at the first closing brace that starts a line. A record without one is kept
    // whole as the message.
    const auto header_end = record.find("\n}");
    const auto rank_at = record.find("\"rank\": \"");
    // 9 is the length of the searched text up to and including the value's opening quote. With
    // rank_at 10 and the closing quote at 24, the value starts at 19 and is 24 - 10 - 9 = 5
    // characters long, as in ERROR.
    const std::string rank = rank_at == std::string::npos ? "" : record.substr(rank_at + 9, record.find('"', rank_at + 9) - rank_at - 9);
    // The 2 skips the newline and the brace. The loops below then trim newlines and spaces in
    // front but only newlines at the end, so a message's own trailing spaces still count in
    // comparisons.
    std::string message = header_end == std::string::npos ? record : record.substr(header_end + 2);
    while (!message.empty() && (message.front() == '\n' || message.front() == ' ')) message.erase(message.begin());
    while (!message.empty() && message.back() == '\n') message.pop_back();
    out.emplace_back(rank, message);
  }
  return out;
}

class PageReceivers : public ::testing::Test {
 protected:
  // The capture is installed once, before the first test, and its records add up across tests.
  // Each check therefore takes the count before its call and reads only from there on.
  static void SetUpTestSuite() { captured_log::install(); }
};

TEST_F(PageReceivers, PermissionAndDebugEventsAreLoggedAtErrorLevel) {
  using Request11 = command::to_render::to_render_11_on_permission_error::ToRender11OnPermissionErrorRequest;
  using Request12 = command::to_render::to_render_12_zizud_debug_message::ToRender12ZizudDebugMessageRequest;
  Request11 permission;
  permission.set_permission_data_field(Request11::Camera);
  const auto from = captured_log::count();
  ASSERT_TRUE(run(render::TraitToRenderRequestReceiverBasic<Request11>::handle(permission, {})).has_value());
  // ElementsAre demands exactly one record, so a second line or another level fails as well as a
  // wrong text.
  EXPECT_THAT(records_since(from), ::testing::ElementsAre(std::make_pair(std::string("ERROR"), proto_debug_text(permission))));

  struct Case {
    bool error;
    std::string prefix;
  };
  // The warning is expected at ERROR too; only the prefix tells the two kinds apart.
  for (const auto& c : std::vector<Case>{{true, "render receive err from zizud: "}, {false, "render receive warn from zizud: "}}) {
    SCOPED_TRACE(c.prefix);
    Request12 debug;
    // The mutable accessor also marks the member as present, which is what the receiver chooses
    // its prefix by. The pointer leads into debug, so the values set through it are part of the
    // request.
    auto* info = c.error ? debug.mutable_error_info() : debug.mutable_warn_info();
    info->set_code(-3);
    info->set_content("camera busy");
    const auto before = captured_log::count();
    ASSERT_TRUE(run(render::TraitToRenderRequestReceiverBasic<Request12>::handle(debug, {})).has_value());
    EXPECT_THAT(records_since(before), ::testing::ElementsAre(std::make_pair(std::string("ERROR"), c.prefix + proto_debug_text(*info))));
  }
  // Neither member: Failed, and nothing logged.
  const auto before = captured_log::count();
  EXPECT_FALSE(run(render::TraitToRenderRequestReceiverBasic<Request12>::handle(Request12{}, {})).has_value());
  EXPECT_TRUE(records_since(before).empty());
}

TEST_F(PageReceivers, ATencentAnomalyIsAcknowledgedAndNotLogged) {
  using Request11 = command::to_tencent_render::to_tencent_render_11_on_tencent_live_anomalous::ToTencentRender11OnTencentLiveAnomalousRequest;
  Request11 anomaly;
  const auto* descriptor = Request11::descriptor();
  // Reflection fills the int32 fields without naming them, so the anomaly carries a nonzero code.
  // Repeated fields are skipped because SetInt32 is valid only for singular ones.
  for (int i = 0; i < descriptor->field_count(); ++i) {
    const auto* field = descriptor->field(i);
    if (field->cpp_type() == google::protobuf::FieldDescriptor::CPPTYPE_INT32 && !field->is_repeated()) anomaly.GetReflection()->SetInt32(&anomaly, field, -1001);
  }
  const auto from = captured_log::count();
  ASSERT_TRUE(run(tencent_render::TraitToTencentRenderRequestReceiverBasic<Request11>::handle(anomaly, {})).has_value());
  EXPECT_TRUE(records_since(from).empty());
}

TEST_F(PageReceivers, TheShellAnswersWithTheBuildInformationOrFailsWithoutIt) {
  const auto build = AutoProtoBuildInfoExtra::get_compiled_time_stamp_target();
  ASSERT_TRUE(build.has_value());
  // A null manager is enough for this request and the debug message below: their answers come from
  // the build information and the request alone.
  auto version = run(electron::TraitToElectronRequestReceiverBasic<electron::VersionRequest>::handle({}, nullptr));
  ASSERT_TRUE(version.has_value()) << version.error();
  // Protobuf messages have no equality operator, so the serialized bytes are compared.
  EXPECT_EQ(version->build_electron_browser_info().SerializeAsString(), build->SerializeAsString());
  electron::DebugMessageRequest debug;
  debug.set_debug_message("ping");
  auto echoed = run(electron::TraitToElectronRequestReceiverBasic<electron::DebugMessageRequest>::handle(debug, nullptr));
  ASSERT_TRUE(echoed.has_value()) << echoed.error();
  EXPECT_EQ(echoed->debug_message(), "from electron client: ping");
  EXPECT_EQ(echoed->build_electron_target_info().SerializeAsString(), build->SerializeAsString());

  // Build information of a target this build has no stamps for.
  const auto missing = [] {
    // Each call makes a new failed result, so one can be handed to an answer function and another
    // compared with what comes out.
    return AutoProtoBuildInfoExtra::get_compiled_time_stamp_target(crossed_shared_crab::crossed_system_const::ConstValueEnumArchOsEnv::Aarch64UnknownLinuxGnu);
  };
  ASSERT_FALSE(missing().has_value());
  // The answer functions take the build information as an argument, which lets the failure be
  // tried here although this build has its own stamps. The error must come through with its text
  // unchanged.
  const auto no_version = electron::version_answer(missing());
  ASSERT_FALSE(no_version.has_value());
  EXPECT_EQ(no_version.error().to_string(), missing().error().to_string());
  const auto no_echo = electron::debug_message_answer(debug, missing());
  ASSERT_FALSE(no_echo.has_value());
  EXPECT_EQ(no_echo.error().to_string(), missing().error().to_string());
}

TEST_F(PageReceivers, OpenBrowserCallsShareTheManagersReadLock) {
  using Request12 = command::to_electron_browser::to_electron_browser_12_open_browser_window::ToElectronBrowser12OpenBrowserWindowRequest;
  AutonomyWasmManager manager;
  // Taken before the manager is moved into the lock, so the test can set and clear the host
  // function without taking that lock itself.
  auto cell = manager.open_browser;
  const auto shared = std::make_shared<crossed_shared_zoviviroz::crossed_system_run_time::AsyncRwLock<AutonomyWasmManager>>(std::move(manager));
  // Guards inside and release, which the two host calls and the test share; changed announces a
  // change of either.
  std::mutex lock;
  std::condition_variable changed;
  int inside = 0;
  bool release = false;
  // The cell stores only the function's address, so the object must stay in place while a call may
  // use it. Its captures are locals of this test, which is why the pointer is cleared at the end.
  static std::function<CrateResult<std::int32_t>(Request12)> host_open;
  host_open = [&](Request12) -> CrateResult<std::int32_t> {
    // Waiting on changed gives this mutex up, so the second call can enter and count itself while
    // the first waits.
    std::unique_lock guard(lock);
    ++inside;
    changed.notify_all();
    // Both calls are inside at once only if neither holds the lock alone.
    const bool both = changed.wait_for(guard, 20s, [&] { return inside == 2; });
    // Keeps both calls inside, with their read locks held, until the test lets them go. The time
    // limit ends the call even if the test stops early and never sets release.
    changed.wait_for(guard, 20s, [&] { return release; });
    return both ? 0 : 1;
  };
  cell->closure_pointer()->store(&host_open);
  // Declared after the mutex, the condition and the flags, so it is destroyed before them. The
  // futures' destructors wait for their threads, which keeps those locals alive for as long as a
  // call uses them.
  std::vector<std::future<CrateResult<electron::TraitToElectronRequestReceiverBasic<Request12>::Success>>> calls;
  for (int i = 0; i < 2; ++i) {
    // The launch policy forces a thread for each call; a deferred one would start only at get()
    // and inside would never reach 2.
    calls.push_back(std::async(std::launch::async, [shared] {
      return run(electron::TraitToElectronRequestReceiverBasic<Request12>::handle(Request12{}, shared));
    }));
  }
  {
    std::unique_lock guard(lock);
    // The writer must start only after both calls are inside, otherwise it could take the lock
    // before a reader.
    ASSERT_TRUE(changed.wait_for(guard, 20s, [&] { return inside == 2; }));
  }
  // A writer waits for the running calls.
  std::atomic<bool> written{false};
  auto writer = std::async(std::launch::async, [&] {
    // The lambda captures nothing and receives the shared pointer as a parameter, so the
    // coroutine's frame owns its copy. The write guard goes when the coroutine ends.
    auto guard = run([](auto cell) -> boost::asio::awaitable<CrateResult<bool>> {
      auto write = co_await cell->write();
      co_return write.has_value();
    }(shared));
    written = true;
    return guard;
  });
  // release is still false, so both calls are in the host function; true here would mean that a
  // writer got in beside them.
  EXPECT_FALSE(written.load());
  {
    // Set under the mutex so that a call cannot test release, find it false and then miss the
    // notification before it sleeps.
    const std::lock_guard guard(lock);
    release = true;
  }
  changed.notify_all();
  for (auto& call : calls) {
    auto answered = call.get();
    ASSERT_TRUE(answered.has_value()) << answered.error();
    // The host function returns 0 only if it saw both calls inside together, so this text also
    // confirms that they overlapped.
    EXPECT_EQ(answered->debug_message(), "open browser success");
  }
  // get() waits for the writer, which can finish once both calls have dropped their read locks. A
  // failed lock counts as false.
  EXPECT_TRUE(writer.get().value_or(false));
  // Comes after both calls have returned, so none can still be using the function whose captured
  // locals are about to end.
  cell->closure_pointer()->store(nullptr);
}

}  // namespace
