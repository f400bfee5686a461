// The camera rotation task against the stop and the leave of its camera at each moment of the
// camera's start, with the service's real collector on an in-process hub playing the Zizud plugin
// by script and a recording page host. A task holds the page state while it runs, so the page's
// last element goes only once no task is left.

#include "support/page_collector_script.hpp"

#include <algorithm>
#include <future>

#include <fmt/format.h>

#include "nimbo_shared_frog/nimbo_frog_both/nimbo_proto_google_extra/shared_memory_ident_extra.hpp"
#include "nimbo_shared_gibbon/nimbo_gibbon_both/nimbo_autonomy_render/autonomy_render_logic.hpp"
#include "nimbo_shared_gibbon/nimbo_gibbon_both/nimbo_autonomy_render/camera_rotation_task.hpp"
#include "nimbo_shared_gibbon/nimbo_gibbon_both/wasm_render_vezudu/vezudu_alloc_info.hpp"
#include "support/captured_log.hpp"
#include "support/page_host_stand_in.hpp"

namespace {

using namespace page_script;
namespace extra = nimbo_shared_frog::nimbo_frog_both::nimbo_proto_google_extra;
namespace zizud_trait = nimbo_shared_gibbon::nimbo_gibbon_both::nimbo_autonomy_render::trait_render_generic_parameter_zizud;
using business::shared_memory_proto::shared_memory_alloc_result::SharedMemoryAllocResult;
using crossed_shared_zoviviroz::crossed_error_system::CrateVoid;
using business::shared_memory_proto::shared_memory_ident::ProtoSharedMemoryIdent;
using business::shared_memory_proto::shared_memory_ident::RenderReaderNecessaryInfo;
using nimbo_shared_gibbon::nimbo_gibbon_both::nimbo_autonomy_render::autonomy_render_logic::AutonomyRenderLogic;
using nimbo_shared_gibbon::nimbo_gibbon_both::nimbo_autonomy_render::camera_rotation_task::CameraRotationTasks;
using page_host::PageHostStandIn;
using page_host::RenderParameterWasm;
using ZizudEnvelope = zizud::ZizudSenderFamily::RequestEnvelope;

constexpr int kEngine = 13;
constexpr int kCapture = 20;
constexpr int kJoin = 17;
constexpr int kLeave = 22;
constexpr int kStop = 24;
constexpr int kRemove = 25;
constexpr int kAllocate = 27;
constexpr int kRotation = 37;
constexpr auto kLimit = 30s;

template <typename T>
auto run(asio::awaitable<T> future) {
  return ConstRunTimeNative::block_on_future(std::move(future));
}

// The command numbers the plugin received, in order.
std::vector<int> commands() {
  std::vector<int> numbers;
  for (const auto& bytes : recorded_requests()) numbers.push_back(command_of<ZizudEnvelope>(bytes));
  return numbers;
}

bool command_arrived(int command, std::chrono::seconds limit) {
  std::unique_lock guard(script().lock);
  return script().arrived.wait_for(guard, limit, [command] {
    return std::ranges::any_of(script().requests, [command](const std::string& bytes) { return command_of<ZizudEnvelope>(bytes) == command; });
  });
}

enum class Moment { before_the_join_answer, during_the_wait, after_the_start };
enum class Ending { stop, leave };

struct Case {
  int camera;
  Moment moment;
  Ending ending;
};

std::string ending_text(Ending ending) { return ending == Ending::stop ? "Stop" : "Leave"; }
std::string camera_text(int camera) { return camera == 1 ? "CameraOne" : "CameraTwo"; }

std::string case_text(const Case& c) {
  std::string name = camera_text(c.camera) + ending_text(c.ending);
  switch (c.moment) {
    case Moment::before_the_join_answer: return name + "BeforeTheJoinAnswer";
    case Moment::during_the_wait: return name + "DuringTheWait";
    case Moment::after_the_start: return name + "AfterTheStart";
  }
  return name;
}

std::string case_name(const ::testing::TestParamInfo<Case>& info) { return case_text(info.param); }
void PrintTo(const Case& c, std::ostream* out) { *out << case_text(c); }

ProtoSharedMemoryIdent::ZizudDeviceSharedProtoEnum kind_of(int camera) {
  return camera == 1 ? ProtoSharedMemoryIdent::ZizudCameraOne : ProtoSharedMemoryIdent::ZizudCameraTwo;
}

std::string element_id_of(ProtoSharedMemoryIdent::ZizudDeviceSharedProtoEnum kind) {
  return nimbo_shared_gibbon::nimbo_gibbon_both::wasm_render_vezudu::vezudu_alloc_info::element_id_of(extra::into_proto_memory_ident(kind))
      .value();
}

// A page state with a recording host, whose last element (a screen's) only the last copy of the
// state removes: a task that still holds the state shows as an element never removed.
class PageWithHost : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    captured_log::install();
    ASSERT_NE(hub_port(), 0);
    ASSERT_TRUE(online_within(web_socket::proto_client_info::ProtoClientInfo::ZizudTencentLiveFaceCollector, 10s));
    // The page's receivers, which also deliver the answers to its own requests.
    auto state = std::make_shared<RenderParameterWasm>();
    ASSERT_TRUE(run(state->set_service_response(service_response_for(hub_port()))).has_value());
    const AutonomyRenderLogic logic(state);
    ASSERT_TRUE(run(logic.register_native_render_received_closure()).has_value());
    ASSERT_TRUE(online_within(web_socket::proto_client_info::ProtoClientInfo::VideoRenderWebpage, 10s));
  }

  void SetUp() override {
    reset_script();
    answer_allocations_with(SharedMemoryAllocResult::kNewReaderNecessaryInfo);
    host->on_removed = [released = released, last = last_element_id](const std::string& id) {
      if (id != last) return;
      {
        const std::lock_guard guard(released->lock);
        released->done = true;
      }
      released->changed.notify_all();
    };
    host->attach(*page);
    ASSERT_TRUE(run(page->set_service_response(service_response_for(hub_port()))).has_value());
    ASSERT_TRUE(run(page->set_zizud_engine_pointer(77)).has_value());
    RenderReaderNecessaryInfo last;
    last.set_channel_info("last");
    *last.mutable_memory_ident() = extra::into_proto_memory_ident(ProtoSharedMemoryIdent::ZizudScreenOne);
    ASSERT_TRUE(run(page->insert_video_memory_reader_name(last)).has_value());
  }

  void TearDown() override {
    // A task that outlived its camera holds the page: it ends here.
    tasks->stop_all();
    // Answers a failed case left held go now.
    reset_script();
    hold_all_answers(false);
    page.reset();
    EXPECT_TRUE(page_released_within(kLimit));
  }

  bool page_released_within(std::chrono::seconds limit) {
    std::unique_lock guard(released->lock);
    return released->changed.wait_for(guard, limit, [this] { return released->done; });
  }

  void end_camera(int camera, Ending ending) {
    if (ending == Ending::stop) {
      ASSERT_TRUE(run(page->stop_zizud_camera_capture_by_camera_index(camera, kind_of(camera))).has_value());
    } else {
      ASSERT_TRUE(run(page->leave_zizud_user_channel(kind_of(camera))).has_value());
    }
  }

  std::future<CrateVoid> start_camera(int camera, bool orientation) {
    return std::async(std::launch::async, [page = page, camera, orientation] {
      return run(page->start_zizud_camera_capture_by_device_id(zizud_trait::ZizudVideoDevice{"cam", "id-7"}, camera, orientation));
    });
  }

  // The last copy of the page may go on a task's thread, which is still inside the host's remove
  // function when it has said so: the host and the signal are never freed.
  PageHostStandIn* host = new PageHostStandIn();
  std::shared_ptr<RenderParameterWasm> page = std::make_shared<RenderParameterWasm>();
  std::shared_ptr<CameraRotationTasks> tasks = page->camera_rotation_tasks();
  const std::string last_element_id = element_id_of(ProtoSharedMemoryIdent::ZizudScreenOne);
  struct Released {
    std::mutex lock;
    std::condition_variable changed;
    bool done = false;
  };
  std::shared_ptr<Released> released = std::make_shared<Released>();
};

