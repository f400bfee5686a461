// The hidden window, its contexts and the texture functions on a real X server (Xvfb with Mesa's
// software OpenGL). This program's main thread runs the command loop, as the service's does; the
// tests run on a second thread and post their OpenGL work to it.

#include <GL/gl.h>
#include <GLFW/glfw3.h>

#include <dlfcn.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdio>

#include "../../library-data-frog/tests/support/bounded_wait.hpp"
#include "../../library-data-frog/tests/support/log_capture.hpp"
#include "crossed_shared_zoviviroz/crossed_system_run_time/const_run_time_native.hpp"
#include "crossed_shared_zoviviroz/crossed_system_run_time/process_stop.hpp"
#include "event-msvc-loop/command_main_loop.hpp"
#include "event-msvc-loop/event_manager_loop.hpp"
#include "event-msvc-loop/plugin_loop_event.hpp"
#include "nimbo_shared_frog/nimbo_frog_native/face_system/command_main_loop.hpp"
#include "proto_google_nimbo/business/window_option/opengl_version.pb.h"

namespace {

using namespace event_msvc_loop;
using business::window_option::face_version_config::FaceVersionConfig;
using nimbo_shared_frog::nimbo_frog_native::face_system::FaceChannelDataRequestBasicCommonRequest;
using nimbo_shared_frog::nimbo_frog_native::face_system::FaceChannelDataRequestCommonRequest;
using nimbo_shared_frog::nimbo_frog_native::face_system::ThreadCommandSender;

constexpr GLenum context_profile_mask = 0x9126;  // GL_CONTEXT_PROFILE_MASK
constexpr GLint core_profile_bit = 0x1;          // GL_CONTEXT_CORE_PROFILE_BIT

FaceVersionConfig b_face_config() {
  FaceVersionConfig config;
  config.mutable_face_b_field_data();
  return config;
}

FaceVersionConfig u_face_config() {
  FaceVersionConfig config;
  config.mutable_face_u_field_data();
  return config;
}

// Runs `work` as a Basic Common command on the main thread and gives its code (or a text of why
// it did not run).
std::string on_main_thread(std::function<std::int32_t()> work) {
  auto sender = ThreadCommandSender::from_handle(CommandMainLoop::vorn_main_sender_ptr);
  if (!sender) return sender.error().to_string();
  auto receiver = sender->send_command(FaceChannelDataRequestBasicCommonRequest(
      FaceChannelDataRequestCommonRequest::from_struct_closure(nullptr, [work](void*) { return work(); })));
  if (!receiver) return receiver.error().to_string();
  auto result = bounded_wait::within_limit([&receiver] { return std::move(*receiver).block_receive(); });
  if (!result) return "no result within the limit";
  return *result ? std::to_string(**result) : (*result).error().to_string();
}

// The window of the process, made with the B face engine's context unless a test made it before.
void ensure_window() {
  const FaceVersionConfig config = b_face_config();
  const std::int32_t made = EventManagerLoop::init_basic_window(&config);
  ASSERT_TRUE(made == 0 || made == EventManagerLoop::already_init) << made;
  ASSERT_TRUE(EventManagerLoop::has_init());
}

struct ContextFacts {
  int major = 0;
  int minor = 0;
  GLint profile = 0;
};

// The version and profile of the context current on the main thread.
ContextFacts current_context_facts() {
  ContextFacts facts;
  EXPECT_EQ(on_main_thread([&facts] {
              const auto* version = reinterpret_cast<const char*>(glGetString(GL_VERSION));
              if (version == nullptr || std::sscanf(version, "%d.%d", &facts.major, &facts.minor) != 2) return 1;
              if (facts.major >= 3) glGetIntegerv(context_profile_mask, &facts.profile);
              return 0;
            }),
            "0");
  return facts;
}

// The count of top-level windows this process has on the X server (other test programs share
// the display), after GLFW's requests have reached it; call on the main thread. libX11 is the one
// GLFW already loaded; GLFW marks its windows with _NET_WM_PID.
std::optional<unsigned> x_top_level_window_count() {
  using Display = struct _XDisplay;
  using XWindow = unsigned long;
  using Atom = unsigned long;
  static void* const x11 = dlopen("libX11.so.6", RTLD_LAZY | RTLD_LOCAL);
  if (x11 == nullptr) return std::nullopt;
  const auto sync = reinterpret_cast<int (*)(Display*, int)>(dlsym(x11, "XSync"));
  const auto root_of = reinterpret_cast<XWindow (*)(Display*)>(dlsym(x11, "XDefaultRootWindow"));
  const auto query =
      reinterpret_cast<int (*)(Display*, XWindow, XWindow*, XWindow*, XWindow**, unsigned*)>(dlsym(x11, "XQueryTree"));
  const auto intern = reinterpret_cast<Atom (*)(Display*, const char*, int)>(dlsym(x11, "XInternAtom"));
  const auto property = reinterpret_cast<int (*)(Display*, XWindow, Atom, long, long, int, Atom, Atom*, int*, unsigned long*,
                                                 unsigned long*, unsigned char**)>(dlsym(x11, "XGetWindowProperty"));
  const auto release = reinterpret_cast<int (*)(void*)>(dlsym(x11, "XFree"));
  const auto glfw_display = reinterpret_cast<Display* (*)()>(dlsym(RTLD_DEFAULT, "glfwGetX11Display"));
  Display* display = glfw_display != nullptr ? glfw_display() : nullptr;
  if (sync == nullptr || root_of == nullptr || query == nullptr || intern == nullptr || property == nullptr ||
      release == nullptr || display == nullptr) {
    return std::nullopt;
  }
  sync(display, 0);
  const Atom pid_atom = intern(display, "_NET_WM_PID", 0);
  constexpr Atom cardinal = 6;  // XA_CARDINAL
  const auto owned_by_this_process = [&](XWindow window) {
    Atom type = 0;
    int format = 0;
    unsigned long items = 0;
    unsigned long left = 0;
    unsigned char* data = nullptr;
    if (property(display, window, pid_atom, 0, 1, 0, cardinal, &type, &format, &items, &left, &data) != 0) return false;
    const bool ours = data != nullptr && format == 32 && items == 1 && *reinterpret_cast<const unsigned long*>(data) ==
                                                                             static_cast<unsigned long>(getpid());
    if (data != nullptr) release(data);
    return ours;
  };
  XWindow root = 0;
  XWindow parent = 0;
  XWindow* children = nullptr;
  unsigned count = 0;
  if (query(display, root_of(display), &root, &parent, &children, &count) == 0) return std::nullopt;
  unsigned ours = 0;
  for (unsigned index = 0; index < count; ++index) ours += owned_by_this_process(children[index]) ? 1 : 0;
  if (children != nullptr) release(children);
  return ours;
}

class MainLoopWindow : public ::testing::Test {
 protected:
  void SetUp() override { log().clear(); }
  static log_capture::LogCapture& log() { return log_capture::LogCapture::instance(); }
};

TEST_F(MainLoopWindow, FirstInitMakesTheWindowLaterOnesAreRefused) {
  const FaceVersionConfig empty;
  EXPECT_EQ(EventManagerLoop::init_basic_window(nullptr), EventManagerLoop::null_config);
  EXPECT_EQ(log().count({"ERROR", "c_proto_version null"}), 1u);
  EXPECT_EQ(EventManagerLoop::init_basic_window(&empty), EventManagerLoop::config_without_version);
  EXPECT_EQ(log().count({"ERROR", "VERSION_EITHER_DATA_NOT_SET error"}), 1u);
  // Every call asks for the polling; only the first call of the process starts it.
  EXPECT_EQ(log().count({"INFO", "command_main_loop_30_1_manager_send_receive_poll_event result: 0"}), 2u);

  const bool existed = EventManagerLoop::has_init();
  const FaceVersionConfig b_face = b_face_config();
  EXPECT_EQ(EventManagerLoop::init_basic_window(&b_face), existed ? EventManagerLoop::already_init : 0);
  ASSERT_TRUE(EventManagerLoop::has_init());
  if (!existed) {
    EXPECT_EQ(log().count({"INFO", "init_window_pointer: 3, 2, true, true"}), 1u);
    const ContextFacts facts = current_context_facts();
    EXPECT_GE(facts.major * 10 + facts.minor, 32);
    EXPECT_EQ(facts.profile & core_profile_bit, core_profile_bit);
  }

  log().clear();
  const FaceVersionConfig u_face = u_face_config();
  EXPECT_EQ(EventManagerLoop::init_basic_window(&u_face), EventManagerLoop::already_init);
  EXPECT_EQ(log().count({"INFO", "init_window_pointer: 2, 1, false, false"}), 1u);
  EXPECT_EQ(log().count({"ERROR", "event manager loop has already init, return -32"}), 1u);
  EXPECT_EQ(log().count({"ERROR", "key already exists: Basic, "}), 1u);
  EXPECT_EQ(log().count({"ERROR", "command_main_loop_31_command_receive_response err: -32"}), 1u);

  // On the main thread the call would wait for itself.
  EXPECT_EQ(on_main_thread([&u_face] { return EventManagerLoop::init_basic_window(&u_face); }),
            std::to_string(EventManagerLoop::called_on_main_thread));
}

TEST_F(MainLoopWindow, ContextsFollowTheRequestedVersionAndProfile) {
  ensure_window();
  struct Row {
    FaceVersionConfig config;
    bool core;
  };
  // The core-profile request first: its hints must not carry over to the next window.
  for (const Row& row : {Row{b_face_config(), true}, Row{u_face_config(), false}}) {
    const auto& b = row.config.face_b_field_data();
    const auto& u = row.config.face_u_field_data();
    const bool is_b = row.config.has_face_b_field_data();
    GLFWwindow* window = nullptr;
    ContextFacts facts;
    EXPECT_EQ(on_main_thread([&] {
                window = is_b ? plugin_m_event_loop_20_init_glfw_context(b.version_major(), b.version_minor(),
                                                                        b.core_profile(), b.forward_compat())
                              : plugin_m_event_loop_20_init_glfw_context(u.version_major(), u.version_minor(),
                                                                        u.core_profile(), u.forward_compat());
                if (window == nullptr) return 1;
                plugin_m_event_loop_21_make_context_current(window);
                const auto* version = reinterpret_cast<const char*>(glGetString(GL_VERSION));
                std::sscanf(version, "%d.%d", &facts.major, &facts.minor);
                if (facts.major >= 3) glGetIntegerv(context_profile_mask, &facts.profile);
                // Back to the process's window for the commands after this one.
                glfwDestroyWindow(window);
                return EventManagerLoop::make_switch_basic_context();
              }),
              "0");
    EXPECT_GE(facts.major * 10 + facts.minor, is_b ? 32 : 21);
    EXPECT_EQ((facts.profile & core_profile_bit) != 0, row.core) << facts.major << "." << facts.minor;
  }
}

TEST_F(MainLoopWindow, TexturesRoundTripFromManyThreads) {
  ensure_window();
  constexpr int threads = 4;
  constexpr int rounds = 3;
  std::vector<std::string> failures(threads);
  std::vector<std::thread> posters;
  for (int thread = 0; thread < threads; ++thread) {
    posters.emplace_back([thread, &failures] {
      for (int round = 0; round < rounds; ++round) {
        const std::size_t width = thread + 1;
        const std::size_t height = round + 2;
        std::vector<std::uint8_t> pixels(width * height * 4);
        for (std::size_t index = 0; index < pixels.size(); ++index) {
          pixels[index] = static_cast<std::uint8_t>(index * 7 + thread * 31 + round * 5);
        }
        std::uint32_t texture = 0;
        std::vector<std::uint8_t> back(pixels.size(), 0);
        const std::string steps[] = {
            on_main_thread([&] { return plugin_m_event_loop_30_get_texture_id(&texture); }),
            on_main_thread([&] { return plugin_m_event_loop_31_image_to_texture(pixels.data(), width, height, texture); }),
            on_main_thread([&] { return plugin_m_event_loop_32_texture_to_image(texture, back.data(), width, height); }),
        };
        for (const auto& step : steps) {
          if (step != "0") failures[thread] += fmt::format("round {}: {}; ", round, step);
        }
        if (texture == 0) failures[thread] += "no texture name; ";
        if (back != pixels) failures[thread] += fmt::format("round {}: pixels differ; ", round);
      }
    });
  }
  for (auto& poster : posters) poster.join();
  for (int thread = 0; thread < threads; ++thread) EXPECT_EQ(failures[thread], "") << thread;
}

TEST_F(MainLoopWindow, TextureFunctionsRefuseWhatWouldOverrunAndReportOpenGlErrors) {
  ensure_window();
  std::uint32_t texture = 0;
  ASSERT_EQ(on_main_thread([&] { return plugin_m_event_loop_30_get_texture_id(&texture); }), "0");
  const std::vector<std::uint8_t> pixels(4 * 4 * 4, 0xAB);
  ASSERT_EQ(on_main_thread([&] { return plugin_m_event_loop_31_image_to_texture(pixels.data(), 4, 4, texture); }), "0");

  // A buffer for 2 x 2 pixels (and a guard after it) must not receive the 4 x 4 level.
  std::vector<std::uint8_t> small(2 * 2 * 4 + 16, 0x11);
  EXPECT_EQ(on_main_thread([&] { return plugin_m_event_loop_32_texture_to_image(texture, small.data(), 2, 2); }),
            std::to_string(texture_size_error));
  EXPECT_EQ(small, std::vector<std::uint8_t>(2 * 2 * 4 + 16, 0x11));
  EXPECT_EQ(log().count({"ERROR", fmt::format("texture_to_image size error: texture {} is 4 x 4, the buffer 2 x 2", texture)}),
            1u);

  EXPECT_EQ(on_main_thread([] { return plugin_m_event_loop_30_get_texture_id(nullptr); }),
            std::to_string(texture_argument_error));
  EXPECT_EQ(on_main_thread([&] { return plugin_m_event_loop_32_texture_to_image(texture, nullptr, 4, 4); }),
            std::to_string(texture_argument_error));
  EXPECT_EQ(on_main_thread([&] { return plugin_m_event_loop_31_image_to_texture(nullptr, 4, 4, texture); }),
            std::to_string(texture_argument_error));
  EXPECT_EQ(on_main_thread([&] { return plugin_m_event_loop_31_image_to_texture(pixels.data(), std::size_t{1} << 40, 1, texture); }),
            std::to_string(texture_argument_error));

  // Wider than the largest texture OpenGL takes: its error is reported, not assumed away.
  GLint largest = 0;
  ASSERT_EQ(on_main_thread([&] { return glGetIntegerv(GL_MAX_TEXTURE_SIZE, &largest), 0; }), "0");
  const std::vector<std::uint8_t> wide((static_cast<std::size_t>(largest) + 1) * 4, 0);
  EXPECT_EQ(on_main_thread([&] { return plugin_m_event_loop_31_image_to_texture(wide.data(), largest + 1, 1, texture); }),
            std::to_string(texture_gl_error));
  EXPECT_EQ(log().count({"ERROR", "glTexImage2D gl error: 0x501"}), 1u);

  // A rogue row length left in the context does not change the rows that are read.
  std::vector<std::uint8_t> back(pixels.size(), 0);
  EXPECT_EQ(on_main_thread([&] {
              glPixelStorei(GL_PACK_ROW_LENGTH, 64);
              const std::int32_t read = plugin_m_event_loop_32_texture_to_image(texture, back.data(), 4, 4);
              GLint row_length = 0;
              glGetIntegerv(GL_PACK_ROW_LENGTH, &row_length);
              glPixelStorei(GL_PACK_ROW_LENGTH, 0);
              return read != 0 ? read : row_length == 64 ? 0 : 2;
            }),
            "0");
  EXPECT_EQ(back, pixels);
}

TEST_F(MainLoopWindow, FailedDockIconCallLeavesNoWindow) {
  const auto fake = shm_test::bin_directory() / ("libplugin-event-loop-" NIMBO_TARGET_TRIPLE NIMBO_PLUGIN_SUFFIX);
  if (!std::filesystem::exists(fake)) GTEST_SKIP() << "the stand-in event-loop plugin is not built: " << fake;
  ensure_window();
  std::optional<unsigned> before;
  std::optional<unsigned> after;
  setenv("FAKE_EVENT_LOOP_RC_24", "5", 1);
  EXPECT_EQ(on_main_thread([&] {
              before = x_top_level_window_count();
              GLFWwindow* window = plugin_m_event_loop_20_init_glfw_context(2, 1, false, false);
              after = x_top_level_window_count();
              return window == nullptr ? 0 : 1;
            }),
            "0");
  unsetenv("FAKE_EVENT_LOOP_RC_24");
  EXPECT_EQ(log().count({"ERROR", "plugin_g_event_loop_10_hide_mac_dock_icon err: 5"}), 1u);
  ASSERT_TRUE(before.has_value() && after.has_value());
  EXPECT_GE(*before, 1u);  // the loop's own hidden window
  EXPECT_EQ(*after, *before);
}

// Without an X server no window can be made; the polling then leaves GLFW alone instead of
// logging its "not initialised" error every second.
int without_display_story() {
  unsetenv("DISPLAY");
  unsetenv("WAYLAND_DISPLAY");
  auto& log = log_capture::LogCapture::instance();
  const FaceVersionConfig config = b_face_config();
  if (EventManagerLoop::init_basic_window(&config) != EventManagerLoop::window_not_made) return 10;
  if (log.count({"ERROR", "gl init result: 0"}) != 1) return 11;
  const std::size_t after_init = log.count({"ERROR", "gl code: "});
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));
  if (log.count({"ERROR", "gl code: "}) != after_init) return 12;
  // The next Basic Init tries again.
  if (EventManagerLoop::init_basic_window(&config) != EventManagerLoop::window_not_made) return 13;
  if (log.count({"ERROR", "gl init result: 0"}) != 2) return 14;
  return 0;
}

TEST(MainLoopWithoutDisplay, NoWindowAndNoPollingErrors) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(std::_Exit(without_display_story()), ::testing::ExitedWithCode(0), "");
}

}  // namespace

// The service's arrangement: the main thread runs the command loop; the tests post to it.
int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // The data tree's first use prints to standard output, which must stay clean for the test list.
  if (GTEST_FLAG_GET(list_tests)) return RUN_ALL_TESTS();
  (void)log_capture::LogCapture::instance();
  CommandMainLoop::vorn_main_loop_pointer = command_main_loop_10_manager_alloc(&CommandMainLoop::vorn_main_sender_ptr);
  int tests_result = 1;
  std::thread tests([&tests_result] {
    tests_result = RUN_ALL_TESTS();
    crossed_shared_zoviviroz::crossed_system_run_time::ProcessStop::request();
  });
  // The final wait runs in the test environment's tear-down; it raises the stop that ends the loop.
  const std::int32_t loop_result = CommandMainLoop::loop_render_with_face();
  tests.join();
  if (tests_result != 0) return tests_result;
  if (loop_result != 0) std::fprintf(stderr, "command loop ended with %d\n", loop_result);
  return loop_result == 0 ? 0 : 3;
}
