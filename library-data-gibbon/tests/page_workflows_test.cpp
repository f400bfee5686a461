// The render page's Zizud and Tencent workflows against the service's real collector on an
// in-process hub with scripted plugin handlers, and a recording page host for the elements.

#include "support/page_collector_script.hpp"

#include <filesystem>
#include <fstream>
#include <regex>

#include "crossed_shared_zoviviroz/crossed_system_const/const_value_directory.hpp"
#include "crossed_shared_crab/crossed_system_const/compiled_info.hpp"
#include "nimbo_shared_frog/nimbo_frog_both/nimbo_proto_google_extra/shared_memory_ident_extra.hpp"
#include "nimbo_shared_gibbon/nimbo_gibbon_both/nimbo_autonomy_render/autonomy_render_logic.hpp"
#include "nimbo_shared_gibbon/nimbo_gibbon_both/nimbo_autonomy_render/camera_rotation_task.hpp"
#include "nimbo_shared_gibbon/nimbo_gibbon_both/nimbo_autonomy_room/view_generic_render/center_to_face_b_native_request/trait_to_face_b_native_request_sender_basic.hpp"
#include "nimbo_shared_gibbon/nimbo_gibbon_both/nimbo_autonomy_room/view_generic_render/center_to_tencent_live_request/trait_to_tencent_live_request_sender_basic.hpp"
#include "nimbo_shared_gibbon/nimbo_gibbon_both/nimbo_autonomy_room/view_generic_render/center_to_zizud_request/trait_to_zizud_request_sender_basic.hpp"
#include "nimbo_shared_gibbon/nimbo_gibbon_both/wasm_render_vezudu/vezudu_alloc_info.hpp"
#include "nimbo_shared_zoviviroz/nimbo_trait_string/trait_convert_proto_compress.hpp"
#include "support/captured_log.hpp"
#include "support/page_host_stand_in.hpp"
#include "support/picture_base.hpp"

namespace {

using namespace page_script;
namespace zizud_sender = nimbo_shared_gibbon::nimbo_gibbon_both::nimbo_autonomy_room::view_generic_render::center_to_zizud_request;
namespace tencent_sender = nimbo_shared_gibbon::nimbo_gibbon_both::nimbo_autonomy_room::view_generic_render::center_to_tencent_live_request;
namespace face_b_sender = nimbo_shared_gibbon::nimbo_gibbon_both::nimbo_autonomy_room::view_generic_render::center_to_face_b_native_request;
namespace extra = nimbo_shared_frog::nimbo_frog_both::nimbo_proto_google_extra;
namespace generic = nimbo_shared_gibbon::nimbo_gibbon_both::nimbo_autonomy_render::trait_render_generic_parameter;
namespace zizud_trait = nimbo_shared_gibbon::nimbo_gibbon_both::nimbo_autonomy_render::trait_render_generic_parameter_zizud;
namespace tencent_trait = nimbo_shared_gibbon::nimbo_gibbon_both::nimbo_autonomy_render::trait_render_generic_parameter_tencent;
using business::shared_memory_proto::shared_memory_alloc_result::SharedMemoryAllocResult;
using business::shared_memory_proto::shared_memory_ident::ProtoSharedMemoryIdent;
using business::shared_memory_proto::shared_memory_ident::RenderReaderNecessaryInfo;
using command::to_zizud::to_zizud_17_join_channel::ToZizud17JoinChannelRequest;
using command::to_zizud::to_zizud_18_get_screen_capture_source::ToZizud18GetScreenCaptureSourceResponse;
using page_host::PageHostStandIn;
using page_host::RenderParameterWasm;
using zizud_trait::ZizudVideoDevice;
using ::testing::AllOf;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using Kind = ProtoSharedMemoryIdent;

// Drives a page coroutine to its end from the synchronous test body and hands back its result, so
// the assertions that follow look at a finished workflow and not at one still sending requests.
template <typename T>
auto run(asio::awaitable<T> future) {
  return ConstRunTimeNative::block_on_future(std::move(future));
}

// A page state whose launch parameter says shared memory is off.
class NoSharedMemoryPage : public RenderParameterWasm {
 public:
  // The override is the whole difference from the base page. The workflows ask the page itself, so
  // a test needs no other launch parameters to reach the branch without shared memory.
  [[nodiscard]] bool using_shared_memory() const override { return false; }

