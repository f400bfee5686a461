// The face-effect plugin inside the real service, under Xvfb: the render page drives face
// commands 11 to 15 over the hub, a fake live plugin sends frames through the host's frame path
// and the frames are read back from the stream's shared memory as a painter reads them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <map>
#include <optional>
#include <thread>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "fake_plugin_kit.hpp"
#include "nimbo_shared_frog/nimbo_frog_both/service_launcher_parameter/service_launcher_parameter_extra.hpp"
#include "proto_google_nimbo/command/command_data_to_target.pb.h"
#include "support/child_process.hpp"
#include "support/page_client.hpp"
#include "support/service_run.hpp"
#include "support/shm_reader.hpp"
#include "support/temp_directory.hpp"

namespace {

using namespace std::chrono_literals;
using nimbo_shared_frog::nimbo_frog_both::service_launcher_parameter::ServiceParameterRequest;
using nimbo_shared_frog::nimbo_frog_both::service_launcher_parameter::ServiceParameterResponseExtra;
using service_test::ChildOptions;
using service_test::ChildProcess;
using service_test::CommandDataToTarget;
using service_test::PageClient;
using service_test::ProtoClientInfo;
using ::testing::HasSubstr;
using ::testing::Not;
using Ident = business::shared_memory_proto::shared_memory_ident::ProtoSharedMemoryIdent;
using ReaderInfo = business::shared_memory_proto::shared_memory_ident::RenderReaderNecessaryInfo;
using FaceRequest = command::to_face_byte_native::command_to_face_byte_native::CommandToFaceByteNativeRequest;
using FaceResponse = command::to_face_byte_native::command_to_face_byte_native::CommandToFaceByteNativeResponse;

// Used for the wait until a started service reports its hub port; every later wait uses
// answer_limit.
constexpr auto start_limit = 30s;
constexpr auto answer_limit = 15s;
// The size the fake's frames are expected to have. The pixel checks compute offsets from it, with
// 4 bytes a pixel and no padding: 256 bytes a row, 12288 a frame.
constexpr std::size_t frame_width = 64;
constexpr std::size_t frame_height = 48;

// The service with the fake plugins, the face-effect plugin, the stand-in engine and its
// resource folder, alone in a folder of its own.
std::string service_program() {
  std::vector<std::string> files = {"service", "libnimbo-proto.so", "libeffect.so",
                                    "libplugin-face-fx-" NIMBO_TARGET_TRIPLE NIMBO_PLUGIN_SUFFIX};
  for (const auto* plugin : {"plugin-zizud-live", "plugin-tencent-live", "plugin-export-face", "plugin-event-loop"}) {
    // The triple and the suffix are string literals joined when compiling, so the plugin name is
    // all that is filled in at run time.
    files.push_back(fmt::format("lib{}-" NIMBO_TARGET_TRIPLE NIMBO_PLUGIN_SUFFIX, plugin));
  }
  const std::string directory = service_test::isolated_directory("face-fx", files);
  const auto resource = std::filesystem::path(directory) / "b-face-resource";
  // The folder can already be there from an earlier test, and creating a link that exists would
  // throw.
  if (!std::filesystem::exists(resource)) {
    std::filesystem::create_directory_symlink(std::filesystem::path(service_test::bin_directory()) / "b-face-resource", resource);
  }
  return directory + "/service";
}

using service_test::hex_of;
using service_test::log_text_below;

// One running service with its own temporary folder. The constructor starts it; the accessors read
// its trace, journal and log from disk anew at each call, so a test can poll them while the
// service runs.
class FaceFxService {
 public:
  explicit FaceFxService(const std::map<std::string, std::optional<std::string>>& extra_env = {},
                         std::optional<ServiceParameterRequest::FeatureFlagMessage::FeatureEnum> feature = std::nullopt) {
    ServiceParameterRequest parameter;
    // Without a feature the field is left out altogether, so the service starts with no feature
    // named.
    if (feature) parameter.mutable_feature_flag_data()->add_feature_vec_enum(*feature);
    parameter.mutable_directory_config()->set_service_rooting_directory_path(root());
    parameter.mutable_log_level_zizud_info()->set_log_level_field(ServiceParameterRequest::LogLevelMessage::Debug);
    // Records go to the log file only: frames log at Debug, more than a pipe holds between reads.
    parameter.set_console_log_output(false);
    // The pixel checks below read bytes as red, green, blue, alpha, which holds just for this
    // format.
    parameter.set_video_buffer_format(ServiceParameterRequest::R_G_B_A);
    // The parameter message travels as hex text in the single command-line argument. The partial
    // form serializes even when required fields are unset.
    ChildOptions options{{hex_of(parameter.SerializePartialAsString())},
                         {{"CRISP_DATA_ROOT", m_directory.path() + "/env-root"},
                          {"HOME", m_directory.path() + "/home"},
                          {"FAKE_PLUGIN_TRACE", trace_path()},
                          {"FAKE_BEF_JOURNAL", m_directory.path() + "/journal.txt"},
                          {"FAKE_ZIZUD_LIVE_EMIT_ON", "11"},
                          {"CRISP_FAKE_CAMERA_STATUS", "Authorized"}}};
    // Applied after the defaults, so a test can replace one of them by giving the same name.
    for (const auto& [name, value] : extra_env) options.env[name] = value;
    m_child = std::make_unique<ChildProcess>(service_program(), options);
  }