class RotationEnds : public PageWithHost, public ::testing::WithParamInterface<Case> {
 protected:
  // A start ended after its join (20, 27, 17): the join, the stream and the capture are taken
  // back (22, 25, 24) and the camera's element is gone. The start takes them back in this order
  // once the ending has been sent; an ending that comes while the start is under way (not held
  // by an answer) is sent beside them.
  void expect_ended_and_taken_back(const CrateVoid& outcome, const Case& c, bool after_the_ending) {
    ASSERT_FALSE(outcome.has_value());
    EXPECT_THAT(outcome.error().to_string(), HasSubstr(fmt::format("camera {} start ended: stopped or left meanwhile", c.camera)));
    const auto sent = commands();
    ASSERT_GE(sent.size(), 3u);
    const std::vector<int> start(sent.begin(), sent.begin() + 3);
    EXPECT_EQ(start, (std::vector<int>{kCapture, kAllocate, kJoin})) << ::testing::PrintToString(sent);
    std::vector<int> rest(sent.begin() + 3, sent.end());
    std::vector<int> expected = c.ending == Ending::stop ? std::vector<int>{kStop, kRemove} : std::vector<int>{kLeave};
    for (const int taken_back : {kLeave, kRemove, kStop}) expected.push_back(taken_back);
    if (!after_the_ending) {
      std::ranges::sort(rest);
      std::ranges::sort(expected);
    }
    EXPECT_EQ(rest, expected) << ::testing::PrintToString(sent);
    EXPECT_FALSE(host->live().contains(element_id_of(kind_of(c.camera))));
  }
};

