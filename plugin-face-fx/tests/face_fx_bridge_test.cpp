// The plugin as the service hosts it, in this process: the host layer registers it through its
// stubs (loaded from this program's folder), this program's main thread runs the command loop
// with the hidden window, and the tests call entries 20_0 and 80 from a second thread. The
// stand-in engine's journal shows which engine calls ran, with which arguments, on which thread.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "../../library-data-frog/tests/support/bounded_wait.hpp"
#include "../../library-data-frog/tests/support/log_capture.hpp"
#include "bef_effect_ai_api.h"
#include "crossed_shared_zoviviroz/crossed_system_run_time/process_stop.hpp"
#include "event-msvc-loop/command_main_loop.hpp"
#include "event-msvc-loop/event_manager_loop.hpp"
#include "face_fx_bridge/face_fx_manager.hpp"
#include "nimbo_shared_frog/nimbo_frog_native/dynamic_lib_loading/plugin_host_stub/plugin_host_stub.hpp"
#include "nimbo_shared_frog/nimbo_frog_native/face_system/command_main_loop.hpp"
#include "plugin-register/register_b_face_plugin.hpp"
#include "nimbo_test/temporary_data_root.hpp"
#include "support/gl_context.hpp"

namespace {

using namespace face_fx_bridge;
using ::testing::HasSubstr;
using nimbo_shared_frog::nimbo_frog_native::face_system::FaceChannelDataRequestBasicCommonRequest;
using nimbo_shared_frog::nimbo_frog_native::face_system::FaceChannelDataRequestCommonRequest;
using nimbo_shared_frog::nimbo_frog_native::face_system::ThreadCommandSender;
using Json = nlohmann::json;

// Kernel thread id of the thread that runs the command loop. It is written before the test thread
// starts and not changed afterwards, so the tests read it without a lock and compare it with the
// `tid` of journal records.
long main_thread_id = 0;

// Parses the whole journal anew on each call. Records pile up across the tests of a process, so a
// test notes the size before the step it examines and looks only at what follows.
Json journal() { return Json::parse(fake_bef_journal_json()); }

// The journal's records after the first `skip`, by function name.
std::vector<Json> calls_of(const std::string& function, std::size_t skip = 0) {
  std::vector<Json> calls;
  const Json all = journal();
  // `skip` counts records of all functions, not of `function` alone, so an earlier
  // `journal().size()` is the right value to pass. A `skip` at or past the end gives an empty
  // list.
  for (std::size_t i = skip; i < all.size(); ++i) {
    if (all[i]["fn"] == function) calls.push_back(all[i]);
  }
  return calls;
}

// Sends one command through entry 20_0 on the calling thread. A refused command also returns 0 and
// carries its reason in the response, so the expectation here holds for both outcomes and callers
// must look at the response.
Response command(const std::function<void(Request&)>& fill) {
  Request request;
  fill(request);
  Response response;
  EXPECT_EQ(plugin_r_face_fx_20_0_process_to_face_fx_request(&request, &response), 0);
  return response;
}

// If creation failed, the success message is unset and reads as its default instance instead of
// stopping the test. Callers therefore check the pointer itself or the initialisation that
// follows.
std::uint64_t created_manager(bool with_log = false) {
  const auto response = command([&](Request& r) { r.mutable_a_create_pointer_11_request()->set_enable_b_face_log(with_log); });
  return response.a_create_pointer_11_response().success_face_byte_native_11_response().face_byte_pointer();
}

// Tells success by which answer is present, so false covers every refusal without its reason.
// Tests that need the reason send the command themselves.
bool initialised(std::uint64_t pointer) {
  const auto response = command([&](Request& r) { r.mutable_a_initialization_12_request()->set_face_byte_pointer(pointer); });
  return response.a_initialization_12_response().has_success_face_byte_native_12_response();
}

// Only the device is filled in, which is enough to tell two streams apart: a frame of camera two
// does not match an enable for camera one.
ProtoSharedMemoryIdent stream(ProtoSharedMemoryIdent::ZizudDeviceSharedProtoEnum device) {
  ProtoSharedMemoryIdent ident;
  ident.mutable_zizud_data_memory_info()->set_zizud_device_field(device);
  return ident;
}

// Enables a stream on the named manager. A null `ident` leaves the stream field absent, which is
// itself a valid command that empties the manager's slot.
EnableResponse enable(std::uint64_t pointer, const ProtoSharedMemoryIdent* ident, bool white_pixel_bound = false) {
  return command([&](Request& r) {
           auto& request = *r.mutable_a_enable_face_fx_14_request();
           request.set_face_byte_pointer(pointer);
           auto& info = *request.mutable_enabled_engine_pointer_info();
           // One of the engine pointer alternatives has to be set. Without it the command is
           // refused before a stream is recorded, as RefusedEnablesRecordNoStream shows.
           info.set_engine_pointer_zizud(7);
           if (ident != nullptr) *info.mutable_enabled_ident() = *ident;
           if (white_pixel_bound) info.set_white_pixel_bound(true);
         })
      .a_enable_face_fx_14_response();
}

// One frame after its trip through entry 80. `source` holds the bytes as the call left them, which
// can differ from what was sent because the plugin may change the input in place.
struct Frame {
  std::vector<std::uint8_t> source;
  std::vector<std::uint8_t> result;
  std::int32_t code = 0;
};

Frame sent_frame(const ProtoSharedMemoryIdent& ident, std::size_t width, std::size_t height, std::uint8_t fill = 0) {
  Frame frame;
  frame.source.resize(width * height * 4);
  // A `fill` of 0 means a pattern, not black. Each byte is its index times 7, cut to 8 bits: index
  // 36 gives 252 and index 37 gives 259, stored as 3. Shifted or swapped bytes therefore show up
  // in a comparison.
  for (std::size_t i = 0; i < frame.source.size(); ++i) frame.source[i] = fill != 0 ? fill : static_cast<std::uint8_t>(i * 7);
  // The result starts as 0x11 throughout, so a test can tell a buffer the call never wrote from
  // one it filled.
  frame.result.assign(frame.source.size(), 0x11);
  frame.code = plugin_r_face_fx_80_process_video_data(&ident, frame.source.data(), frame.result.data(), width, height);
  return frame;
}

// Runs first in a fresh process: nothing was created yet.
TEST(FaceFxBridgeTest, RequestsAndFramesWithoutAManagerAreRefused) {
  const auto camera = stream(ProtoSharedMemoryIdent::ZizudCameraOne);
  // An empty journal means that no manager has been created in this process. When tests are
  // repeated or shuffled, earlier managers exist and the frame would reach the newest of them, so
  // the -1 check is left out.
  if (journal().empty()) {
    const Frame frame = sent_frame(camera, 4, 2);
    EXPECT_EQ(frame.code, -1);
    EXPECT_EQ(frame.result, std::vector<std::uint8_t>(frame.result.size(), 0x11));
  }
  Request empty;
  Response response;
  // Without a response object there is nowhere to put a message, so the failure is the return code
  // itself.
  EXPECT_EQ(plugin_r_face_fx_20_0_process_to_face_fx_request(&empty, nullptr), -128);
  // With a response at hand, a null request returns 0 and reports the error in the creation
  // answer, since there is no command whose own answer could carry it.
  EXPECT_EQ(plugin_r_face_fx_20_0_process_to_face_fx_request(nullptr, &response), 0);
  EXPECT_EQ(response.a_create_pointer_11_response().failed_face_byte_native_11_response().debug_message(),
            "to_b_face_native_request null pointer err");
  // A request in which no command was chosen is told apart from a null one: it gets its own return
  // code.
  EXPECT_EQ(plugin_r_face_fx_20_0_process_to_face_fx_request(&empty, &response), -202);

  const std::size_t before = journal().size();
  // Pointer 0 and a number that names no manager take different paths and give different messages.
  // Each of the four commands that name a manager must give the same pair.
  for (const std::uint64_t pointer : {0ULL, 987654ULL}) {
    const std::string expected = pointer == 0 ? "pointer null" : "face_byte_pointer not found: 987654";
    EXPECT_EQ(command([&](Request& r) { r.mutable_a_initialization_12_request()->set_face_byte_pointer(pointer); })
                  .a_initialization_12_response().failed_face_byte_native_12_response().debug_message(), expected);
    EXPECT_EQ(command([&](Request& r) { r.mutable_a_change_node_13_request()->set_face_byte_pointer(pointer); })
                  .a_change_node_13_response().failed_face_byte_native_13_response().debug_message(), expected);
    EXPECT_EQ(enable(pointer, &camera).failed_face_byte_native_14_response().debug_message(), expected);
    EXPECT_EQ(command([&](Request& r) { r.mutable_a_change_color_filter_15_request()->set_face_byte_pointer(pointer); })
                  .a_change_color_filter_15_response().failed_face_byte_native_15_response().debug_message(), expected);
  }
  EXPECT_EQ(journal().size(), before) << "no engine call for a refused command";
}

TEST(FaceFxBridgeTest, InitialisationRunsTheEngineOnTheMainThread) {
  // Taken before the creation, so the records below cover both the creation and the
  // initialisation.
  const std::size_t before = journal().size();
  const std::uint64_t pointer = created_manager(true);
  ASSERT_NE(pointer, 0U);
  ASSERT_TRUE(initialised(pointer));
  const auto init = calls_of("bef_effect_ai_init", before);
  ASSERT_EQ(init.size(), 1U);
  EXPECT_EQ(init[0]["args"]["model_dir"], face_fx_test::program_directory() + "/b-face-resource/ModelResource.bundle");
  EXPECT_EQ(init[0]["args"]["width"], 1);
  EXPECT_EQ(init[0]["args"]["device_name"], "");
  // The command was sent from the test thread, yet the engine call ran on the main one. The record
  // is already there when the command returns, so the request thread waits for the main thread to
  // finish.
  EXPECT_EQ(init[0]["tid"], main_thread_id);
  const auto api = calls_of("bef_effect_ai_set_render_api", before);
  ASSERT_EQ(api.size(), 1U);
  EXPECT_EQ(api[0]["args"]["api"], 1);
  EXPECT_EQ(api[0]["tid"], main_thread_id);
  const auto mode = calls_of("bef_effect_ai_composer_set_mode", before);
  ASSERT_EQ(mode.size(), 1U);
  // The outer parentheses keep the commas inside the braces from splitting the macro's arguments.
  // A list of pairs that each begin with a string becomes a JSON object.
  EXPECT_EQ(mode[0]["args"], (Json{{"mode", 1}, {"order", 0}}));
  const auto create = calls_of("bef_effect_ai_create", before);
  ASSERT_EQ(create.size(), 1U);
  EXPECT_NE(create[0]["tid"], main_thread_id) << "creation stays on the request thread";
}

TEST(FaceFxBridgeTest, FramesOfTheEnabledStreamPassThroughTheEngine) {
  const std::uint64_t pointer = created_manager();
  ASSERT_TRUE(initialised(pointer));
  const auto camera = stream(ProtoSharedMemoryIdent::ZizudCameraOne);
  const auto other = stream(ProtoSharedMemoryIdent::ZizudCameraTwo);
  const auto enabled = enable(pointer, &camera);
  // The success answer repeats the stream that was recorded, compared here through its text form.
  EXPECT_EQ(enabled.success_face_byte_native_14_response().enabled_ident().DebugString(), camera.DebugString());

  const std::size_t before = journal().size();
  for (int i = 0; i < 3; ++i) {
    const Frame frame = sent_frame(camera, 1280, 720);
    ASSERT_EQ(frame.code, 0);
    EXPECT_TRUE(frame.result == frame.source) << "identity when nothing is enabled";
  }
  const auto sizes = calls_of("bef_effect_ai_set_width_height", before);
  // Three frames of one size cause a single size call: the size goes to the engine when it
  // changes, not with each frame.
  ASSERT_EQ(sizes.size(), 1U);
  EXPECT_EQ(sizes[0]["args"], (Json{{"width", 1280}, {"height", 720}}));
  const auto processed = calls_of("bef_effect_ai_process_texture", before);
  ASSERT_EQ(processed.size(), 3U);
  // The time stamp is a count of the manager's frames, not a clock: 0, 1, 2 for the three frames.
  // A new manager starts again at 0.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(processed[i]["args"]["ts"], static_cast<double>(i));
  EXPECT_EQ(processed[0]["tid"], main_thread_id);

  const std::size_t after = journal().size();
  // A frame of another stream is turned away before any engine work: the code is -13, the result
  // keeps its 0x11 filling and the journal does not grow.
  const Frame foreign = sent_frame(other, 64, 48);
  EXPECT_EQ(foreign.code, -13);
  EXPECT_EQ(foreign.result, std::vector<std::uint8_t>(foreign.result.size(), 0x11));
  EXPECT_EQ(journal().size(), after);

  // An enable without a stream empties the slot: no frame matches any more.
  EXPECT_TRUE(enable(pointer, nullptr).has_success_face_byte_native_14_response());
  EXPECT_EQ(sent_frame(camera, 64, 48).code, -13);
}

TEST(FaceFxBridgeTest, RefusedEnablesRecordNoStream) {
  const std::uint64_t pointer = created_manager();
  ASSERT_TRUE(initialised(pointer));
  const auto camera = stream(ProtoSharedMemoryIdent::ZizudCameraOne);
  // Names a stream but no engine pointer, so the answer must be a refusal although the stream
  // itself is valid.
  const auto unset = command([&](Request& r) {
                       auto& request = *r.mutable_a_enable_face_fx_14_request();
                       request.set_face_byte_pointer(pointer);
                       *request.mutable_enabled_engine_pointer_info()->mutable_enabled_ident() = camera;
                     }).a_enable_face_fx_14_response();
  EXPECT_EQ(unset.failed_face_byte_native_14_response().debug_message(), "ENGINE_POINTER_EITHER_DATA_NOT_SET err");
  ::setenv("FAKE_ZIZUD_LIVE_RC_22", "5", 1);
  const auto refused = enable(pointer, &camera);
  ::unsetenv("FAKE_ZIZUD_LIVE_RC_22");
  EXPECT_EQ(refused.failed_face_byte_native_14_response().debug_message(), "g_b_face_allow_process_closure_zizud err: 5");
  // The manager is new and both enables were refused, so -13 here shows that neither of them left
  // its stream behind.
  EXPECT_EQ(sent_frame(camera, 16, 8).code, -13);

  // The same manager accepts the other engine pointer alternative, so the earlier refusals did not
  // leave it in a state that blocks a later enable.
  const auto tencent = command([&](Request& r) {
                         auto& request = *r.mutable_a_enable_face_fx_14_request();
                         request.set_face_byte_pointer(pointer);
                         request.mutable_enabled_engine_pointer_info()->set_engine_pointer_tencent(3);
                         *request.mutable_enabled_engine_pointer_info()->mutable_enabled_ident() = camera;
                       }).a_enable_face_fx_14_response();
  EXPECT_TRUE(tencent.has_success_face_byte_native_14_response()) << tencent.DebugString();
  EXPECT_EQ(sent_frame(camera, 16, 8).code, 0);
}

TEST(FaceFxBridgeTest, WhitePixelsAreBoundedAndEngineFailuresAreReported) {
  const std::uint64_t pointer = created_manager();
  ASSERT_TRUE(initialised(pointer));
  const auto camera = stream(ProtoSharedMemoryIdent::ZizudCameraOne);
  ASSERT_TRUE(enable(pointer, &camera, true).has_success_face_byte_native_14_response());
  // Every byte is 0xFF, alpha included, so each pixel is fully white.
  const Frame white = sent_frame(camera, 32, 16, 0xFF);
  ASSERT_EQ(white.code, 0);
  // Bounding works on the caller's own buffer: 255 becomes 254 in `source`, and the result is then
  // equal to that changed source.
  EXPECT_EQ(white.source, std::vector<std::uint8_t>(white.source.size(), 0xFE));
  EXPECT_EQ(white.result, white.source);

  ::setenv("FAKE_BEF_FAIL", "bef_effect_ai_algorithm_texture:-3", 1);
  // The variable holds a function name and the code it should return. A failing algorithm step
  // does not stop the frame: it still returns 0 with a full result.
  const Frame despite = sent_frame(camera, 32, 16);
  EXPECT_EQ(despite.code, 0);
  EXPECT_EQ(despite.result, despite.source);
  ::setenv("FAKE_BEF_FAIL", "bef_effect_ai_process_texture:-9", 1);
  // A failure of the processing step, unlike the one before it, ends the frame, and the engine's
  // code is passed on unchanged.
  EXPECT_EQ(sent_frame(camera, 32, 16).code, -9);
  ::unsetenv("FAKE_BEF_FAIL");
  // The failed frame did not count: the next one carries the following time stamp.
  const std::size_t before = journal().size();
  ASSERT_EQ(sent_frame(camera, 32, 16).code, 0);
  const auto processed = calls_of("bef_effect_ai_process_texture", before);
  ASSERT_EQ(processed.size(), 1U);
  // The white frame took stamp 0 and the one with the failing algorithm step took 1. The failed
  // frame did not use up 2, so the next good frame carries it.
  EXPECT_EQ(processed[0]["args"]["ts"], 2.0);
}

TEST(FaceFxBridgeTest, FramesGoToTheNewestManagerAndCommandsToTheNamedOne) {
  const std::uint64_t first = created_manager();
  ASSERT_TRUE(initialised(first));
  const auto camera = stream(ProtoSharedMemoryIdent::ZizudCameraOne);
  ASSERT_TRUE(enable(first, &camera).has_success_face_byte_native_14_response());
  ASSERT_EQ(sent_frame(camera, 16, 8).code, 0);

  const std::uint64_t second = created_manager();
  ASSERT_NE(second, first);
  // The first manager is still enabled on this camera, but frames are offered to the newest
  // manager alone, with no fallback to an earlier one.
  EXPECT_EQ(sent_frame(camera, 16, 8).code, -13) << "the newest manager has no stream enabled";
  const auto filter = command([&](Request& r) {
    auto& request = *r.mutable_a_change_color_filter_15_request();
    // A command goes by the pointer it names, so the first manager can still be changed although
    // frames no longer reach it.
    request.set_face_byte_pointer(first);
    request.mutable_value_filter_field_21_data()->set_filter_value(0.25F);
  });
  EXPECT_TRUE(filter.a_change_color_filter_15_response().has_success_face_byte_native_15_response());
  // The last record of this function is the one just made, so no `skip` is needed. A quarter is
  // exact in both float and double, so plain equality works.
  EXPECT_EQ(calls_of("bef_effect_ai_set_intensity").back()["args"]["value"], 0.25);
}

TEST(FaceFxBridgeTest, AFailedCreationLeavesTheEarlierManagerCurrent) {
  const std::uint64_t working = created_manager();
  ASSERT_TRUE(initialised(working));
  const auto camera = stream(ProtoSharedMemoryIdent::ZizudCameraOne);
  ASSERT_TRUE(enable(working, &camera).has_success_face_byte_native_14_response());
  ::setenv("FAKE_BEF_FAIL", "bef_effect_ai_create:-2", 1);
  // Calling the `mutable_` accessor is enough to choose the command; its fields stay unset.
  const auto refused = command([](Request& r) { r.mutable_a_create_pointer_11_request(); });
  ::unsetenv("FAKE_BEF_FAIL");
  EXPECT_EQ(refused.a_create_pointer_11_response().failed_face_byte_native_11_response().debug_message(), "bef_effect_ai_create err: -2");
  // The newest manager is replaced only once the engine handle exists. If a failed creation took
  // its place, this frame could not return 0.
  EXPECT_EQ(sent_frame(camera, 16, 8).code, 0) << "frames still go to the working manager";
}

TEST(FaceFxBridgeTest, FailedBackgroundSavesAnswerTheirImageCodes) {
  const std::uint64_t pointer = created_manager();
  ASSERT_TRUE(initialised(pointer));
  const std::string corrupt = nimbo_test::make_temporary_directory("face-fx-bridge") + "/corrupt-picture.png";
  {
    std::FILE* file = std::fopen(corrupt.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    // A PNG signature, then an image header chunk whose check sum is wrong, then filler.
    const unsigned char header[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R',
                                    0, 0, 0, 4, 0, 0, 0, 4, 8, 6, 0, 0, 0, 0xDE, 0xAD, 0xBE, 0xEF};
    std::fwrite(header, 1, sizeof header, file);
    const std::vector<unsigned char> filler(512, 0xAB);
    std::fwrite(filler.data(), 1, filler.size(), file);
    std::fclose(file);
  }
  // Sends a single background entry that has a file path and no key, and returns the whole answer
  // so that the code and the message can both be checked.
  const auto saved = [&](const std::string& path) {
    return command([&](Request& r) {
             auto& request = *r.mutable_a_change_node_13_request();
             request.set_face_byte_pointer(pointer);
             auto& config = *request.mutable_change_node_data_config()->add_node_change_vec()->mutable_back_ground_data_config();
             config.mutable_image_request_data_b()->set_file_system_path(path);
           })
        .a_change_node_13_response();
  };
  // The file exists and can be read but does not decode, which has an image code of its own.
  const auto decode = saved(corrupt);
  EXPECT_EQ(decode.failed_face_byte_native_13_response().image_error_code(), -12) << decode.DebugString();
  const auto missing = saved("/nonexistent/picture.png");
  ASSERT_TRUE(missing.has_failed_face_byte_native_13_response());
  // Presence is tested, not the value: reading an absent field would give its default and could
  // pass for a real code. A file that cannot be opened is reported through the message alone.
  EXPECT_FALSE(missing.failed_face_byte_native_13_response().has_image_error_code());
  EXPECT_THAT(missing.failed_face_byte_native_13_response().debug_message(), HasSubstr("plugin_g_face_fx_80_01_b_face_save_image err: -1"));
}

// The pointer is set before `fill` runs. A `fill` that does nothing therefore gives a command that
// names a manager but no change, which the last check of the node test uses.
NodeResponse node_command(std::uint64_t pointer, const std::function<void(NodeRequest&)>& fill) {
  return command([&](Request& r) {
           auto& request = *r.mutable_a_change_node_13_request();
           request.set_face_byte_pointer(pointer);
           fill(request);
         })
      .a_change_node_13_response();
}

// A background configuration of a raw picture of one colour, or of the key alone.
void add_background(NodeRequest& request, const std::string& key, std::uint32_t side, std::size_t bytes) {
  // Each call appends one entry, so calling it twice builds a list whose order is the order of the
  // calls.
  auto& config = *request.mutable_change_node_data_config()->add_node_change_vec()->mutable_back_ground_data_config();
  config.set_image_buffer_key(key);
  if (side == 0) return;
  auto& raw = *config.mutable_image_request_data_b()->mutable_img_raw_field_data();
  raw.set_width(side);
  raw.set_height(side);
  // `bytes` is separate from `side` so that a test can send a picture of the wrong length. A side
  // of 8 needs 8 * 8 * 4 = 256 bytes; 7 or 5 make the save fail with -15.
  raw.set_img_buffer_rgba(std::string(bytes, '\x40'));
}

// The picture records handed to the engine after `skip`: null or their sizes.
std::vector<Json> pictures_handed(std::size_t skip) {
  std::vector<Json> pictures;
  for (const auto& call : calls_of("bef_effect_ai_set_render_cache_texture_with_buffer", skip)) pictures.push_back(call["args"]["image"]);
  return pictures;
}

// An initialised manager enabled on `camera`, with the 8x8 background "bg"; 0 when a step failed.
std::uint64_t enabled_with_background(const ProtoSharedMemoryIdent& camera) {
  const std::uint64_t pointer = created_manager();
  // The order matters and each step runs only if the one before it succeeded. Callers must check
  // for 0 before they use the pointer.
  const bool ready = initialised(pointer) && enable(pointer, &camera).has_success_face_byte_native_14_response() &&
                     node_command(pointer, [](NodeRequest& r) { add_background(r, "bg", 8, 8 * 8 * 4); })
                         .has_success_face_byte_native_13_response();
  return ready ? pointer : 0;
}

TEST(FaceFxBridgeTest, TheBackgroundIsHandedOnChangeAndOnEverySizeChange) {
  const auto camera = stream(ProtoSharedMemoryIdent::ZizudCameraOne);
  const std::uint64_t pointer = enabled_with_background(camera);
  ASSERT_NE(pointer, 0U);

  std::size_t before = journal().size();
  ASSERT_EQ(sent_frame(camera, 32, 16).code, 0);
  ASSERT_EQ(sent_frame(camera, 32, 16).code, 0);
  ASSERT_EQ(sent_frame(camera, 20, 10).code, 0);
  const auto handed = pictures_handed(before);
  // The first frame hands the picture because it is new, the second hands nothing, and the third
  // hands it again because the size went from 32x16 to 20x10.
  ASSERT_EQ(handed.size(), 2U) << "once for the change, once for the new size";
  // The stored picture is 8x8, but the engine receives one of the frame's size, with a stride of
  // 32 * 4 = 128 bytes.
  EXPECT_EQ(handed[0]["width"], 32);
  EXPECT_EQ(handed[0]["height"], 16);
  EXPECT_EQ(handed[0]["stride"], 32 * 4);
  EXPECT_EQ(handed[1]["width"], 20);

  // A failing save under the current key removes the picture: the next frame hands none.
  const auto failed = node_command(pointer, [](NodeRequest& r) { add_background(r, "bg", 8, 7); });
  EXPECT_EQ(failed.failed_face_byte_native_13_response().image_error_code(), -15);
  before = journal().size();
  ASSERT_EQ(sent_frame(camera, 20, 10).code, 0);
  // The list holds one null value: the engine is told once that the picture is gone. A refused
  // command can thus still change what the next frame does.
  ASSERT_EQ(pictures_handed(before), std::vector<Json>{Json()});

  // A key without a picture: a null record, handed once.
  ASSERT_TRUE(node_command(pointer, [](NodeRequest& r) { add_background(r, "none", 0, 0); }).has_success_face_byte_native_13_response());
  before = journal().size();
  ASSERT_EQ(sent_frame(camera, 20, 10).code, 0);
  ASSERT_EQ(sent_frame(camera, 20, 10).code, 0);
  // Two frames, one record: having no picture is remembered as handed over just as a picture is.
  EXPECT_EQ(pictures_handed(before), std::vector<Json>{Json()});
}

// A listening socket on 127.0.0.1 that never accepts: whether anything connected to it.
class ListeningSocket {
 public:
  ListeningSocket() {
    // Non-blocking, so that `accept` returns at once when no connection waits; otherwise
    // `was_connected` would hang in the very case it should answer with false.
    m_socket = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // The port in the address is 0, so the system picks a free one, and `getsockname` reads back
    // which. If any of the three calls fails, `m_port` stays 0, which callers check before they
    // build a URL.
    if (::bind(m_socket, reinterpret_cast<sockaddr*>(&address), length) == 0 && ::listen(m_socket, 8) == 0 &&
        ::getsockname(m_socket, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
      m_port = ntohs(address.sin_port);
    }
  }
  // The destructor closes the descriptor, so a copy would close it a second time.
  ListeningSocket(const ListeningSocket&) = delete;
  ListeningSocket& operator=(const ListeningSocket&) = delete;
  ~ListeningSocket() { ::close(m_socket); }
  [[nodiscard]] std::uint16_t port() const { return m_port; }
  // A connection made before the call is waiting in the backlog.
  [[nodiscard]] bool was_connected() const {
    // The system completes a connection to a listening socket without the program's help, so a
    // client shows up here although nobody accepted it earlier. The call takes that connection out
    // of the queue.
    const int connection = ::accept(m_socket, nullptr, nullptr);
    if (connection < 0) return false;
    ::close(connection);
    return true;
  }
  // The next connection, waited for at most `limit`; -1 when none came.
  [[nodiscard]] int accept_within(std::chrono::milliseconds limit) const {
    pollfd ready{m_socket, POLLIN, 0};
    // A timeout gives 0 and an error gives -1, and both are reported as no connection.
    if (::poll(&ready, 1, static_cast<int>(limit.count())) != 1) return -1;
    // The caller owns the returned descriptor and has to close it.
    return ::accept(m_socket, nullptr, nullptr);
  }

 private:
  int m_socket = -1;
  std::uint16_t m_port = 0;
};

TEST(FaceFxBridgeTest, BackgroundsOfOneCommandAreSavedInOrderUntilTheFirstFailure) {
  const std::uint64_t pointer = created_manager();
  ASSERT_TRUE(initialised(pointer));
  const auto camera = stream(ProtoSharedMemoryIdent::ZizudCameraOne);
  ASSERT_TRUE(enable(pointer, &camera).has_success_face_byte_native_14_response());
  const auto both = node_command(pointer, [](NodeRequest& r) {
    add_background(r, "first", 8, 8 * 8 * 4);
    add_background(r, "second", 4, 4 * 4 * 4);
  });
  ASSERT_TRUE(both.has_success_face_byte_native_13_response()) << both.DebugString();
  std::size_t before = journal().size();
  ASSERT_EQ(sent_frame(camera, 16, 8).code, 0);
  auto handed = calls_of("bef_effect_ai_set_render_cache_texture_with_buffer", before);
  // Both pictures were saved, but one frame hands over one picture: the background is chosen after
  // the list is done, not once per entry.
  ASSERT_EQ(handed.size(), 1U);
  EXPECT_EQ(handed[0]["args"]["key"], "second") << "the last key of the list is the background";
  EXPECT_EQ(handed[0]["args"]["image"]["width"], 16);

  // The failing first entry stops the list: the second one never starts its download.
  const ListeningSocket server;
  ASSERT_NE(server.port(), 0);
  const auto stopped = node_command(pointer, [&](NodeRequest& r) {
    // Five bytes for an 8x8 picture that needs 256, so this entry fails before the next one is
    // looked at.
    add_background(r, "third", 8, 5);
    auto& config = *r.mutable_change_node_data_config()->add_node_change_vec()->mutable_back_ground_data_config();
    config.set_image_buffer_key("fourth");
    config.mutable_image_request_data_b()->set_img_url("http://127.0.0.1:" + std::to_string(server.port()) + "/p.png");
  });
  EXPECT_EQ(stopped.failed_face_byte_native_13_response().image_error_code(), -15) << stopped.DebugString();
  // The command has returned by now, so a download started for "fourth" would have left its
  // connection in the queue.
  EXPECT_FALSE(server.was_connected());
  before = journal().size();
  ASSERT_EQ(sent_frame(camera, 16, 8).code, 0);
  // The failure was under "third", not under the key in use, so "second" remains the background.
  // With the same frame size there is no reason to hand it over again.
  EXPECT_TRUE(calls_of("bef_effect_ai_set_render_cache_texture_with_buffer", before).empty()) << "the background stays";
}

// The engine keeps the pointer it was handed (FAKE_BEF_KEEP_POINTER) and reads it for every
// frame: a save of the same key clears the stored picture while the engine still uses it.
TEST(FaceFxBridgeTest, ThePictureInUseStaysValidWhileASaveOfItsKeyRuns) {
  const auto camera = stream(ProtoSharedMemoryIdent::ZizudCameraOne);
  const std::uint64_t pointer = enabled_with_background(camera);
  ASSERT_NE(pointer, 0U);
  std::size_t before = journal().size();
  ASSERT_EQ(sent_frame(camera, 16, 8).code, 0);
  ASSERT_EQ(pictures_handed(before).size(), 1U);

  const ListeningSocket server;
  ASSERT_NE(server.port(), 0);
  NodeResponse saved;
  // The save blocks until its download ends, and this test has to send a frame in the meantime, so
  // the command gets a thread of its own. `saved` is read only after the join.
  std::thread save([&] {
    saved = node_command(pointer, [&](NodeRequest& r) {
      auto& config = *r.mutable_change_node_data_config()->add_node_change_vec()->mutable_back_ground_data_config();
      config.set_image_buffer_key("bg");
      config.mutable_image_request_data_b()->set_img_url("http://127.0.0.1:" + std::to_string(server.port()) + "/p.png");
    });
  });
  // The download has begun: the key's stored picture is cleared, the engine still holds it.
  const int connection = server.accept_within(std::chrono::seconds(10));
  // Expectations that do not return are used until the join: leaving the test while `save` is
  // still joinable would end the whole program.
  EXPECT_GE(connection, 0);
  before = journal().size();
  EXPECT_EQ(sent_frame(camera, 16, 8).code, 0);
  EXPECT_TRUE(pictures_handed(before).empty()) << "the frame ran with the picture it had";
  // Closing without a reply ends the download with an error. It has to come before the join, which
  // would otherwise wait on a server that never answers.
  if (connection >= 0) ::close(connection);
  save.join();
  // The broken download has its own code, different from -12 for a picture that does not decode
  // and -15 for a wrong length.
  EXPECT_EQ(saved.failed_face_byte_native_13_response().image_error_code(), -14) << saved.DebugString();
}

TEST(FaceFxBridgeTest, TheClearingFilterHandsTheEngineAnEmptyPath) {
  const std::uint64_t pointer = created_manager();
  ASSERT_TRUE(initialised(pointer));
  // `choose` picks the filter through its `mutable_` accessor alone; the chosen message needs no
  // content.
  const auto filter = [&](const std::function<void(FilterRequest::ColorFilterAddRemoveMessage&)>& choose) {
    return command([&](Request& r) {
             auto& request = *r.mutable_a_change_color_filter_15_request();
             request.set_face_byte_pointer(pointer);
             choose(*request.mutable_add_remove_filter_field_20_data());
           })
        .a_change_color_filter_15_response();
  };
  const std::size_t before = journal().size();
  EXPECT_TRUE(filter([](auto& f) { f.mutable_filter_color_00_field_data(); }).has_success_face_byte_native_15_response());
  EXPECT_TRUE(filter([](auto& f) { f.mutable_filter_color_10_field_data(); }).has_success_face_byte_native_15_response());
  const auto set = calls_of("bef_effect_ai_set_color_filter_v2", before);
  // Clearing is an engine call too, so both commands must leave a record.
  ASSERT_EQ(set.size(), 2U);
  EXPECT_EQ(set[0]["args"]["path"],
            face_fx_test::program_directory() + "/b-face-resource/FilterResource.bundle/Filter/Filter_01_38");
  EXPECT_EQ(set[1]["args"]["path"], "");
  EXPECT_EQ(set[1]["tid"], main_thread_id);
}

TEST(FaceFxBridgeTest, TheEngineLogFunctionIsSetOnlyWhenAskedFor) {
  for (const bool asked : {false, true}) {
    // Adds the value of `asked` to failure messages, which would otherwise not tell the two rounds
    // apart.
    SCOPED_TRACE(asked);
    const std::size_t before = journal().size();
    ASSERT_NE(created_manager(asked), 0U);
    const auto set = calls_of("bef_effect_ai_set_log_to_local_func", before);
    // When the log is not asked for, the function is not called at all, instead of being called
    // with false.
    ASSERT_EQ(set.size(), asked ? 1U : 0U);
    if (asked) {
      EXPECT_EQ(set[0]["args"]["log"], true);
    }
  }
}

TEST(FaceFxBridgeTest, NodeChangesReachTheEngineAndChangeTheFrames) {
  const std::uint64_t pointer = created_manager();
  ASSERT_TRUE(initialised(pointer));
  const auto camera = stream(ProtoSharedMemoryIdent::ZizudCameraOne);
  ASSERT_TRUE(enable(pointer, &camera).has_success_face_byte_native_14_response());
  const std::size_t before = journal().size();
  const auto added = node_command(pointer, [](NodeRequest& r) {
    auto& beauty = *r.mutable_add_node_data_config()->add_node_add_vec()->mutable_beauty_face_data_add_remove();
    // Reading an unset field gives its default, and setting it to that value makes it present in
    // the message. The test thus sends the default path without repeating its text.
    beauty.set_beauty_face_model_path_rand_0(beauty.beauty_face_model_path_rand_0());
    beauty.set_beauty_face_model_path_rand_1(beauty.beauty_face_model_path_rand_1());
    beauty.set_path_chosen_0(true);
  });
  ASSERT_TRUE(added.has_success_face_byte_native_13_response()) << added.DebugString();
  // Changes a value on the node added above. The message names the node by its path, the setting
  // by its key, and then gives the target value.
  const auto valued = node_command(pointer, [](NodeRequest& r) {
    auto& value = *r.mutable_change_value_node_data_config()->add_node_value_change_vec();
    auto& beauty = *value.mutable_node_field_child_msg()->mutable_beauty_face_data_field_config();
    auto& path = *beauty.mutable_node_beauty_face_path_data();
    path.set_beauty_face_model_path_rand_0(path.beauty_face_model_path_rand_0());
    path.set_beauty_face_model_path_rand_1(path.beauty_face_model_path_rand_1());
    path.set_path_chosen_0(true);
    auto& smooth = *beauty.mutable_face_field_child_data()->mutable_config_beauty_smooth_10_data();
    smooth.set_smooth_key(smooth.smooth_key());
    smooth.set_chinese_face_10_name(smooth.chinese_face_10_name());
    value.set_child_node_target_value(0.5);
  });
  ASSERT_TRUE(valued.has_success_face_byte_native_13_response()) << valued.DebugString();
  const auto nodes = calls_of("bef_effect_ai_composer_set_nodes", before);
  // Two commands but one node list: changing a value updates the node in place and does not set
  // the list again.
  ASSERT_EQ(nodes.size(), 1U);
  EXPECT_EQ(nodes[0]["args"]["paths"][0],
            face_fx_test::program_directory() + "/b-face-resource/ComposeMakeup.bundle/ComposeMakeup/beauty_Android_lite");
  EXPECT_EQ(nodes[0]["tid"], main_thread_id);
  const auto updates = calls_of("bef_effect_ai_composer_update_node", before);
  ASSERT_EQ(updates.size(), 1U);
  EXPECT_EQ(updates[0]["args"]["key"], "smooth");

  const Frame frame = sent_frame(camera, 16, 8, 100);
  ASSERT_EQ(frame.code, 0);
  // Every byte sent was 100, alpha included. The first colour byte comes back as 120, so the node
  // acts on the picture, while the fourth byte must still be 100.
  EXPECT_EQ(frame.result[0], 120);
  EXPECT_EQ(frame.result[3], 100) << "alpha kept";

  // Removes a node under a path that matches none, so the command has to fail. The expected text
  // ends in a comma because more detail follows the code.
  const auto unknown = node_command(pointer, [](NodeRequest& r) {
    auto& beauty = *r.mutable_remove_node_data_config()->add_node_remove_vec()->mutable_beauty_face_data_add_remove();
    beauty.set_beauty_face_model_path_rand_0("elsewhere");
    beauty.set_beauty_face_model_path_rand_1(beauty.beauty_face_model_path_rand_1());
    beauty.set_path_chosen_0(true);
  });
  EXPECT_THAT(unknown.failed_face_byte_native_13_response().debug_message(), HasSubstr("plugin_g_face_fx_82_02_disable_node err: -1, "));
  EXPECT_EQ(node_command(pointer, [](NodeRequest&) {}).failed_face_byte_native_13_response().debug_message(),
            "CONTROL_NODE_EITHER_DATA_NOT_SET err");
}

}  // namespace

// The main thread is kept for the command loop because the engine calls checked above must run
// there. The tests run on a second thread, which also asks the loop to stop when they are done.
int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // Listing the tests needs neither window nor plugin, so it returns before any of them is set up.
  if (GTEST_FLAG_GET(list_tests)) return RUN_ALL_TESTS();
  // The engine keeps only the background's pointer: a picture freed while in use is read.
  ::setenv("FAKE_BEF_KEEP_POINTER", "1", 1);
  (void)log_capture::LogCapture::instance();
  // Has to be read on this thread and before the second one starts, since the tests compare
  // journal records with it.
  main_thread_id = static_cast<long>(::syscall(SYS_gettid));
  // The loop object and its sender are created before the test thread starts, so the window set-up
  // and the registration there find them in place.
  event_msvc_loop::CommandMainLoop::vorn_main_loop_pointer =
      command_main_loop_10_manager_alloc(&event_msvc_loop::CommandMainLoop::vorn_main_sender_ptr);
  // Starts as a failure, so that only a completed test run can turn it into 0.
  int tests_result = 1;
  std::thread tests([&tests_result] {
    business::window_option::face_version_config::FaceVersionConfig config;
    config.mutable_face_b_field_data();
    (void)event_msvc_loop::EventManagerLoop::init_basic_window(&config);
    // Comes after the window set-up and before any test, because the tests call the plugin's
    // entries directly.
    const std::int32_t registered = just_register_plugin_b_face_native();
    // A registration that fails skips the tests, and its code becomes the result of the program.
    tests_result = registered != 0 ? registered : RUN_ALL_TESTS();
    // Must be the last step: the tests depend on a running loop, and without this request the main
    // thread would stay in the loop and never reach the join.
    crossed_shared_zoviviroz::crossed_system_run_time::ProcessStop::request();
  });
  // Blocks until the stop is requested and serves the engine work of the tests until then.
  const std::int32_t loop_result = event_msvc_loop::CommandMainLoop::loop_render_with_face();
  // The join comes before `tests_result` is read, so the other thread has finished writing it.
  tests.join();
  if (tests_result != 0) return tests_result;
  // A test failure takes precedence above; 3 tells that the tests passed but the loop itself ended
  // with an error.
  return loop_result == 0 ? 0 : 3;
}