  [[nodiscard]] std::string root() const { return m_directory.path() + "/root"; }
  [[nodiscard]] std::string trace_path() const { return m_directory.path() + "/trace.txt"; }
  [[nodiscard]] std::string trace() const { return nimbo_test::read_text_file(trace_path()); }
  [[nodiscard]] std::string journal() const { return nimbo_test::read_text_file(journal_path()); }
  [[nodiscard]] std::string journal_path() const { return m_directory.path() + "/journal.txt"; }
  [[nodiscard]] std::string log() const { return log_text_below(root()); }
  // Whether a debug picture whose name holds `name` was saved below the service's folders.
  [[nodiscard]] bool has_debug_picture(const std::string& name) const {
    // With the error code, a folder that cannot be opened gives an empty range instead of an
    // exception.
    std::error_code error;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(m_directory.path(), error)) {
      const auto& path = entry.path();
      // The folder directly above the file has to match and the name is compared as a part:
      // ".../debug-img-cache/a-shown-1.png" counts for "shown".
      if (path.parent_path().filename() == "debug-img-cache" && path.extension() == ".png" &&
          path.filename().string().find(name) != std::string::npos) {
        return true;
      }
    }
    return false;
  }
  ChildProcess& child() { return *m_child; }

  // Connects the render page once the service reports its hub port.
  std::unique_ptr<PageClient> page() {
    // Null when no report comes within the limit, so tests assert on the result before they use
    // it. The report still arrives on the console although log records are kept off it.
    const auto report = service_test::console_report(*m_child, start_limit);
    if (!report) return nullptr;
    return PageClient::connect(static_cast<std::uint16_t>(report->current_web_socket_listening_port()),
                               ProtoClientInfo::VideoRenderWebpage, answer_limit);
  }

  bool wait_for_trace(std::string_view text, std::chrono::milliseconds limit) {
    return service_test::wait_for_file_text(*m_child, trace_path(), text, limit);
  }
  bool wait_for_journal(std::string_view text, std::chrono::milliseconds limit) {
    return service_test::wait_for_file_text(*m_child, journal_path(), text, limit);
  }
  bool wait_for_log(std::string_view text, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // The text is looked for before the clock is, so even a zero limit gives one check. Each round
    // reads the whole log again, hence the pause.
    while (log().find(text) == std::string::npos) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(50ms);
    }
    return true;
  }
  bool wait_for_debug_picture(const std::string& name, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // Same pattern as wait_for_log: look first, then give up at the deadline.
    while (!has_debug_picture(name)) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(50ms);
    }
    return true;
  }

 private:
  // Has to stay before m_child: the constructor needs the paths before it starts the service, and
  // the child is destroyed before the folder it writes to.
  nimbo_test::TempDirectory m_directory;
  std::unique_ptr<ChildProcess> m_child;
};