TEST_P(RotationEnds, NoTaskOutlivesTheCamerasStopOrLeave) {
  const Case c = GetParam();
  switch (c.moment) {
    case Moment::before_the_join_answer: {
      hold_command(kJoin, true);
      auto started = start_camera(c.camera, true);
      ASSERT_TRUE(command_arrived(kJoin, kLimit));
      end_camera(c.camera, c.ending);
      hold_command(kJoin, false);
      ASSERT_EQ(started.wait_for(kLimit), std::future_status::ready);
      expect_ended_and_taken_back(started.get(), c, true);
      break;
    }
    case Moment::during_the_wait: {
      // A join answered Failed is logged and the camera still waits; the record says the join is
      // over and the wait begins (the ending may still come just before it).
      {
        const std::lock_guard guard(script().lock);
        script().queued.assign({Answer::Success, Answer::Success, Answer::Failed});
      }
      const auto from = captured_log::count();
      auto started = start_camera(c.camera, true);
      ASSERT_TRUE(captured_log::wait_for_containing("ToZizud17JoinChannelRequest error: ", from, kLimit));
      end_camera(c.camera, c.ending);
      ASSERT_EQ(started.wait_for(kLimit), std::future_status::ready);
      expect_ended_and_taken_back(started.get(), c, false);
      break;
    }
    case Moment::after_the_start: {
      auto started = start_camera(c.camera, true);
      ASSERT_EQ(started.wait_for(kLimit), std::future_status::ready);
      const auto outcome = started.get();
      ASSERT_TRUE(outcome.has_value()) << outcome.error();
      ASSERT_TRUE(command_arrived(kRotation, kLimit));
      end_camera(c.camera, c.ending);
      break;
    }
  }
  ASSERT_TRUE(run(page->element_ids()).has_value());
  page.reset();
  ASSERT_TRUE(page_released_within(kLimit)) << "a rotation task still holds the page state";

  const auto sent = commands();
  const auto ended_at = std::ranges::find(sent, c.ending == Ending::stop ? kStop : kLeave);
  ASSERT_NE(ended_at, sent.end());
  const auto rotations_before = std::count(sent.begin(), ended_at, kRotation);
  const auto rotations_after = std::count(ended_at, sent.end(), kRotation);
  if (c.moment == Moment::after_the_start) {
    EXPECT_GE(rotations_before, 1);
    // At most the cycle under way at the end.
    EXPECT_LE(rotations_after, 1);
  } else {
    EXPECT_EQ(rotations_before + rotations_after, 0);
  }
}