 protected:
  // The copy has to be built as this class. A copy made as the base class would answer
  // using_shared_memory() with the base version, and the switched-off state would be lost in
  // whatever works on the copy.
  [[nodiscard]] std::shared_ptr<RenderParameterWasm> copy() const override { return std::make_shared<NoSharedMemoryPage>(*this); }
};

// One recorded request: its command number and member message.
struct Sent {
  // The message name of the request envelope, which tells apart families that use the same command
  // numbers: 14, for example, is a Tencent unmute as well as a face manager allocation.
  std::string family;
  int command = 0;
  std::string bytes;  // the member message
};

// Turns the raw recorded envelopes into command numbers and member messages, in the order they
// were recorded. An envelope with no member set is left out, so the result can be shorter than
// recorded_requests() and its indexes count only the requests that carry a member.
std::vector<Sent> sent() {
  std::vector<Sent> out;
  std::vector<std::string> requests;
  std::vector<std::string> families;
  {
    // Both lists are copied under one lock, because they are matched by index below and the plugin
    // handlers may still be recording, as with the rotation task of camera two. Parsing then runs
    // on the copies with the lock released.
    const std::lock_guard guard(script().lock);
    requests = script().requests;
    families = script().families;
  }
  for (std::size_t i = 0; i < requests.size(); ++i) {
    std::unique_ptr<Message> envelope;
    // The family name picks the envelope type to parse with, since the bytes alone do not say
    // which message they are. A name that matches none of the three comparisons is parsed as a
    // Tencent envelope, so a further family needs its own branch here before that last case.
    if (families[i] == zizud_sender::ZizudSenderFamily::RequestEnvelope::descriptor()->name()) {
      envelope = std::make_unique<zizud_sender::ZizudSenderFamily::RequestEnvelope>();
    } else if (families[i] == face_b_sender::FaceBNativeSenderFamily::RequestEnvelope::descriptor()->name()) {
      envelope = std::make_unique<face_b_sender::FaceBNativeSenderFamily::RequestEnvelope>();
    } else if (families[i] == face_u::FaceUNativeSenderFamily::RequestEnvelope::descriptor()->name()) {
      envelope = std::make_unique<face_u::FaceUNativeSenderFamily::RequestEnvelope>();
    } else {
      envelope = std::make_unique<tencent_sender::TencentLiveSenderFamily::RequestEnvelope>();
    }
    EXPECT_TRUE(envelope->ParseFromString(requests[i]));
    // The envelope's first oneof holds the request, and the field number of the member that is set
    // there is the command number the tests compare. The descriptor is null when no member is set.
    const auto* member = envelope->GetReflection()->GetOneofFieldDescriptor(*envelope, envelope->GetDescriptor()->oneof_decl(0));
    if (member == nullptr) continue;
    out.push_back({families[i], member->number(), envelope->GetReflection()->GetMessage(*envelope, member).SerializeAsString()});
  }
  return out;
}

std::vector<int> commands() {
  std::vector<int> numbers;
  for (const auto& one : sent()) numbers.push_back(one.command);
  return numbers;
}

// Reads the request at this index among those recorded since the last reset, decoding the whole
// recording again on each call. An index past the end records a test failure and gives back a
// default message, so the caller goes on with empty fields and does not read out of bounds.
template <typename Request>
Request request_at(std::size_t index) {
  Request request;
  const auto all = sent();
  EXPECT_LT(index, all.size());
  if (index < all.size()) {
    EXPECT_TRUE(request.ParseFromString(all[index].bytes));
  }
  return request;
}

// Replaces whatever was queued with these answers, which are used up in request order. For a
// camera start that sends 20, 27 and 17, the list {Success, Success, Failed} lets the capture and
// the allocation through and fails the join.
void queue_answers(std::initializer_list<Answer> answers) {
  const std::lock_guard guard(script().lock);
  script().queued.assign(answers.begin(), answers.end());
}

std::string log_file(const std::string& name) {
  return crossed_shared_zoviviroz::crossed_system_const::get_log_directory_path() + "/" + name;
}

// A file that is missing or cannot be opened reads as an empty string and raises no error. A
// comparison with expected text then fails by itself, while a test that only compares two files
// has to check for emptiness as well.
std::string read_file(const std::string& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class PageWorkflows : public ::testing::Test {
 protected:
  // Runs once for the suite. The collector has to be online before the page registers its
  // receivers, and the page has to be online before the first test, because answers to the page's
  // requests come back through those receivers. Each step is an ASSERT, so a failed one ends the
  // set-up there.
  static void SetUpTestSuite() {
    captured_log::install();
    ASSERT_NE(hub_port(), 0);
    ASSERT_TRUE(online_within(web_socket::proto_client_info::ProtoClientInfo::ZizudTencentLiveFaceCollector, 10s));
    // The page's receivers, which also deliver the answers to its own requests.
    auto state = std::make_shared<RenderParameterWasm>();
    ASSERT_TRUE(run(state->set_service_response(service_response_for(hub_port()))).has_value());
    const nimbo_shared_gibbon::nimbo_gibbon_both::nimbo_autonomy_render::autonomy_render_logic::AutonomyRenderLogic logic(state);
    ASSERT_TRUE(run(logic.register_native_render_received_closure()).has_value());
    ASSERT_TRUE(online_within(web_socket::proto_client_info::ProtoClientInfo::VideoRenderWebpage, 10s));
  }
  // The script is shared by the tests of the process, so it is reset first and the allocation
  // answer is set after that. The two engine pointers differ, 77 for Zizud and 88 for Tencent, so
  // a request that carries the wrong engine shows up in the assertions.
  void SetUp() override {
    reset_script();
    answer_allocations_with(SharedMemoryAllocResult::kNewReaderNecessaryInfo);
    host.attach(*page);
    ASSERT_TRUE(run(page->set_service_response(service_response_for(hub_port()))).has_value());
    ASSERT_TRUE(run(page->set_zizud_engine_pointer(77)).has_value());
    ASSERT_TRUE(run(page->set_tencent_engine_pointer(88)).has_value());
  }
  // A rotation task started for camera two would otherwise go on sending request 37 into the
  // recording of the next test.
  void TearDown() override { page->camera_rotation_tasks()->stop_all(); }

  // Declared before the page, so it is destroyed after the fixture lets go of the page that was
  // attached to it.
  PageHostStandIn host;
  std::shared_ptr<RenderParameterWasm> page = std::make_shared<RenderParameterWasm>();
  // The requests carry the id, "id-7". The two texts differ, so sending the name in place of the
  // id would be noticed.
  const ZizudVideoDevice device{"cam", "id-7"};
};

// Counts the fields that are set, using reflection. The join tests check four options by name and
// then expect a count of 4, which proves that no further option was switched on along with them.
std::size_t present_options(const ToZizud17JoinChannelRequest::ChannelMediaOption& option) {
  std::vector<const FieldDescriptor*> fields;
  option.GetReflection()->ListFields(option, &fields);
  return fields.size();
}

// Follows camera one through its whole life: 20 starts the capture, 27 allocates the shared
// memory, 17 joins the channel, 24 and 25 undo the first two, and 22 leaves. The join request is
// kept until the end, because the leave has to name the same user and channel.
TEST_F(PageWorkflows, CameraOneCapturesAllocatesShowsAndJoins) {
  // Marks the current end of the captured log, so the counts further down ignore lines that
  // earlier tests wrote with the same text.
  const auto from = captured_log::count();
  ASSERT_TRUE(run(page->start_zizud_camera_capture_by_device_id(device, 1, false)).has_value());
  ASSERT_THAT(commands(), ElementsAre(20, 27, 17));
  const auto start = request_at<command::to_zizud::to_zizud_20_start_video_camera::ToZizud20StartVideoCameraRequest>(0);
  EXPECT_EQ(start.engine_ptr(), 77u);
  EXPECT_EQ(start.index(), 1);
  EXPECT_EQ(start.width(), 640u);
  EXPECT_EQ(start.height(), 400u);
  EXPECT_EQ(start.frame_rate(), 15u);
  EXPECT_EQ(start.device_id(), "id-7");
  const auto alloc = request_at<command::to_zizud::to_zizud_27_alloc_shared_memory::ToZizud27AllocSharedMemoryRequest>(1);
  // Protobuf messages have no equality operator, so identifiers are compared in their serialized
  // form here and in the other tests.
  EXPECT_EQ(alloc.shared_memory_field().SerializeAsString(), extra::into_proto_memory_ident(Kind::ZizudCameraOne).SerializeAsString());
  const auto join = request_at<ToZizud17JoinChannelRequest>(2);
  // Camera one joins with the plain join information. Screen one and camera two use the extended
  // form, join_info_ex, so the member that is set is part of what distinguishes the devices.
  ASSERT_TRUE(join.has_join_info());
  EXPECT_EQ(join.token(), "");
  // The channel name is built from the build's time stamp and not from anything chosen at run
  // time, so the expected name can be worked out here without asking the page.
  EXPECT_EQ(join.join_info().channel_name(), "NimboTestChannel-" + std::string(crossed_shared_crab::crossed_system_const::CompiledInfo::crate_crab_compiled_time_stamp()));
  // The id is picked from the block of camera one, 1000 to 1999, so only the range can be checked
  // at this point. The exact value matters later, when the leave must repeat it.
  EXPECT_GE(join.join_info().user_id(), 1000u);
  EXPECT_LE(join.join_info().user_id(), 1999u);
  EXPECT_TRUE(join.join_option_field().o_10_publish_camera_track());
  EXPECT_TRUE(join.join_option_field().o_26_auto_subscribe_video());
  EXPECT_EQ(join.join_option_field().o_30_client_role_type(), 1);
  EXPECT_EQ(join.join_option_field().o_33_channel_profile(), 1);
  EXPECT_EQ(present_options(join.join_option_field()), 4u);
  EXPECT_EQ(captured_log::containing("camera 1 join channel request: ", from).size(), 1u);
  EXPECT_EQ(captured_log::containing("\"JoinInfo\"", from).size(), 1u);

  // The element and the stream information file of the new reader.
  const std::string id = "ZizudDataMemoryInfo-zizud_shared_memory_type-ZizudDeviceField-1";
  EXPECT_EQ(host.live(), (std::map<std::string, int>{{id, 1}}));
  const std::string name = "shm-info-shared_memory_type-ZizudDataMemoryInfo-zizud_shared_memory_type-ZizudDeviceField-1.txt";
  // Rebuilds the message that the scripted allocation answer is expected to carry. The file must
  // hold exactly its compressed URL-safe form, and the log must show the file name, a line break
  // and the same text once.
  RenderReaderNecessaryInfo info;
  info.set_channel_info("channel-of-" + extra::into_proto_memory_ident(Kind::ZizudCameraOne).ShortDebugString());
  *info.mutable_memory_ident() = extra::into_proto_memory_ident(Kind::ZizudCameraOne);
  const auto hex = nimbo_shared_zoviviroz::nimbo_trait_string::TraitConvertProtoCompress::proto_to_compress_url_safe_string(info).value();
  EXPECT_EQ(read_file(log_file(name)), hex);
  EXPECT_EQ(captured_log::containing(name + "\n" + hex, from).size(), 1u);

  // Stop: 24, the element removed before 25; leave under the join's user id.
  reset_script();
  // The hook samples the number of recorded requests at the moment the element goes. A count of 1
  // means that 24 had been sent and 25 had not, so the reader is gone from the page before its
  // memory is released. Looking at the command list alone could not show this order.
  std::size_t requests_at_remove = 0;
  host.on_removed = [&](const std::string&) { requests_at_remove = recorded_requests().size(); };
  ASSERT_TRUE(run(page->stop_zizud_camera_capture_by_camera_index(1, Kind::ZizudCameraOne)).has_value());
  // The hook refers to a local variable of this test while the host lives on in the fixture, so it
  // is cleared before a later removal could write to a variable that no longer exists.
  host.on_removed = nullptr;
  EXPECT_THAT(commands(), ElementsAre(24, 25));
  EXPECT_EQ(requests_at_remove, 1u);
  EXPECT_TRUE(host.live().empty());
  EXPECT_EQ(request_at<command::to_zizud::to_zizud_24_stop_camera_capture::ToZizud24StopCameraCaptureRequest>(0).camera_index_field(), 1);
  reset_script();
  // The recording was reset just before, so the leave is request 0. Its user id is not passed in:
  // the page looks it up again from the device kind, which works because the id was kept when the
  // channel was joined.
  ASSERT_TRUE(run(page->leave_zizud_user_channel(Kind::ZizudCameraOne)).has_value());
  const auto leave = request_at<command::to_zizud::to_zizud_22_leave_channel::ToZizud22LeaveChannelRequest>(0);
  EXPECT_EQ(leave.channel_user_info().user_id(), join.join_info().user_id());
  EXPECT_EQ(leave.channel_user_info().channel_name(), join.join_info().channel_name());
}

// Join and leave are the steps whose refusal does not fail the workflow. The caller still gets a
// success, and the refusal can be seen only in the log, which is why this test reads the captured
// lines.
TEST_F(PageWorkflows, FailedJoinAndLeaveAreLoggedAndTheWorkflowGoesOn) {
  const auto from = captured_log::count();
  // The third answer belongs to the join, after the capture (20) and the allocation (27) have
  // succeeded.
  queue_answers({Answer::Success, Answer::Success, Answer::Failed});
  ASSERT_TRUE(run(page->start_zizud_camera_capture_by_device_id(device, 1, false)).has_value());
  const auto failed = captured_log::containing("ToZizud17JoinChannelRequest error: ", from);
  ASSERT_EQ(failed.size(), 1u);
  // The log line holds both the plugin's message and the request that was refused, printed with
  // its field names, so the join options can be read from the log.
  EXPECT_THAT(failed[0], AllOf(HasSubstr("plugin says no"), HasSubstr("\"join_option_field\"")));
  reset_script();
  queue_answers({Answer::Failed});
  ASSERT_TRUE(run(page->leave_zizud_user_channel(Kind::ZizudCameraOne)).has_value());
  EXPECT_EQ(captured_log::containing("ToZizud22LeaveChannelRequest error: ", from).size(), 1u);
}

TEST_F(PageWorkflows, CameraNumbersOtherThanOneAndTwoAreRefusedBeforeAnyRequest) {
  // Takes the values on both sides of the accepted pair, one further away and a negative one. The
  // stop is given a valid kind together with the bad number, so the number alone causes the
  // refusal.
  for (const int number : {0, 3, 5, -1}) {
    auto started = run(page->start_zizud_camera_capture_by_device_id(device, number, true));
    ASSERT_FALSE(started.has_value());
    EXPECT_THAT(started.error().to_string(), HasSubstr("camera number not supported: " + std::to_string(number)));
    auto stopped = run(page->stop_zizud_camera_capture_by_camera_index(number, Kind::ZizudCameraTwo));
    ASSERT_FALSE(stopped.has_value());
  }
  EXPECT_TRUE(recorded_requests().empty());
}

// The start needs two answers that build on each other: the source list from 18 decides which
// display 19 captures, and only then do the allocation and the join follow.
TEST_F(PageWorkflows, ScreenOneCapturesTheFirstScreen) {
  {
    const std::lock_guard guard(script().lock);
    // Copies the present callback before replacing it. The new one fills in the source list itself
    // and passes other answers on to the copy, because the allocation request of this workflow
    // still needs the answer that the fixture set up.
    auto allocate = script().complete_success;
    script().complete_success = [allocate](int command, const Message& asked, Message& success) {
      if (auto* listed = dynamic_cast<ToZizud18GetScreenCaptureSourceResponse::ToZizud18GetScreenCaptureSourceResponseSuccess*>(&success)) {
        using Source = ToZizud18GetScreenCaptureSourceResponse::ScreenSource;
        // The windows come first and two screens follow, so the test fails if the first entry or
        // the last screen is taken. The id 4294967298 is 2 to the power of 32 plus 2, and the
        // capture request holds its low 32 bits, which is the display id 2 expected below.
        for (auto [type, id] : std::vector<std::pair<Source::SourceType, std::uint64_t>>{
                 {Source::Window, 1}, {Source::Window, 9}, {Source::Screen, 4294967298ull}, {Source::Screen, 7}}) {
          auto* source = listed->add_source_list();
          // Runs before the type and the id are set, so the values chosen for this test are the
          // ones that stand.
          fill_required(*source);
          source->set_source_type(type);
          source->set_source_id(id);
        }
        return;
      }
      allocate(command, asked, success);
    };
  }
  const auto from = captured_log::count();
  ASSERT_TRUE(run(page->start_screen_one_capture()).has_value());
  ASSERT_THAT(commands(), ElementsAre(18, 19, 27, 17));
  const auto list = request_at<command::to_zizud::to_zizud_18_get_screen_capture_source::ToZizud18GetScreenCaptureSourceRequest>(0);
  EXPECT_EQ(list.icon_size().width(), 128u);
  EXPECT_EQ(list.thumb_size().height(), 128u);
  EXPECT_FALSE(list.image_buffer_response());
  const auto capture = request_at<command::to_zizud::to_zizud_19_start_screen_capture::ToZizud19StartScreenCaptureRequest>(1);
  EXPECT_EQ(capture.capture_screen_classical().display_id(), 2u);
  const auto& parameter = capture.capture_screen_classical().screen_parameter_capture();
  EXPECT_EQ(std::tuple(parameter.width(), parameter.height(), parameter.frame_rate(), parameter.bit_rate(), parameter.capture_mouse()),
            std::tuple(1280u, 720u, 15, 0, true));
  const auto join = request_at<ToZizud17JoinChannelRequest>(3);
  ASSERT_TRUE(join.has_join_info_ex());
  // Screen one draws its user id from its own block, 3000 to 3999, so it cannot clash with camera
  // one in the same channel.
  EXPECT_GE(join.join_info_ex().user_id(), 3000u);
  EXPECT_LE(join.join_info_ex().user_id(), 3999u);
  EXPECT_TRUE(join.join_option_field().o_13_publish_screen_track());
  EXPECT_EQ(present_options(join.join_option_field()), 4u);
  EXPECT_EQ(captured_log::containing("screen 1 join channel request: ", from).size(), 1u);
  EXPECT_EQ(captured_log::containing("\"JoinInfoEx\"", from).size(), 1u);

  // Windows only: request 18 and the empty-value error.
  reset_script();
  auto none = run(page->start_screen_one_capture());
  ASSERT_FALSE(none.has_value());
  EXPECT_THAT(none.error().to_string(), HasSubstr(" is empty"));
  // The error arises while choosing a source, so 19, 27 and 17 are not reached and there is
  // nothing to undo.
  EXPECT_THAT(commands(), ElementsAre(18));
}

// Three single-request workflows run one after another without a reset, so each request is read by
// its place in the sequence: 0 for the effect, 1 for the remote user and 2 for the device.
TEST_F(PageWorkflows, EffectsDevicesAndRemoteUsersSendTheirRequests) {
  ASSERT_TRUE(run(page->start_play_effect("/tmp/a.wav")).has_value());
  ASSERT_TRUE(run(page->subscribe_zizud_remote_user(4321)).has_value());
  ASSERT_TRUE(run(page->set_current_video_device(device)).has_value());
  ASSERT_THAT(commands(), ElementsAre(41, 29, 31));
  const auto effect = request_at<command::to_zizud::to_zizud_41_effect_control::ToZizud41EffectControlRequest>(0).play_effect_11_data();
  // The sound id is not fixed, so only its range is checked: 0 to 254, with 255 itself excluded.
  EXPECT_LT(effect.sound_id(), 255);
  EXPECT_GE(effect.sound_id(), 0);
  EXPECT_EQ(effect.file_path(), "/tmp/a.wav");
  EXPECT_EQ(std::tuple(effect.loop_count(), effect.play_pitch(), effect.play_pan(), effect.gain()), std::tuple(0u, 1.0, 0.0, 100));
  EXPECT_FALSE(effect.has_publish());
  EXPECT_FALSE(effect.has_start_position());
  // Subscribing to a remote user is sent as a mute request with the mute flag off. Only the video
  // user id is set, so the request leaves the audio of that user untouched.
  const auto mute = request_at<command::to_zizud::to_zizud_29_mute_remote_stream::ToZizud29MuteRemoteStreamRequest>(1);
  EXPECT_EQ(mute.video_user_id(), 4321u);
  EXPECT_FALSE(mute.has_audio_user_id());
  EXPECT_FALSE(mute.mute());
  EXPECT_EQ(request_at<command::to_zizud::to_zizud_31_set_current_device::ToZizud31SetCurrentDeviceRequest>(2)
                .current_device_id()
                .video_device_id(),
            "id-7");
}

// An id is drawn once for each device kind and then kept, because joining and leaving must name
// the same user. Every kind has a block of 1000 ids, so camera two gets 2000 to 2999 and the other
// device 100000 to 100999.
TEST_F(PageWorkflows, UserIdsArePerKindRangedAndKept) {
  struct Case {
    Kind::ZizudDeviceSharedProtoEnum kind;
    std::uint32_t low;
  };
  for (const auto& c : {Case{Kind::ZizudCameraOne, 1000}, Case{Kind::ZizudCameraTwo, 2000}, Case{Kind::ZizudScreenOne, 3000},
                        Case{Kind::ZizudDeviceOther, 100000}}) {
    const auto first = run(page->device_zizud_user_id(extra::into_proto_memory_ident(c.kind))).value();
    EXPECT_GE(first, c.low);
    EXPECT_LE(first, c.low + 999);
    // Asks a clone of the page and not the page again. The clone gives the same id, so clones
    // share one store of ids and do not draw their own.
    EXPECT_EQ(run(page->clone_arc_zizud()->device_zizud_user_id(extra::into_proto_memory_ident(c.kind))).value(), first);
  }
  auto remote = run(page->device_zizud_user_id(extra::into_proto_memory_ident(extra::ZizudSharedMemoryType(extra::ZizudRemoteUserId{1234}))));
  EXPECT_THAT(remote.error().to_string(), EndsWith("not device: 1234"));
  auto tencent = run(page->device_zizud_user_id(extra::into_proto_memory_ident(Kind::TencentCamera, 0)));
  EXPECT_THAT(tencent.error().to_string(), HasSubstr("tencent not device: "));
  auto none = run(page->device_zizud_user_id(ProtoSharedMemoryIdent()));
  EXPECT_THAT(none.error().to_string(), HasSubstr(" is empty"));
  // One entry for each of the four device kinds above. The remote user, the Tencent stream and the
  // empty identifier were refused without leaving an entry behind.
  EXPECT_EQ(page->cell_zizud_device_user_id()->blocking_read()->size(), 4u);

  // Concurrent first calls for one ident agree.
  const RenderParameterWasm fresh;
  std::vector<std::thread> threads;
  std::mutex lock;
  std::set<std::uint32_t> ids;
  for (int i = 0; i < 16; ++i) {
    threads.emplace_back([&] {
      const auto id = run(fresh.device_zizud_user_id(extra::into_proto_memory_ident(Kind::ZizudCameraOne))).value();
      // The lock guards only the set of results. The lookup runs before it is taken, so that the
      // sixteen calls can really overlap.
      const std::lock_guard guard(lock);
      ids.insert(id);
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(ids.size(), 1u);
}

// Covers both halves of what a request needs. The first page knows the service but has no engine
// pointers, the second has a Zizud engine but no service response, and in both cases the workflow
// fails with the empty-value error before sending.
TEST_F(PageWorkflows, NothingIsSentWithoutReportOrEngine) {
  PageHostStandIn other_host;
  const auto bare = std::make_shared<RenderParameterWasm>();
  other_host.attach(*bare);
  ASSERT_TRUE(run(bare->set_service_response(service_response_for(hub_port()))).has_value());
  std::vector<generic::CrateVoid> results{
      run(bare->start_zizud_camera_capture_by_device_id(device, 1, false)), run(bare->start_screen_one_capture()),
      run(bare->start_play_effect("x")), run(bare->leave_zizud_user_channel(Kind::ZizudCameraOne)),
      run(bare->stop_zizud_camera_capture_by_camera_index(2, Kind::ZizudCameraTwo)),
      run(bare->subscribe_zizud_remote_user(1)), run(bare->tencent_join_room(0, "u")),
      run(bare->start_tencent_subscribe_user_stream("u", 0)), run(bare->remove_tencent_reader_and_writer_request(extra::into_proto_memory_ident(Kind::TencentCamera, 0))),};
  // The reverse of the page above: the engine is stored, so the error must come from the absent
  // service response.
  const RenderParameterWasm no_report;
  ASSERT_TRUE(run(no_report.set_zizud_engine_pointer(1)).has_value());
  results.push_back(run(no_report.leave_zizud_user_channel(Kind::ZizudCameraOne)));
  results.push_back(run(no_report.set_current_video_device(device)));
  for (const auto& result : results) {
    ASSERT_FALSE(result.has_value());
    EXPECT_THAT(result.error().to_string(), HasSubstr(" is empty"));
  }
  EXPECT_TRUE(recorded_requests().empty());
}

// The page has no engine pointer until later in the test. Creating still reports the memory
// setting and removing still succeeds, which shows that the setting is checked before the engine
// is looked up.
TEST_F(PageWorkflows, WithoutSharedMemoryNothingIsAllocatedOrRemoved) {
  const auto off = std::make_shared<NoSharedMemoryPage>();
  ASSERT_TRUE(run(off->set_service_response(service_response_for(hub_port()))).has_value());
  for (auto result : {run(off->create_zizud_writer_and_reader(extra::into_proto_memory_ident(Kind::ZizudCameraOne))),
                      run(off->create_tencent_writer_and_reader(extra::into_proto_memory_ident(Kind::TencentCamera, 0)))}) {
    ASSERT_FALSE(result.has_value());
    EXPECT_THAT(result.error().to_string(), EndsWith("not using memory"));
  }
  // Removing counts as done when there is no shared memory, so a stop can call it in either mode.
  // Creating is an error instead, because the caller would have no reader to show.
  EXPECT_TRUE(run(off->remove_zizud_reader_and_writer_request(extra::into_proto_memory_ident(Kind::ZizudCameraOne))).has_value());
  EXPECT_TRUE(run(off->remove_tencent_reader_and_writer_request(extra::into_proto_memory_ident(Kind::TencentCamera, 0))).has_value());
  EXPECT_TRUE(recorded_requests().empty());
  ASSERT_TRUE(run(off->set_zizud_engine_pointer(5)).has_value());
  ASSERT_TRUE(run(off->stop_zizud_camera_capture_by_camera_index(1, Kind::ZizudCameraOne)).has_value());
  // Only the capture is stopped. Request 25 is absent because nothing was allocated.
  EXPECT_THAT(commands(), ElementsAre(24));
  // The camera start fails after its capture request.
  reset_script();
  EXPECT_FALSE(run(off->start_zizud_camera_capture_by_device_id(device, 1, false)).has_value());
  // The capture request goes out before the allocation is refused. No 24 follows it, so the failed
  // start leaves the capture running, and a caller has to send the stop itself.
  EXPECT_THAT(commands(), ElementsAre(20));
}

// The work is split in two calls: create_tencent_writer_and_reader asks the plugin and returns its
// answer, and create_writer_and_reader_request acts on that answer. Keeping them apart lets one
// answer be applied twice here, first with no element on the page and then with one.
TEST_F(PageWorkflows, AllocationAnswersCompleteAsTheyMean) {
  const auto ident = extra::into_proto_memory_ident(Kind::TencentCamera, 0);
  const std::string name = "shm-info-shared_memory_type-TencentDataMemoryInfo-instance_index-0-tencent_shared_memory_type-TencentDeviceField-14.txt";
  // The file lies in the log directory and may be left from an earlier run. It is deleted first,
  // so that finding it afterwards proves it was written by this call.
  std::filesystem::remove(log_file(name));
  // Already existing and not shown: the page shows it (with its file).
  answer_allocations_with(SharedMemoryAllocResult::kAlreadyExist);
  auto existing = run(page->create_tencent_writer_and_reader(ident));
  ASSERT_TRUE(existing.has_value());
  ASSERT_TRUE(run(page->create_writer_and_reader_request(*existing)).has_value());
  EXPECT_TRUE(std::filesystem::exists(log_file(name)));
  EXPECT_EQ(host.live().size(), 1u);
  // Already existing and shown: nothing happens.
  std::filesystem::remove(log_file(name));
  // The file is gone and the number of host calls is noted, so a repeated call that rewrote the
  // file or touched the element would be caught by one of the two checks below.
  const auto calls = host.calls().size();
  ASSERT_TRUE(run(page->create_writer_and_reader_request(*existing)).has_value());
  EXPECT_FALSE(std::filesystem::exists(log_file(name)));
  EXPECT_EQ(host.calls().size(), calls);
  // An error text fails with it; no answer member is the empty-value error.
  answer_allocations_with(SharedMemoryAllocResult::kErrorMessage, "boom");
  auto error = run(page->create_tencent_writer_and_reader(ident));
  // An error text from the plugin is still an answer, so the first call succeeds and the second
  // one turns the text into an error. An answer with no member set, tested next, already fails in
  // the first call.
  ASSERT_TRUE(error.has_value());
  auto failed = run(page->create_writer_and_reader_request(*error));
  ASSERT_FALSE(failed.has_value());
  EXPECT_THAT(failed.error().to_string(), EndsWith(": boom"));
  answer_allocations_with(SharedMemoryAllocResult::READER_ALLOC_RESULT_NOT_SET);
  auto empty = run(page->create_tencent_writer_and_reader(ident));
  ASSERT_FALSE(empty.has_value());
  EXPECT_THAT(empty.error().to_string(), HasSubstr(" is empty"));
  const auto allocation = request_at<command::to_tencent_live::to_tencent_live_15_alloc_shared_memory_tencent::ToTencentLive15AllocSharedMemoryTencentRequest>(0);
  EXPECT_EQ(allocation.engine_pointer(), 88u);

  // Remove: the element goes before request 16, which is sent with or without an element.
  reset_script();
  // Starts at 99 because the expected count is 0. With a start value of 0 the test would pass even
  // if the hook had never run. It also shows that the second removal found no element: the hook
  // would then have stored 1, as one request had been sent by that time.
  std::size_t requests_at_remove = 99;
  host.on_removed = [&](const std::string&) { requests_at_remove = recorded_requests().size(); };
  ASSERT_TRUE(run(page->remove_tencent_reader_and_writer_request(ident)).has_value());
  ASSERT_TRUE(run(page->remove_tencent_reader_and_writer_request(ident)).has_value());
  host.on_removed = nullptr;
  EXPECT_EQ(requests_at_remove, 0u);
  EXPECT_THAT(commands(), ElementsAre(16, 16));
  EXPECT_TRUE(host.live().empty());
}

// The users "a b" and "a/b" are different but lead to the same file name. The second stream
// therefore has to take a name with a suffix worked out from its identifier, or it would overwrite
// the first one's file and share its element.
TEST_F(PageWorkflows, CollidingIdentsGetDistinctElementsAndFiles) {
  std::vector<ProtoSharedMemoryIdent> idents;
  for (const auto* user : {"a b", "a/b"}) {
    extra::RemoteTencentUserIdent remote;
    remote.set_tencent_remote_user_string_field(user);
    remote.set_tencent_device_field(Kind::TencentCamera);
    idents.push_back(extra::into_proto_memory_ident(extra::TencentSharedMemoryType(remote), 0));
  }
  const std::string plain = generic::stream_information_file_name(idents[0]).value();
  // Confirms that the two names really collide. Without this the rest of the test would pass for
  // users whose names differ anyway.
  ASSERT_EQ(plain, generic::stream_information_file_name(idents[1]).value());
  const std::string distinct =
      generic::stream_information_file_name(idents[1], nimbo_shared_gibbon::nimbo_gibbon_both::wasm_render_vezudu::vezudu_alloc_info::distinct_suffix_of(idents[1]).value()).value();
  // Both files are deleted first, so the contents read at the end come from this run.
  for (const auto& name : {plain, distinct}) std::filesystem::remove(log_file(name));
  for (const auto& ident : idents) {
    SharedMemoryAllocResult result;
    // The channel text is made from the identifier, so the two files must differ in content. Equal
    // contents would mean that one stream was written twice.
    result.mutable_new_reader_necessary_info()->set_channel_info(ident.ShortDebugString());
    *result.mutable_new_reader_necessary_info()->mutable_memory_ident() = ident;
    ASSERT_TRUE(run(page->create_writer_and_reader_request(result)).has_value());
  }
  EXPECT_EQ(host.live().size(), 2u);
  EXPECT_THAT(read_file(log_file(plain)), ::testing::Not(::testing::IsEmpty()));
  EXPECT_THAT(read_file(log_file(distinct)), ::testing::Not(::testing::IsEmpty()));
  EXPECT_NE(read_file(log_file(plain)), read_file(log_file(distinct)));
}

TEST_F(PageWorkflows, AnUnwritableLogDirectoryMakesNoElement) {
  const auto ident = extra::into_proto_memory_ident(Kind::TencentScreen, 3);
  auto name = generic::stream_information_file_name(ident).value();
  // A directory at this path makes opening the file for writing fail, whatever rights the test
  // runs with.
  std::filesystem::create_directories(log_file(name));  // a directory where the file would go
  SharedMemoryAllocResult result;
  result.mutable_new_reader_necessary_info()->set_channel_info("c");
  *result.mutable_new_reader_necessary_info()->mutable_memory_ident() = ident;
  EXPECT_FALSE(run(page->create_writer_and_reader_request(result)).has_value());
  // Not one call reached the host, so the file is written before the element is made. A failed
  // write leaves nothing on the page to take back.
  EXPECT_TRUE(host.calls().empty());
  // Takes the directory away again, as it would block the information file of this stream for
  // later runs.
  std::filesystem::remove(log_file(name));
}

// Entering the room is one request and unmuting is four, one for each stream type from -1 to 2.
// The instance index 2 given to the join must appear in all five, because it says which instance
// of the engine is meant.
TEST_F(PageWorkflows, TencentJoinEntersTheRoomThenUnmutesEveryStreamType) {
  ASSERT_TRUE(run(page->tencent_join_room(2, "u1")).has_value());
  ASSERT_THAT(commands(), ElementsAre(18, 14, 14, 14, 14));
  const auto enter = request_at<command::to_tencent_live::to_tencent_live_18_room_enter_leave_tencent::ToTencentLive18RoomEnterLeaveTencentRequest>(0);
  EXPECT_EQ(enter.engine_pointer_info().engine_pointer(), 88u);
  EXPECT_EQ(enter.engine_pointer_info().instance_index(), 2u);
  const auto& room = enter.enter_room_parameter_field().enter_room_parameter();
  // The application id and the room id are compared with what the same functions return now. This
  // works because the room id stays fixed for the life of the process.
  EXPECT_EQ(room.sdk_app_id(), tencent_trait::TraitRenderGenericParameterTencent::tencent_get_application_id());
  EXPECT_EQ(room.user_id(), "u1");
  EXPECT_EQ(room.user_sig(), "");
  EXPECT_EQ(room.string_room_id(), tencent_trait::TraitRenderGenericParameterTencent::tencent_get_current_room_id());
  EXPECT_EQ(room.role_field(), 20);
  EXPECT_EQ(enter.enter_room_parameter_field().enter_room_scene(), 0);
  std::vector<int> types;
  // Starts at 1 because request 0 is the room entry.
  for (std::size_t i = 1; i < 5; ++i) {
    const auto unmute = request_at<command::to_tencent_live::to_tencent_live_14_mutable_video_stream::ToTencentLive14MutableVideoStreamRequest>(i);
    types.push_back(unmute.mute_data_local_video().video_stream_type_local());
    EXPECT_FALSE(unmute.mute_data_local_video().should_mute());
    EXPECT_EQ(unmute.engine_pointer_info().instance_index(), 2u);
  }
  EXPECT_THAT(types, ElementsAre(-1, 0, 1, 2));

  reset_script();
  queue_answers({Answer::Failed});
  auto refused = run(page->tencent_join_room(2, "u1"));
  ASSERT_FALSE(refused.has_value());
  EXPECT_THAT(refused.error().to_string(), HasSubstr("plugin says no"));
  // A refused entry fails the whole call, unlike the Zizud join, which is only logged. None of the
  // four unmute requests is sent for a room that was not entered.
  EXPECT_THAT(commands(), ElementsAre(18));
}

// Starting and stopping a remote user's stream both use request 12 and differ in the member that
// is set. Each sends it four times, once for each stream type, which gives eight requests in
// total.
TEST_F(PageWorkflows, TencentSubscriptionsStopAtTheFirstFailure) {
  ASSERT_TRUE(run(page->start_tencent_subscribe_user_stream("u", 0)).has_value());
  ASSERT_TRUE(run(page->stop_tencent_subscribe_user_stream("u", 1)).has_value());
  ASSERT_THAT(commands(), ElementsAreArray(std::vector<int>(8, 12)));
  using Request12 = command::to_tencent_live::to_tencent_live_12_change_video_view_state::ToTencentLive12ChangeVideoViewStateRequest;
  for (std::size_t i = 0; i < 4; ++i) {
    // The stream type is the index less one, so requests 0 to 3 carry -1, 0, 1 and 2. The stop
    // requests repeat the same order four places later.
    EXPECT_EQ(request_at<Request12>(i).start_data_remote_view().remote_stream_type(), static_cast<int>(i) - 1);
    EXPECT_EQ(request_at<Request12>(i + 4).stop_data_remote_view().stop_remote_stream_type(), static_cast<int>(i) - 1);
    EXPECT_EQ(request_at<Request12>(i + 4).stop_data_remote_view().stop_user_id(), "u");
  }
  reset_script();
  queue_answers({Answer::Success, Answer::Failed});
  EXPECT_FALSE(run(page->start_tencent_subscribe_user_stream("u", 0)).has_value());
  // The second answer fails, so the types 1 and 2 are not tried. The subscription for type -1 has
  // already been made and is not taken back: no further request follows.
  EXPECT_THAT(commands(), ElementsAre(12, 12));
}

// Needs no page and no hub, so it stands outside the fixture. The threads ask for the room id at
// the same time, and a set with one element shows that they all received the same text.
TEST(PageTencentSettings, OneRoomPerProcessAndTheApplicationIdSetting) {
  std::vector<std::thread> threads;
  std::mutex lock;
  std::set<std::string> rooms;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&] {
      auto room = tencent_trait::TraitRenderGenericParameterTencent::tencent_get_current_room_id();
      const std::lock_guard guard(lock);
      rooms.insert(room);
    });
  }
  for (auto& thread : threads) thread.join();
  ASSERT_EQ(rooms.size(), 1u);
  // The id is the fixed prefix, a time with microseconds and a zone offset, and four letters or
  // digits at the end. The pattern checks only the shape, since the time and the ending differ
  // between runs.
  EXPECT_TRUE(std::regex_match(*rooms.begin(), std::regex(R"(^t-nimbo-room-\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{6}[+-]\d{4}-[A-Za-z0-9]{4}$)")))
      << *rooms.begin();
  EXPECT_EQ(tencent_trait::TraitRenderGenericParameterTencent::tencent_get_current_room_id(), *rooms.begin());
  // The test follows the environment it runs in: with the variable set, its number is expected,
  // otherwise the default. A value that does not begin with a number makes std::stoul throw.
  const char* set = std::getenv("NIMBO_TENCENT_APP_ID");
  EXPECT_EQ(tencent_trait::TraitRenderGenericParameterTencent::tencent_get_application_id(),
            set == nullptr ? tencent_trait::kDefaultTencentApplicationId : std::stoul(set));
}

// Camera two differs from camera one in three ways: its start takes at least six seconds, it joins
// with the extended information and the secondary camera option, and a background task keeps
// sending 37 until the stop.
TEST_F(PageWorkflows, CameraTwoWaitsAndItsRotationTaskEndsWithTheStop) {
  using Request37 = command::to_zizud::to_zizud_37_set_video_device_orientation::ToZizud37SetVideoDeviceOrientationRequest;
  const auto begun = std::chrono::steady_clock::now();
  ASSERT_TRUE(run(page->start_zizud_camera_capture_by_device_id(device, 2, true)).has_value());
  EXPECT_GE(std::chrono::steady_clock::now() - begun, 6s);
  auto first = sent();
  // A lower bound and not an exact count, because the rotation task may already have sent its
  // first request by now. The first three places are still fixed.
  ASSERT_GE(first.size(), 3u);
  EXPECT_EQ(first[0].command, 20);
  EXPECT_EQ(first[1].command, 27);
  EXPECT_EQ(first[2].command, 17);
  const auto join = request_at<ToZizud17JoinChannelRequest>(2);
  EXPECT_TRUE(join.has_join_info_ex());
  EXPECT_TRUE(join.join_option_field().o_11_publish_secondary_camera_track());
  EXPECT_EQ(present_options(join.join_option_field()), 4u);
  // The rotation task sends 37 for the secondary camera.
  {
    // The lock is given up while waiting, so the handlers can go on recording. Five requests are
    // the three of the start plus two from the rotation task, which shows that the task repeats
    // and does not send only once.
    std::unique_lock guard(script().lock);
    ASSERT_TRUE(script().arrived.wait_for(guard, 20s, [] { return script().requests.size() >= 5; }));
  }
  ASSERT_TRUE(run(page->stop_zizud_camera_capture_by_camera_index(2, Kind::ZizudCameraTwo)).has_value());
  // A snapshot taken right after the stop. The later count is compared with this one, so it has to
  // be made before the pause below.
  const auto at_stop = sent();
  std::size_t rotations = 0;
  // Begins after the three start requests and skips what is not 37, which leaves out the 24 and 25
  // of the stop.
  for (std::size_t i = 3; i < at_stop.size(); ++i) {
    if (at_stop[i].command != 37) continue;
    ++rotations;
    Request37 request;
    ASSERT_TRUE(request.ParseFromString(at_stop[i].bytes));
    EXPECT_EQ(request.video_source_type_field(), Request37::VIDEO_SOURCE_CAMERA_SECONDARY);
  }
  EXPECT_GE(rotations, 1u);
  // Request 25 being last means that no rotation request was recorded between it and the snapshot.
  EXPECT_EQ(at_stop.back().command, 25);
  // After the stop's answers at most the cycle already under way may still send once.
  std::this_thread::sleep_for(400ms);
  // Counts the rotation requests again after the pause. A task that was still running would have
  // had time to add to them, while one extra is allowed for a cycle that had begun before the
  // stop.
  std::size_t late = 0;
  for (const auto& one : sent()) late += one.command == 37 ? 1 : 0;
  EXPECT_LE(late, rotations + 1);
}

using nimbo_shared_gibbon::nimbo_gibbon_both::nimbo_autonomy_render::autonomy_render_logic::AutonomyRenderLogic;

// The entry point does more than the camera workflow alone: it first allocates an engine with 13
// and stores the pointer, and the capture then has to use it. The scripted 555 replaces the 77
// from the fixture, so a start that still used the old pointer would be noticed.
TEST_F(PageWorkflows, TheZizudEntryPointAllocatesTheEngineThenStartsTheCamera) {
  answer_engines_too();
  const AutonomyRenderLogic logic(page);
  ASSERT_TRUE(run(logic.shared_zizud_render_logic(1, 1, 0, "id-7")).has_value());
  ASSERT_THAT(commands(), ElementsAre(13, 20, 27, 17));
  EXPECT_EQ(run(page->get_zizud_engine_pointer()).value(), 555u);
  const auto start = request_at<command::to_zizud::to_zizud_20_start_video_camera::ToZizud20StartVideoCameraRequest>(1);
  EXPECT_EQ(start.engine_ptr(), 555u);
  EXPECT_EQ(start.device_id(), "id-7");
  EXPECT_EQ(host.live().size(), 1u);

  // A shared-memory byte that differs from the service's, or a camera number above 2: nothing sent.
  reset_script();
  // Each pair has one bad value and one good one: the camera 1 is fine with memory byte 0 refused,
  // and the memory byte 1 is fine with camera 3 refused. Neither check can hide behind the other.
  for (auto [camera, memory] : std::vector<std::pair<std::uint8_t, std::uint8_t>>{{1, 0}, {3, 1}}) {
    EXPECT_FALSE(run(logic.shared_zizud_render_logic(camera, memory, 0, "id-7")).has_value());
  }
  EXPECT_TRUE(recorded_requests().empty());
}

// Allocating the engine, joining the room and showing the stream run in one call here. The
// scripted pointer 999 replaces the 88 from the fixture.
TEST_F(PageWorkflows, TheTencentEntryPointsJoinAndShowTheirStreams) {
  answer_engines_too();
  const AutonomyRenderLogic logic(page);
  ASSERT_TRUE(run(logic.shared_tencent_render_logic(1, 1, 1, 0, 1)).has_value());
  ASSERT_THAT(commands(), ElementsAre(11, 18, 14, 14, 14, 14, 15));
  EXPECT_EQ(run(page->get_tencent_engine_pointer()).value(), 999u);
  const auto enter = request_at<command::to_tencent_live::to_tencent_live_18_room_enter_leave_tencent::ToTencentLive18RoomEnterLeaveTencentRequest>(1);
  // The user name ends in the instance index, so index 1 joins as "nimbo-page-1" and several
  // instances can share one room under different names.
  EXPECT_EQ(enter.enter_room_parameter_field().enter_room_parameter().user_id(), "nimbo-page-1");
  EXPECT_EQ(enter.engine_pointer_info().instance_index(), 1u);
  const auto allocation = request_at<command::to_tencent_live::to_tencent_live_15_alloc_shared_memory_tencent::ToTencentLive15AllocSharedMemoryTencentRequest>(6);
  EXPECT_EQ(allocation.shared_memory_field().SerializeAsString(), extra::into_proto_memory_ident(Kind::TencentCamera, 1).SerializeAsString());
  EXPECT_EQ(host.live(), (std::map<std::string, int>{{"TencentDataMemoryInfo-instance_index-1-tencent_shared_memory_type-TencentDeviceField-14", 1}}));

  reset_script();
  answer_allocations_with(SharedMemoryAllocResult::kNewReaderNecessaryInfo);
  // Showing the screen of an instance only allocates and adds its element: no engine is allocated
  // and no room is entered. The element's name ends in 15 for a screen, where the camera above
  // ends in 14.
  ASSERT_TRUE(run(logic.tencent_shared_screen(2)).has_value());
  EXPECT_THAT(commands(), ElementsAre(15));
  EXPECT_TRUE(host.live().contains("TencentDataMemoryInfo-instance_index-2-tencent_shared_memory_type-TencentDeviceField-15"));
  EXPECT_FALSE(run(logic.tencent_shared_camera(-1)).has_value());
  // Still the single 15 from the screen, so the negative index was refused before a request was
  // made.
  EXPECT_THAT(commands(), ElementsAre(15));
}

// The first call creates the effect object and stores its pointer, 4242. The change and close
// calls take no pointer and depend on that stored value, so the set-up has to come first.
TEST_F(PageWorkflows, TheBFaceEntryPointsSetUpChangeAndCloseTheEffect) {
  answer_engines_too();
  const AutonomyRenderLogic logic(page);
  ASSERT_TRUE(run(logic.shared_b_face_only_init_render_logic(1)).has_value());
  ASSERT_THAT(commands(), ElementsAre(11, 12));
  using command::to_face_byte_native::to_face_byte_native_11_create_pointer::ToFaceByteNative11CreatePointerRequest;
  using command::to_face_byte_native::to_face_byte_native_12_initialization::ToFaceByteNative12InitializationRequest;
  EXPECT_TRUE(request_at<ToFaceByteNative11CreatePointerRequest>(0).enable_b_face_log());
  EXPECT_EQ(request_at<ToFaceByteNative12InitializationRequest>(1).face_byte_pointer(), 4242u);
  EXPECT_EQ(run(page->get_face_b_engine_pointer()).value(), 4242u);

  reset_script();
  // The page host supplies the sliders as JSON. The two keys belong to different groups, "smooth"
  // to the face node and "Internal_Deform_Eye" to the shape node, so the test covers the sorting
  // of names into nodes.
  host.set_beauty(std::string(R"({"smooth":0.5,"Internal_Deform_Eye":0.25})"));
  ASSERT_TRUE(run(logic.shared_b_face_change_shape_beauty_render_logic()).has_value());
  ASSERT_THAT(commands(), ElementsAre(13, 14));
  using command::to_face_byte_native::to_face_byte_native_13_change_node::ToFaceByteNative13ChangeNodeRequest;
  using command::to_face_byte_native::to_face_byte_native_14_enable_face_fx::ToFaceByteNative14EnableFaceFxRequest;
  const auto change = request_at<ToFaceByteNative13ChangeNodeRequest>(0);
  ASSERT_EQ(change.change_value_node_data_config().node_value_change_vec_size(), 2);
  std::map<std::string, double> values;
  for (const auto& node : change.change_value_node_data_config().node_value_change_vec()) {
    const auto& child = node.node_field_child_msg();
    // Values are gathered by the kind of node, so the order of the two changes does not matter.
    // Two nodes of one kind would overwrite each other here, and the comparison with both kinds
    // would then fail.
    values[child.has_beauty_face_data_field_config() ? "face" : child.has_beauty_shape_lite_data_field_config() ? "shape" : "other"] =
        node.child_node_target_value();
  }
  EXPECT_EQ(values, (std::map<std::string, double>{{"face", 0.5}, {"shape", 0.25}}));
  const auto enable = request_at<ToFaceByteNative14EnableFaceFxRequest>(1);
  EXPECT_EQ(enable.face_byte_pointer(), 4242u);
  // After the values are changed, the effect is enabled for camera one on the Zizud engine from
  // the fixture, with no stream given by the caller.
  EXPECT_EQ(enable.enabled_engine_pointer_info().engine_pointer_zizud(), 77u);
  EXPECT_EQ(enable.enabled_engine_pointer_info().enabled_ident().SerializeAsString(),
            extra::into_proto_memory_ident(Kind::ZizudCameraOne).SerializeAsString());

  reset_script();
  // The nodes to remove keep the order of the names passed in: background is entry 0 and
  // beauty_face entry 1.
  ASSERT_TRUE(run(logic.shared_b_face_close_beauty_face_shape_render_logic({"background", "beauty_face"})).has_value());
  ASSERT_THAT(commands(), ElementsAre(13));
  const auto close = request_at<ToFaceByteNative13ChangeNodeRequest>(0);
  ASSERT_EQ(close.remove_node_data_config().node_remove_vec_size(), 2);
  EXPECT_TRUE(close.remove_node_data_config().node_remove_vec(0).has_back_ground_data_add_remove());
  EXPECT_TRUE(close.remove_node_data_config().node_remove_vec(1).has_beauty_face_data_add_remove());

  // Unknown names fail before anything is sent.
  reset_script();
  host.set_beauty(std::string(R"({"glow":1})"));
  EXPECT_FALSE(run(logic.shared_b_face_change_shape_beauty_render_logic()).has_value());
  EXPECT_FALSE(run(logic.shared_b_face_close_beauty_face_shape_render_logic({"glow"})).has_value());
  EXPECT_TRUE(recorded_requests().empty());
}

using command::to_face_native::to_face_native_10_get_version::ToFaceNative10GetVersionRequest;
using command::to_face_native::to_face_native_14_face_native_manager_alloc::ToFaceNative14FaceNativeManagerAllocRequest;
using command::to_face_native::to_face_native_16_change_bundle_item::ToFaceNative16ChangeBundleItemRequest;
using command::to_face_native::to_face_native_17_enable_face_ability::ToFaceNative17EnableFaceAbilityRequest;
namespace face_u_logic = nimbo_shared_gibbon::nimbo_gibbon_both::nimbo_autonomy_render::autonomy_render_logic_face_u_native;

// The picture address is chosen at random, so the tests match it against the pattern for the
// picture base and not against a fixed text.
const std::regex kPlaceholder = picture_base::placeholder_under(picture_base::kBase);

// Two requests in a fixed order: 14 allocates the face manager, and 10 asks its version with the
// pointer 3131 that was just returned. The version goes only to the log, so it is checked there.
TEST_F(PageWorkflows, TheUFaceSetUpAllocatesAManagerStoresItAndAsksItsVersion) {
  answer_engines_too();
  const auto from = captured_log::count();
  const AutonomyRenderLogic logic(page);
  ASSERT_TRUE(run(logic.shared_u_face_only_init_render_logic()).has_value());
  ASSERT_THAT(commands(), ElementsAre(14, 10));
  const auto alloc = request_at<ToFaceNative14FaceNativeManagerAllocRequest>(0);
  EXPECT_EQ(alloc.face_log_level(), business::parameter_launching::service_parameter::ServiceParameterRequest::LogLevelMessage::Warn);
  ASSERT_TRUE(alloc.open_field_version().has_face_u_field_data());
  EXPECT_EQ(alloc.open_field_version().face_u_field_data().version_major(), 2u);
  EXPECT_EQ(alloc.open_field_version().face_u_field_data().version_minor(), 1u);
  EXPECT_EQ(request_at<ToFaceNative10GetVersionRequest>(1).face_manager_pointer(), 3131u);
  EXPECT_EQ(run(page->get_face_u_engine_pointer()).value(), 3131u);
  EXPECT_EQ(captured_log::containing("u face version: u-face 1.0", from).size(), 1u);
}

TEST_F(PageWorkflows, TheUFaceSetUpStopsAtTheFirstBadAnswer) {
  // Each case lists the scripted answers, the commands that still go out, the texts the error must
  // contain, and whether a manager pointer is left on the page.
  struct Case {
    std::vector<Answer> answers;
    std::vector<int> sent;
    std::vector<std::string> error_parts;
    bool stored;
  };
  // The first four cases spoil the answer to 14, so 10 is not sent and no pointer is stored. The
  // last two let 14 succeed and spoil 10, so both are sent and the pointer stays. Where a source
  // file name is expected, it shows which of the two requests reported the empty value.
  const std::vector<Case> cases{
      {{Answer::Failed}, {14}, {"ToFaceNative14FaceNativeManagerAllocResponseFailed", "plugin says no"}, false},
      {{Answer::NoMember}, {14}, {" is empty", " at position: ", "to_face_native_14_trait_to_face_u_native_request.cpp"}, false},
      {{Answer::OtherMember}, {14}, {"not match: "}, false},
      {{Answer::NoEitherData}, {14}, {" is empty", "to_face_native_14_trait_to_face_u_native_request.cpp"}, false},
      {{Answer::Success, Answer::Failed}, {14, 10}, {"ToFaceNative10GetVersionResponseFailed", "plugin says no"}, true},
      {{Answer::Success, Answer::NoMember}, {14, 10}, {" is empty", "to_face_native_10_trait_to_face_u_native_request.cpp"}, true},
  };
  for (const auto& one : cases) {
    reset_script();
    answer_engines_too();
    {
      const std::lock_guard guard(script().lock);
      script().queued.assign(one.answers.begin(), one.answers.end());
    }
    // A new page for every case, because a pointer stored by one case would make the stored check
    // of the next one meaningless.
    const auto fresh = std::make_shared<RenderParameterWasm>();
    ASSERT_TRUE(run(fresh->set_service_response(service_response_for(hub_port()))).has_value());
    const auto result = run(AutonomyRenderLogic(fresh).shared_u_face_only_init_render_logic());
    ASSERT_FALSE(result.has_value());
    for (const auto& part : one.error_parts) EXPECT_THAT(result.error().to_string(), HasSubstr(part));
    EXPECT_EQ(commands(), one.sent);
    // What was done before the failure stays done.
    EXPECT_EQ(run(fresh->get_face_u_engine_pointer()).has_value(), one.stored);
  }
}

// The caller names only the stream. The kind of the stream decides which live engine goes into the
// request, so Zizud streams must carry 77 and Tencent streams 88.
TEST_F(PageWorkflows, TheUFaceEffectRunsOnTheStreamsOwnLiveEngine) {
  ASSERT_TRUE(run(page->set_face_u_engine_pointer(3131)).has_value());
  const AutonomyRenderLogic logic(page);
  struct Case {
    ProtoSharedMemoryIdent stream;
    // Sent as a flag: 0 is off and every other value is on, which the case with 7 tests beside the
    // usual 1.
    std::uint8_t white;
    bool zizud;
  };
  const std::vector<Case> cases{
      {extra::into_proto_memory_ident(Kind::ZizudCameraOne), 1, true},
      {extra::into_proto_memory_ident(Kind::ZizudScreenOne), 0, true},
      {extra::into_proto_memory_ident(Kind::TencentCamera, 2), 7, false},
      {extra::into_proto_memory_ident(Kind::TencentScreen, 0), 0, false},
  };
  for (const auto& one : cases) {
    reset_script();
    ASSERT_TRUE(run(logic.shared_u_face_render_logic(one.stream, one.white)).has_value());
    ASSERT_THAT(commands(), ElementsAre(17));
    const auto enable = request_at<ToFaceNative17EnableFaceAbilityRequest>(0);
    EXPECT_EQ(enable.face_manager_pointer(), 3131u);
    const auto& info = enable.enabled_engine_pointer_info();
    if (one.zizud) {
      EXPECT_EQ(info.engine_pointer_zizud(), 77u);
    } else {
      EXPECT_EQ(info.engine_pointer_tencent(), 88u);
    }
    EXPECT_EQ(info.enabled_ident().SerializeAsString(), one.stream.SerializeAsString());
    EXPECT_EQ(info.white_pixel_bound(), one.white != 0);
  }

  reset_script();
  queue_answers({Answer::Failed});
  const auto failed = run(logic.shared_u_face_render_logic(extra::into_proto_memory_ident(Kind::ZizudCameraOne), 0));
  ASSERT_FALSE(failed.has_value());
  EXPECT_THAT(failed.error().to_string(), AllOf(HasSubstr("ToFaceNative17EnableFaceAbilityResponseFailed"), HasSubstr("plugin says no")));
  EXPECT_THAT(commands(), ElementsAre(17));
}

// Takes away one requirement at a time and expects the empty-value error with its position. The
// valid picture sources 0 and 1 are used for this, so that the error comes from the state and not
// from the arguments.
TEST_F(PageWorkflows, TheUFaceEntryPointsSendNothingWithoutWhatTheyNeed) {
  const auto camera = extra::into_proto_memory_ident(Kind::ZizudCameraOne);
  // No face manager stored.
  const AutonomyRenderLogic logic(page);
  std::vector<generic::CrateVoid> results{
      run(logic.shared_u_face_render_logic(camera, 0)),
      run(logic.change_random_url_u({}, {}, 0)),
  };
  // A manager, but a stream without a kind or without its live engine.
  const auto bare = std::make_shared<RenderParameterWasm>();
  ASSERT_TRUE(run(bare->set_service_response(service_response_for(hub_port()))).has_value());
  ASSERT_TRUE(run(bare->set_face_u_engine_pointer(3131)).has_value());
  // An identifier with nothing set belongs to neither Zizud nor Tencent, so no engine can be
  // chosen for it. The two calls after it name a proper kind whose engine pointer was not stored.
  results.push_back(run(AutonomyRenderLogic(bare).shared_u_face_render_logic(ProtoSharedMemoryIdent{}, 0)));
  results.push_back(run(AutonomyRenderLogic(bare).shared_u_face_render_logic(camera, 0)));
  results.push_back(run(AutonomyRenderLogic(bare).shared_u_face_render_logic(extra::into_proto_memory_ident(Kind::TencentCamera, 0), 0)));
  // No service response stored.
  const auto no_report = std::make_shared<RenderParameterWasm>();
  ASSERT_TRUE(run(no_report->set_face_u_engine_pointer(3131)).has_value());
  ASSERT_TRUE(run(no_report->set_zizud_engine_pointer(77)).has_value());
  results.push_back(run(AutonomyRenderLogic(no_report).shared_u_face_only_init_render_logic()));
  results.push_back(run(AutonomyRenderLogic(no_report).shared_u_face_render_logic(camera, 0)));
  results.push_back(run(AutonomyRenderLogic(no_report).change_random_url_u({}, {}, 1)));
  for (const auto& result : results) {
    ASSERT_FALSE(result.has_value());
    EXPECT_THAT(result.error().to_string(), AllOf(HasSubstr(" is empty"), HasSubstr(" at position: ")));
  }
  // Bad arguments are refused before the state is read (still no face manager here).
  const auto unnamed = run(logic.change_random_url_u({"", "tex_bg_seg"}, {}, 0));
  ASSERT_FALSE(unnamed.has_value());
  EXPECT_THAT(unnamed.error().to_string(), HasSubstr("binding point not named: "));
  const auto source = run(logic.change_random_url_u({}, {}, 2));
  ASSERT_FALSE(source.has_value());
  EXPECT_THAT(source.error().to_string(), HasSubstr("picture source not supported: 2"));
  EXPECT_TRUE(recorded_requests().empty());
}

// The two calls cover both picture sources. With 0 the request holds a plain image address, and
// with 1 it holds the remote image data, which adds a retry count of 4.
TEST_F(PageWorkflows, ARandomPlaceholderIsBoundAtTheBindingPoint) {
  ASSERT_TRUE(run(page->set_face_u_engine_pointer(3131)).has_value());
  const AutonomyRenderLogic logic(page);
  // Empty braces take the defaults: the background bundle and its binding point, the alignment
  // value 1.0, and the sizes 6144 and 4096 checked below.
  ASSERT_TRUE(run(logic.change_random_url_u({}, {}, 0)).has_value());
  ASSERT_THAT(commands(), ElementsAre(16));
  const auto defaults = request_at<ToFaceNative16ChangeBundleItemRequest>(0);
  EXPECT_EQ(defaults.face_manager_pointer(), 3131u);
  EXPECT_EQ(defaults.bundle_name(), "bg_segment.bundle");
  EXPECT_EQ(defaults.binding_point_name(), "tex_bg_seg");
  EXPECT_EQ(defaults.create_info_field().binding_align_type(), "bg_align_type");
  EXPECT_EQ(defaults.create_info_field().binding_align_type_value(), 1.0);
  const auto& by_address = defaults.create_info_field().image_request_data_u();
  ASSERT_TRUE(by_address.has_img_url());
  EXPECT_TRUE(std::regex_match(by_address.img_url(), kPlaceholder)) << by_address.img_url();
  EXPECT_EQ(by_address.image_data_size_option().max_image_width_or_height(), 6144u);
  EXPECT_EQ(by_address.image_data_size_option().resize_width_or_height(), 4096u);

  reset_script();
  // Every value differs from its default, and the two sizes differ from each other: 1024 is the
  // largest width or height and 512 the size to resize to. A swapped or ignored field would
  // therefore show.
  const face_u_logic::UFacePictureFit fit{"fit_align", 0.5, 1024, 512};
  ASSERT_TRUE(run(logic.change_random_url_u({"sticker.bundle", "tex_sticker"}, fit, 1)).has_value());
  ASSERT_THAT(commands(), ElementsAre(16));
  const auto chosen = request_at<ToFaceNative16ChangeBundleItemRequest>(0);
  EXPECT_EQ(chosen.bundle_name(), "sticker.bundle");
  EXPECT_EQ(chosen.binding_point_name(), "tex_sticker");
  EXPECT_EQ(chosen.create_info_field().binding_align_type(), "fit_align");
  EXPECT_EQ(chosen.create_info_field().binding_align_type_value(), 0.5);
  const auto& remote = chosen.create_info_field().image_request_data_u();
  ASSERT_TRUE(remote.has_image_remote_field_data());
  EXPECT_TRUE(std::regex_match(remote.image_remote_field_data().image_url(), kPlaceholder));
  EXPECT_EQ(remote.image_remote_field_data().retry_count(), 4u);
  EXPECT_EQ(remote.image_data_size_option().max_image_width_or_height(), 1024u);
  EXPECT_EQ(remote.image_data_size_option().resize_width_or_height(), 512u);

  // The plugin's refusal, with its image error code, reaches the caller.
  reset_script();
  queue_answers({Answer::Failed});
  const auto failed = run(logic.change_random_url_u({}, {}, 0));
  ASSERT_FALSE(failed.has_value());
  EXPECT_THAT(failed.error().to_string(),
              AllOf(HasSubstr("ToFaceNative16ChangeBundleItemResponseFailed"), HasSubstr("plugin says no"), HasSubstr("image_error_code")));
  reset_script();
  // An answer without a member is reported as an empty value, and the source file named in the
  // error points to request 16.
  queue_answers({Answer::NoMember});
  const auto empty = run(logic.change_random_url_u({}, {}, 0));
  ASSERT_FALSE(empty.has_value());
  EXPECT_THAT(empty.error().to_string(), AllOf(HasSubstr(" is empty"), HasSubstr("to_face_native_16_trait_to_face_u_native_request.cpp")));
}

}  // namespace