// One face command through the hub: the plugin's answer envelope.
FaceResponse face_command(PageClient& page, const std::function<void(FaceRequest&)>& fill) {
  CommandDataToTarget command;
  fill(*command.mutable_to_face_byte_native_request_data());
  // Runs after fill, so that it also sees the nested messages which fill has just created.
  fake_plugin_kit::fill_required(command);
  const auto answer = page.request_collector(command, answer_limit);
  EXPECT_TRUE(answer);
  // Without an answer the failure is recorded above and an empty response is returned. It has no
  // success part, so the caller's own checks fail too instead of reading through nothing.
  return answer ? answer->to_face_byte_native_response_data() : FaceResponse();
}

// Allocation, enabling and removal all build the ident here, so that they mean the same stream.
// The trace lines are compared with its serialized bytes in hex.
Ident camera_ident(Ident::ZizudDeviceSharedProtoEnum device = Ident::ZizudCameraOne) {
  Ident ident;
  ident.mutable_zizud_data_memory_info()->set_zizud_device_field(device);
  return ident;
}

// Allocates a camera stream through the Zizud plugin: the painter's reader information.
std::optional<ReaderInfo> allocate_camera_stream(PageClient& page, const Ident& ident = camera_ident()) {
  CommandDataToTarget command;
  auto& request = *command.mutable_to_zizud_request_data()->mutable_a_alloc_shared_memory_27_request();
  // The same engine number as in the enable and removal commands; all of them have to name the
  // engine this stream was allocated on.
  request.set_engine_ptr(1);
  *request.mutable_shared_memory_field() = ident;
  const auto answer = page.request_collector(command, answer_limit);
  if (!answer) return std::nullopt;
  // Reading a protobuf part that is not set gives its default, so a failed answer passes through
  // this chain unharmed and is caught by the check after it.
  const auto& result = answer->to_zizud_response_data().a_alloc_shared_memory_27_response().success_zizud_27_response()
                           .reader_insert_result();
  if (!result.has_new_reader_necessary_info()) return std::nullopt;
  return result.new_reader_necessary_info();
}

// Starts the fake Zizud plugin's burst of frames and answers its two engine events.
void send_burst(PageClient& page, FaceFxService& service) {
  CommandDataToTarget command;
  // This is command 11, the number given in FAKE_ZIZUD_LIVE_EMIT_ON, so it is what sets off the
  // frames; the text itself is of no concern here.
  command.mutable_to_zizud_request_data()->mutable_a_debug_message_11_request()->set_debug_message("go");
  ASSERT_TRUE(page.request_collector(command, answer_limit));
  // The two events come to the page as requests of the service, and each is answered using the
  // packet it came in.
  for (int event = 0; event < 2; ++event) {
    auto packet = page.receive(answer_limit);
    ASSERT_TRUE(packet);
    CommandDataToTarget answer;
    answer.mutable_to_render_response_data()->mutable_r_display_message_10_response()->mutable_success_render_10_response()
        ->set_append_display_message("seen");
    ASSERT_TRUE(page.answer(*packet, answer));
  }
  // Only after this line has appeared have the frames been sent, so a caller may then read the
  // trace and the newest frame. The assertions in this helper leave just the helper, not the test
  // that called it.
  ASSERT_TRUE(service.wait_for_trace("emit finished", answer_limit)) << service.trace();
}

// The fake's frame `frame` at (x, y): bytes x, y, frame, 255.
std::array<std::uint8_t, 4> source_texel(std::size_t x, std::size_t y, std::uint8_t frame) {
  // At 64 by 48 the coordinates fit in a byte without wrapping, so every pixel of a frame is
  // different: (5, 47) of frame 2 is 5, 47, 2, 255.
  return {static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(y), frame, 255};
}