INSTANTIATE_TEST_SUITE_P(EveryMomentOfTheStart, RotationEnds,
                         ::testing::Values(Case{1, Moment::before_the_join_answer, Ending::stop},
                                           Case{1, Moment::before_the_join_answer, Ending::leave},
                                           Case{2, Moment::during_the_wait, Ending::stop},
                                           Case{2, Moment::during_the_wait, Ending::leave},
                                           Case{1, Moment::after_the_start, Ending::stop},
                                           Case{1, Moment::after_the_start, Ending::leave}),
                         case_name);

// A stop or leave while one of the start's requests waits for its answer.
struct HeldCase {
  int camera;
  int held;
  Ending ending;
  bool orientation;
  // The start's requests once the answer is let go: what it made, taken back latest first.
  std::vector<int> after_the_answer;
};

std::string held_case_text(const HeldCase& c) {
  return camera_text(c.camera) + ending_text(c.ending) + "WhileRequest" + std::to_string(c.held) + "Waits" +
         (c.orientation ? "Rotating" : "");
}

std::string held_case_name(const ::testing::TestParamInfo<HeldCase>& info) { return held_case_text(info.param); }
void PrintTo(const HeldCase& c, std::ostream* out) { *out << held_case_text(c); }

class StartEnds : public PageWithHost, public ::testing::WithParamInterface<HeldCase> {};

TEST_P(StartEnds, AStartStoppedHalfwayEndsWithAnErrorAndLeavesNothingBehind) {
  const HeldCase c = GetParam();
  hold_command(c.held, true);
  auto started = start_camera(c.camera, c.orientation);
  ASSERT_TRUE(command_arrived(c.held, kLimit));
  end_camera(c.camera, c.ending);
  const std::size_t before_the_answer = commands().size();
  hold_command(c.held, false);
  ASSERT_EQ(started.wait_for(kLimit), std::future_status::ready);
  const auto outcome = started.get();
  EXPECT_FALSE(outcome.has_value()) << "the start went on for a camera the page has ended";
  if (!outcome) {
    EXPECT_THAT(outcome.error().to_string(), HasSubstr(fmt::format("camera {} start ended: stopped or left meanwhile", c.camera)));
  }

  const auto sent = commands();
  ASSERT_GE(sent.size(), before_the_answer);
  EXPECT_EQ(std::vector<int>(sent.begin() + static_cast<std::ptrdiff_t>(before_the_answer), sent.end()), c.after_the_answer);
  // The page never showed the camera: no element was made for it.
  const std::string camera_element = element_id_of(kind_of(c.camera));
  for (const auto& made : host->allocs()) EXPECT_NE(made.m_div_id, camera_element);
  EXPECT_FALSE(host->live().contains(camera_element));
  // The region allocated after the end is removed under the camera's ident.
  if (c.held == kAllocate) {
    const auto requests = recorded_requests();
    ZizudEnvelope last_removal;
    for (const auto& bytes : requests) {
      if (command_of<ZizudEnvelope>(bytes) == kRemove) {
        ASSERT_TRUE(last_removal.ParseFromString(bytes));
      }
    }
    EXPECT_EQ(last_removal.a_remove_shared_memory_25_request().removing_shared_memory_ident().SerializeAsString(),
              extra::into_proto_memory_ident(kind_of(c.camera)).SerializeAsString());
  }
  // No rotation task was left.
  page.reset();
  ASSERT_TRUE(page_released_within(kLimit)) << "a rotation task still holds the page state";
  EXPECT_EQ(std::ranges::count(commands(), kRotation), 0);
}