// The level of the log record holding `text`: the "rank" of the header before it.
std::string rank_of(const std::string& log, std::string_view text) {
  // Takes the first record that holds the text; a repeated line further down is not looked at.
  const auto at = log.find(text);
  if (at == std::string::npos) return "not logged";
  // Searches backwards from the text, which finds the nearest header above it and not one of an
  // earlier record.
  const auto rank = log.rfind("\"rank\": \"", at);
  if (rank == std::string::npos) return "no rank";
  // Steps over the key and the opening quote, then reads to the closing one: "rank": "WARN" gives
  // WARN.
  const auto begin = rank + std::string_view("\"rank\": \"").size();
  return log.substr(begin, log.find('"', begin) - begin);
}

// The order follows the feature's own: make and initialise a manager, allocate the stream, enable
// the manager on it, set the filter, and only then send frames, so that the newest frame has
// passed through all of it.
TEST(FaceFxEndToEndTest, FaceCommandsChangeTheFramesOfTheEnabledStreamOnly) {
  FaceFxService service(std::map<std::string, std::optional<std::string>>{{"FAKE_BEF_LOG_AT", "0,1,2"}});
  auto page = service.page();
  ASSERT_TRUE(page) << service.child().output();

  const auto created = face_command(*page, [](FaceRequest& r) { r.mutable_a_create_pointer_11_request()->set_enable_b_face_log(true); });
  ASSERT_TRUE(created.a_create_pointer_11_response().has_success_face_byte_native_11_response()) << created.DebugString();
  // The handle that every later command has to carry to reach this manager.
  const std::uint64_t pointer = created.a_create_pointer_11_response().success_face_byte_native_11_response().face_byte_pointer();
  EXPECT_NE(pointer, 0U);

  const auto initialised = face_command(*page, [&](FaceRequest& r) { r.mutable_a_initialization_12_request()->set_face_byte_pointer(pointer); });
  EXPECT_TRUE(initialised.a_initialization_12_response().has_success_face_byte_native_12_response()) << initialised.DebugString();

  // A handle that was never given out has to come back as a failure naming the number: for pointer
  // 7 the message ends in 1007.
  const auto unknown = face_command(*page, [&](FaceRequest& r) { r.mutable_a_initialization_12_request()->set_face_byte_pointer(pointer + 1000); });
  EXPECT_EQ(unknown.a_initialization_12_response().failed_face_byte_native_12_response().debug_message(),
            fmt::format("face_byte_pointer not found: {}", pointer + 1000));

  const auto reader = allocate_camera_stream(*page);
  ASSERT_TRUE(reader);

  // Ties the manager to one stream of one engine. The burst also feeds a screen stream, which is
  // not named here and must therefore stay as it was.
  const auto enabled = face_command(*page, [&](FaceRequest& r) {
    auto& request = *r.mutable_a_enable_face_fx_14_request();
    request.set_face_byte_pointer(pointer);
    request.mutable_enabled_engine_pointer_info()->set_engine_pointer_zizud(1);
    *request.mutable_enabled_engine_pointer_info()->mutable_enabled_ident() = camera_ident();
  });
  ASSERT_TRUE(enabled.a_enable_face_fx_14_response().has_success_face_byte_native_14_response()) << enabled.DebugString();
  // Protobuf messages have no equality operator, so their printed forms are compared.
  EXPECT_EQ(enabled.a_enable_face_fx_14_response().success_face_byte_native_14_response().enabled_ident().DebugString(),
            camera_ident().DebugString());

  const auto filter = face_command(*page, [&](FaceRequest& r) {
    auto& request = *r.mutable_a_change_color_filter_15_request();
    request.set_face_byte_pointer(pointer);
    request.mutable_add_remove_filter_field_20_data()->mutable_filter_color_00_field_data();
  });
  EXPECT_TRUE(filter.a_change_color_filter_15_response().has_success_face_byte_native_15_response()) << filter.DebugString();
  // A second command for the strength: adding the filter and setting its value are separate
  // requests.
  const auto intensity = face_command(*page, [&](FaceRequest& r) {
    auto& request = *r.mutable_a_change_color_filter_15_request();
    request.set_face_byte_pointer(pointer);
    request.mutable_value_filter_field_21_data()->set_filter_value(1.0F);
  });
  EXPECT_TRUE(intensity.a_change_color_filter_15_response().has_success_face_byte_native_15_response());
  // A relative path that climbs out of the resource folder has to be refused. It is sent before
  // the burst, so the frame checks also show that the refusal left the earlier filter working.
  const auto escaping = face_command(*page, [&](FaceRequest& r) {
    auto& request = *r.mutable_a_change_color_filter_15_request();
    request.set_face_byte_pointer(pointer);
    request.mutable_add_remove_filter_field_20_data()->set_filter_root_directory_path("../../etc");
    request.mutable_add_remove_filter_field_20_data()->mutable_filter_color_01_field_data();
  });
  EXPECT_EQ(escaping.a_change_color_filter_15_response().failed_face_byte_native_15_response().debug_message(),
            "filter path refused: ../../etc");

  send_burst(*page, service);
  // The camera stream is the enabled one; the fake's own screen stream is not.
  const std::string trace = service.trace();
  EXPECT_THAT(trace, HasSubstr("plugin_c_zizud_live_22_allow_process_video_buffer " + hex_of(camera_ident().SerializeAsString())));
  // The two lines stand directly after each other: frame 2 was changed for the camera stream and
  // merely copied for the screen stream.
  EXPECT_THAT(trace, HasSubstr("frame 2 0 0 changed\nframe 2 0 0 copied\n"));

  const auto frame = service_test::read_newest_frame(*reader);
  ASSERT_TRUE(frame);
  // The offsets below use the constants, so another size must end the test before a pixel is read.
  ASSERT_EQ(frame->width, frame_width);
  ASSERT_EQ(frame->height, frame_height);
  // The first pixel, one in the last row and one in the last column, so swapped axes, flipped rows
  // or a wrong row length would show.
  for (const auto& [x, y] : {std::pair<std::size_t, std::size_t>{0, 0}, {5, 47}, {63, 20}}) {
    const auto texel = source_texel(x, y, 2);
    const std::uint8_t* read = &frame->pixels[(y * frame_width + x) * 4];
    for (std::size_t c = 0; c < 3; ++c) EXPECT_EQ(read[c], 255 - texel[c]) << x << "," << y << " byte " << c;
    EXPECT_EQ(read[3], 255);
  }

  const std::string journal = service.journal();
  EXPECT_THAT(journal, HasSubstr("\"fn\":\"bef_effect_ai_set_width_height\",\"tid\""));
  EXPECT_THAT(journal, HasSubstr("FilterResource.bundle/Filter/Filter_01_38\"}"));
  const std::string log = service.log();
  EXPECT_THAT(log, Not(HasSubstr("b face can not use")));
  EXPECT_THAT(log, HasSubstr("plugin_b_face_level: 2, message:\nfake engine ready"));
  // The engine's levels: 0 is an error, 1 a warning, any other a debug line.
  for (const auto& [level, rank] : std::vector<std::pair<int, std::string>>{{0, "ERROR"}, {1, "WARN"}, {2, "DEBUG"}}) {
    // The text is built in the same form as the logged record, so the level in it and the rank of
    // its header belong to one record.
    EXPECT_EQ(rank_of(log, fmt::format("plugin_b_face_level: {}, message:\nfake engine line at level {}", level, level)), rank)
        << level;
  }
  EXPECT_THAT(log, HasSubstr("plugin_face_b: FaceFxManager current init"));
  EXPECT_EQ(service.child().stop(), 0) << service.child().output();
}

using ChangeNode = command::to_face_byte_native::to_face_byte_native_13_change_node::ToFaceByteNative13ChangeNodeRequest;

// A raw picture of one colour, RGBA.
ChangeNode::NodeConfigMessage::BackGroundConfig solid_picture(std::uint32_t width, std::uint32_t height, std::size_t bytes) {
  // The byte count is a parameter of its own and is not worked out from the size, so that a test
  // can ask for a picture whose buffer does not fit its width and height.
  ChangeNode::NodeConfigMessage::BackGroundConfig config;
  auto& raw = *config.mutable_image_request_data_b()->mutable_img_raw_field_data();
  raw.set_width(width);
  raw.set_height(height);
  std::string pixels;
  // Repeats the four bytes of one pixel: byte 0 is 10, byte 3 is 255, byte 4 is 10 again.
  for (std::size_t i = 0; i < bytes; ++i) pixels.push_back(static_cast<char>(std::array<int, 4>{10, 20, 30, 255}[i % 4]));
  raw.set_img_buffer_rgba(pixels);
  return config;
}

// Waits for a frame of the channel that `accepted` takes; the last frame read otherwise.
std::optional<service_test::ReadFrame> frame_when(const ReaderInfo& reader,
                                                  const std::function<bool(const service_test::ReadFrame&)>& accepted) {
  // On a timeout this may hold a frame that was not accepted or has another width, or nothing at
  // all, so callers check the result again.
  std::optional<service_test::ReadFrame> frame;
  const auto deadline = std::chrono::steady_clock::now() + answer_limit;
  while (std::chrono::steady_clock::now() < deadline) {
    frame = service_test::read_newest_frame(reader);
    // The width is compared before accepted is called, because the predicates compute offsets from
    // frame_width.
    if (frame && frame->width == frame_width && accepted(*frame)) return frame;
    std::this_thread::sleep_for(20ms);
  }
  return frame;
}