INSTANTIATE_TEST_SUITE_P(
    EveryRequestOfTheStart, StartEnds,
    ::testing::Values(HeldCase{1, kCapture, Ending::stop, false, {kStop}},
                      HeldCase{1, kCapture, Ending::leave, true, {kStop}},
                      HeldCase{2, kCapture, Ending::stop, true, {kStop}},
                      HeldCase{2, kCapture, Ending::leave, false, {kStop}},
                      HeldCase{1, kAllocate, Ending::stop, true, {kRemove, kStop}},
                      HeldCase{1, kAllocate, Ending::leave, false, {kRemove, kStop}},
                      HeldCase{2, kAllocate, Ending::stop, false, {kRemove, kStop}},
                      HeldCase{2, kAllocate, Ending::leave, true, {kRemove, kStop}}),
    held_case_name);

// The page's entry point, its camera's switch taken at the call; run beside the test.
std::future<CrateVoid> start_by_entry_point(const std::shared_ptr<RenderParameterWasm>& state, int camera) {
  const AutonomyRenderLogic logic(state);
  auto start = logic.shared_zizud_render_logic(static_cast<std::uint8_t>(camera), state->using_shared_memory() ? 1 : 0, 1, "id-7");
  return std::async(std::launch::async, [start = std::move(start)]() mutable { return run(std::move(start)); });
}

class CameraStartSwitches : public PageWithHost {
 protected:
  // A start of the camera whose 20 waits for its answer when the camera is stopped.
  std::future<CrateVoid> stopped_while_capture_waits(int camera) {
    hold_command(kCapture, true);
    auto started = start_by_entry_point(page, camera);
    EXPECT_TRUE(command_arrived(kCapture, kLimit));
    end_camera(camera, Ending::stop);
    return started;
  }
};

// Every start has a switch of its own: another start's task leaves it alone, a stop of another
// camera too; a stop of its camera sets it, and a task then never begins.
TEST_F(CameraStartSwitches, AStartUnderWayIsEndedOnlyByAStopOfItsCamera) {
  using Type = nimbo_shared_gibbon::nimbo_gibbon_both::nimbo_autonomy_render::camera_rotation_task::VideoSourceTypeEnum;
  constexpr Type primary = command::to_zizud::to_zizud_37_set_video_device_orientation::ToZizud37SetVideoDeviceOrientationRequest::VIDEO_SOURCE_CAMERA_PRIMARY;
  constexpr Type secondary = command::to_zizud::to_zizud_37_set_video_device_orientation::ToZizud37SetVideoDeviceOrientationRequest::VIDEO_SOURCE_CAMERA_SECONDARY;
  auto under_way = tasks->reserve(primary);
  auto other_camera = tasks->reserve(secondary);
  auto finished = tasks->reserve(primary);
  const auto started = std::move(finished).start(page->clone_arc_zizud());
  ASSERT_TRUE(started.has_value()) << started.error();
  EXPECT_TRUE(*started);
  ASSERT_TRUE(command_arrived(kRotation, kLimit));
  EXPECT_FALSE(under_way.stopped());
  tasks->stop(secondary);
  EXPECT_TRUE(other_camera.stopped());
  EXPECT_FALSE(under_way.stopped());
  tasks->stop(primary);
  EXPECT_TRUE(under_way.stopped());
  const auto late = std::move(under_way).start(page->clone_arc_zizud());
  ASSERT_TRUE(late.has_value()) << late.error();
  EXPECT_FALSE(*late);
}

// A start stopped while its 20 waits, and a start of the camera at once: the later start waits
// for the take-back of the first, so that keeps nothing of what the later one makes.
TEST_F(CameraStartSwitches, ALaterStartWaitsForTheTakeBackOfAnEndedOne) {
  auto ended = stopped_while_capture_waits(1);
  auto later = start_by_entry_point(page, 1);
  hold_command(kCapture, false);
  ASSERT_EQ(ended.wait_for(kLimit), std::future_status::ready);
  const auto first = ended.get();
  ASSERT_FALSE(first.has_value());
  EXPECT_THAT(first.error().to_string(), HasSubstr("camera 1 start ended: stopped or left meanwhile"));
  ASSERT_EQ(later.wait_for(kLimit), std::future_status::ready);
  const auto second = later.get();
  ASSERT_TRUE(second.has_value()) << second.error();
  ASSERT_TRUE(command_arrived(kRotation, kLimit));
  // The first start's 13 and 20, the stop's 24 and 25, the take-back's 24, then the later start.
  const auto sent = commands();
  ASSERT_GE(sent.size(), 10u) << ::testing::PrintToString(sent);
  EXPECT_EQ(std::vector<int>(sent.begin(), sent.begin() + 10),
            (std::vector<int>{kEngine, kCapture, kStop, kRemove, kStop, kEngine, kCapture, kAllocate, kJoin, kRotation}))
      << ::testing::PrintToString(sent);
  EXPECT_TRUE(host->live().contains(element_id_of(ProtoSharedMemoryIdent::ZizudCameraOne)));
  end_camera(1, Ending::stop);
  end_camera(1, Ending::leave);
}