// Looks at the four corners of the left half, x 0 and 31 with y 0 and 47, and leaves alpha out.
// The UL suffix gives both values of the list one type, which the loop needs.
bool left_half_is(const service_test::ReadFrame& frame, std::array<std::uint8_t, 3> colour) {
  for (const std::size_t y : {0UL, frame_height - 1}) {
    for (const std::size_t x : {0UL, frame_width / 2 - 1}) {
      const std::uint8_t* p = &frame.pixels[(y * frame_width + x) * 4];
      if (p[0] != colour[0] || p[1] != colour[1] || p[2] != colour[2]) return false;
    }
  }
  return true;
}

// A green camera stream at 30 frames a second, and an engine that keeps the background's pointer.
const std::map<std::string, std::optional<std::string>> streamed_green_env{
    {"FAKE_ZIZUD_LIVE_STREAM_FPS", "30"}, {"FAKE_ZIZUD_LIVE_STREAM_CONTENT", "green"}, {"FAKE_BEF_KEEP_POINTER", "1"}};

// A new face manager, initialised; 0 when it could not be made.
std::uint64_t initialised_manager(PageClient& page) {
  // A failed answer has no success part and its pointer reads as 0, which is why 0 can mean that
  // there is no manager. The failure is recorded here, and callers assert on the value to stop.
  const auto created = face_command(page, [](FaceRequest& r) { r.mutable_a_create_pointer_11_request(); });
  const std::uint64_t pointer = created.a_create_pointer_11_response().success_face_byte_native_11_response().face_byte_pointer();
  EXPECT_NE(pointer, 0U) << created.DebugString();
  if (pointer != 0) face_command(page, [&](FaceRequest& r) { r.mutable_a_initialization_12_request()->set_face_byte_pointer(pointer); });
  return pointer;
}