// A later start stopped while it waits for an ended one ends with the same error, having sent
// nothing.
TEST_F(CameraStartSwitches, ALaterStartStoppedWhileItWaitsMakesNothing) {
  auto ended = stopped_while_capture_waits(2);
  auto waiting = start_by_entry_point(page, 2);
  end_camera(2, Ending::leave);
  // Stopped, it ends before the first start has: its wait is over.
  ASSERT_EQ(waiting.wait_for(kLimit), std::future_status::ready);
  hold_command(kCapture, false);
  ASSERT_EQ(ended.wait_for(kLimit), std::future_status::ready);
  for (auto* start : {&ended, &waiting}) {
    const auto outcome = start->get();
    ASSERT_FALSE(outcome.has_value());
    EXPECT_THAT(outcome.error().to_string(), HasSubstr("camera 2 start ended: stopped or left meanwhile"));
  }
  // The first start's 13 and 20, the stop's 24 and 25, the leave's 22, the take-back's 24.
  EXPECT_EQ(commands(), (std::vector<int>{kEngine, kCapture, kStop, kRemove, kLeave, kStop}));
}

// A stop or leave while the first start's engine allocation waits: no engine is stored, so it
// succeeds without a request, and the start ends after 13, having made nothing; the engine it
// was answered stays the page's.
class EngineAllocationEnds : public PageWithHost, public ::testing::WithParamInterface<int> {};

TEST_P(EngineAllocationEnds, AStopOrLeaveDuringTheFirstEngineAllocationEndsTheStart) {
  const int camera = GetParam();
  auto fresh = std::make_shared<RenderParameterWasm>();
  host->attach(*fresh);
  ASSERT_TRUE(run(fresh->set_service_response(service_response_for(hub_port()))).has_value());
  hold_command(kEngine, true);
  auto started = start_by_entry_point(fresh, camera);
  ASSERT_TRUE(command_arrived(kEngine, kLimit));
  const auto stopped = run(fresh->stop_zizud_camera_capture_by_camera_index(camera, kind_of(camera)));
  EXPECT_TRUE(stopped.has_value()) << stopped.error();
  const auto left = run(fresh->leave_zizud_user_channel(kind_of(camera)));
  EXPECT_TRUE(left.has_value()) << left.error();
  hold_command(kEngine, false);
  ASSERT_EQ(started.wait_for(kLimit), std::future_status::ready);
  const auto outcome = started.get();
  ASSERT_FALSE(outcome.has_value());
  EXPECT_THAT(outcome.error().to_string(), HasSubstr(fmt::format("camera {} start ended: stopped or left meanwhile", camera)));
  EXPECT_EQ(commands(), std::vector<int>{kEngine});
  EXPECT_TRUE(run(fresh->get_zizud_engine_pointer()).has_value());
  // With no start under way and the engine stored, a stop sends its requests.
  ASSERT_TRUE(run(fresh->stop_zizud_camera_capture_by_camera_index(camera, kind_of(camera))).has_value());
  EXPECT_EQ(commands(), (std::vector<int>{kEngine, kStop, kRemove}));
}

INSTANTIATE_TEST_SUITE_P(CamerasOneAndTwo, EngineAllocationEnds, ::testing::Values(1, 2),
                         [](const ::testing::TestParamInfo<int>& info) { return "Camera" + std::to_string(info.param); });

}  // namespace