// Two camera streams run on the same engine with the same green picture, and the manager is
// enabled on the first alone. Comparing them shows both that the background is replaced and that
// the effect does not spread.
TEST(FaceFxEndToEndTest, StreamedGreenTakesTheBackgroundInTheEnabledStreamOnly) {
  FaceFxService service(streamed_green_env, ServiceParameterRequest::FeatureFlagMessage::LiveServiceSaveBFaceRenderCacheImage);
  auto page = service.page();
  ASSERT_TRUE(page) << service.child().output();
  const std::uint64_t pointer = initialised_manager(*page);
  ASSERT_NE(pointer, 0U);

  // Puts the handle in before fill runs, so each caller writes only the node change itself.
  const auto node_command = [&](const std::function<void(ChangeNode&)>& fill) {
    return face_command(*page, [&](FaceRequest& r) {
      auto& request = *r.mutable_a_change_node_13_request();
      request.set_face_byte_pointer(pointer);
      fill(request);
    }).a_change_node_13_response();
  };
  const auto matting = face_command(*page, [&](FaceRequest& r) {
      auto& request = *r.mutable_a_change_node_13_request();
      request.set_face_byte_pointer(pointer);
      // Adds the background node; the picture for it comes later in a change command.
      request.mutable_add_node_data_config()->add_node_add_vec()->mutable_back_ground_data_add_remove(); });
  EXPECT_TRUE(matting.a_change_node_13_response().has_success_face_byte_native_13_response()) << matting.DebugString();
  const auto mismatched = node_command([](ChangeNode& r) {
    *r.mutable_change_node_data_config()->add_node_change_vec()->mutable_back_ground_data_config() = solid_picture(8, 8, 8 * 8 * 4 - 4);
  });
  // The picture claims 8 by 8, which needs 256 bytes, but brings 252. It has to be turned down
  // with its own error code, without stopping the correct one sent next.
  EXPECT_EQ(mismatched.failed_face_byte_native_13_response().image_error_code(), -15) << mismatched.DebugString();
  const auto saved = node_command([](ChangeNode& r) {
    *r.mutable_change_node_data_config()->add_node_change_vec()->mutable_back_ground_data_config() = solid_picture(16, 12, 16 * 12 * 4);
  });
  EXPECT_TRUE(saved.has_success_face_byte_native_13_response()) << saved.DebugString();

  const auto enabled_reader = allocate_camera_stream(*page);
  // Same engine, another camera: the control stream that must stay green.
  const auto other_reader = allocate_camera_stream(*page, camera_ident(Ident::ZizudCameraTwo));
  ASSERT_TRUE(enabled_reader) << service.trace();
  ASSERT_TRUE(other_reader) << service.trace();
  const auto enabled = face_command(*page, [&](FaceRequest& r) {
    auto& request = *r.mutable_a_enable_face_fx_14_request();
    request.set_face_byte_pointer(pointer);
    request.mutable_enabled_engine_pointer_info()->set_engine_pointer_zizud(1);
    *request.mutable_enabled_engine_pointer_info()->mutable_enabled_ident() = camera_ident();
  });
  ASSERT_TRUE(enabled.a_enable_face_fx_14_response().has_success_face_byte_native_14_response()) << enabled.DebugString();

  // Frames keep coming at 30 a second and some may still be from before the change, so the test
  // waits for the first replaced one instead of judging whichever is newest.
  const auto replaced = frame_when(*enabled_reader, [](const auto& frame) { return left_half_is(frame, {10, 20, 30}); });
  ASSERT_TRUE(replaced);
  EXPECT_TRUE(left_half_is(*replaced, {10, 20, 30})) << service.journal();
  // A pixel in the right half, at (40, 5), which the background must not reach. It still holds its
  // own coordinates, 40 and 5, as its first two bytes.
  const std::uint8_t* right = &replaced->pixels[(5 * frame_width + 40) * 4];
  EXPECT_EQ(right[0], 40);
  EXPECT_EQ(right[1], 5);
  // Any frame of the right width will do here, since this stream should be green at all times.
  const auto untouched = frame_when(*other_reader, [](const auto&) { return true; });
  ASSERT_TRUE(untouched);
  EXPECT_TRUE(left_half_is(*untouched, {0, 255, 0}));
  // With the debug feature the picture handed to the engine is saved as a PNG under its key.
  const auto deadline = std::chrono::steady_clock::now() + answer_limit;
  // solid_picture sets no key, so the saved picture is looked for under this name and not one
  // chosen by the test.
  while (!service.has_debug_picture("BCCustomBackground") && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_TRUE(service.has_debug_picture("BCCustomBackground"));

  // The removal command ends the stream's frames.
  CommandDataToTarget removal;
  // Must name the same engine and ident as the allocation. The trace line below then shows that
  // the fake really ended this stream, beyond the command having been answered.
  auto& remove = *removal.mutable_to_zizud_request_data()->mutable_a_remove_shared_memory_25_request();
  remove.set_engine_ptr(1);
  *remove.mutable_removing_shared_memory_ident() = camera_ident();
  ASSERT_TRUE(page->request_collector(removal, answer_limit));
  EXPECT_TRUE(service.wait_for_trace("stream stopped " + hex_of(camera_ident().SerializeAsString()), answer_limit)) << service.trace();
  EXPECT_EQ(service.child().stop(), 0) << service.child().output();
}

// Shows that something does not happen, which needs proof that there was a chance for it: the
// engine is first seen asking for the key without a picture, and then a second key is followed all
// the way to its file.
TEST(FaceFxEndToEndTest, ABackgroundKeyWithoutAPictureSavesNoDebugPicture) {
  FaceFxService service(streamed_green_env, ServiceParameterRequest::FeatureFlagMessage::LiveServiceSaveBFaceRenderCacheImage);
  auto page = service.page();
  ASSERT_TRUE(page) << service.child().output();
  const std::uint64_t pointer = initialised_manager(*page);
  ASSERT_NE(pointer, 0U);
  const auto background = [&](const std::string& key, bool with_picture) {
    return face_command(*page, [&](FaceRequest& r) {
             auto& request = *r.mutable_a_change_node_13_request();
             request.set_face_byte_pointer(pointer);
             auto& config = *request.mutable_change_node_data_config()->add_node_change_vec()->mutable_back_ground_data_config();
             if (with_picture) config = solid_picture(16, 12, 16 * 12 * 4);
             // Set after the picture, because the assignment above replaces the whole config and
             // would wipe out a key set earlier.
             config.set_image_buffer_key(key);
           })
        .a_change_node_13_response();
  };
  // A key without a picture is accepted as a command; that there is no image shows up only when
  // the engine asks for it.
  ASSERT_TRUE(background("absent", false).has_success_face_byte_native_13_response());

  const auto reader = allocate_camera_stream(*page);
  ASSERT_TRUE(reader) << service.trace();
  const auto enabled = face_command(*page, [&](FaceRequest& r) {
    auto& request = *r.mutable_a_enable_face_fx_14_request();
    request.set_face_byte_pointer(pointer);
    request.mutable_enabled_engine_pointer_info()->set_engine_pointer_zizud(1);
    *request.mutable_enabled_engine_pointer_info()->mutable_enabled_ident() = camera_ident();
  });
  ASSERT_TRUE(enabled.a_enable_face_fx_14_response().has_success_face_byte_native_14_response()) << enabled.DebugString();
  ASSERT_TRUE(service.wait_for_journal("\"args\":{\"key\":\"absent\",\"image\":null}", answer_limit)) << service.journal();

  // A picture saved afterwards is handed and saved: its lines come after any of the key without one.
  ASSERT_TRUE(background("shown", true).has_success_face_byte_native_13_response());
  // Saving the second picture marks the point up to which the log is complete for this purpose;
  // only then does the missing line for the first key mean anything.
  ASSERT_TRUE(service.wait_for_log("plugin_g_face_fx_20_0_save_cache_png_file save to shown", answer_limit));
  // The log line and the file are waited for separately, as seeing the one does not prove that the
  // other is there yet.
  ASSERT_TRUE(service.wait_for_debug_picture("shown", answer_limit));
  EXPECT_THAT(service.log(), Not(HasSubstr("plugin_g_face_fx_20_0_save_cache_png_file save to absent")));
  EXPECT_FALSE(service.has_debug_picture("absent"));
  EXPECT_EQ(service.child().stop(), 0) << service.child().output();
}

}  // namespace
