#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "export_binary/export_binary.hpp"
#include "plugin-register/register_inverse_display_plugin.hpp"
#include "support/process_probe.hpp"
#include "support/temp_directory.hpp"

namespace {

using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::Not;

// A closing newline adds no empty entry: "a\nb\n" gives two lines, and empty text gives none.
// Exact trace comparisons rely on this.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The registration code goes out as text and the scenario itself returns 0, so the exit code tells
// only whether the scenario ran through. The flush puts the line out at once, even if the process
// were to end badly afterwards.
NIMBO_PROBE_SCENARIO(register_plugins) {
  std::printf("code=[%d]\n", register_proto_plugin());
  std::fflush(stdout);
  return 0;
}

// Display capture has an entry point of its own and is tried apart from the other plugins. Its
// code is also passed as text, so a refusal such as 4 still leaves an exit code of 0.
NIMBO_PROBE_SCENARIO(register_display_capture) {
  std::printf("code=[%d]\n", just_register_plugin_inverse_display());
  std::fflush(stdout);
  return 0;
}

// The order is part of the expectation, since traces are compared position by position. The cases
// also take prefixes by count, so a step added near the front means adjusting those counts.
const std::vector<std::string> zizud_steps = {
    "plugin_c_zizud_live_09_set_env_ref",
    "plugin_c_zizud_live_10_register_launch_parameter",
    "plugin_c_zizud_live_12_0_register_zizud_send_to_zizud_render_sync_request",
    "plugin_c_zizud_live_12_1_register_zizud_send_to_zizud_render_async_request",
    "plugin_c_zizud_live_13_0_register_process_video_buffer",
    "plugin_c_zizud_live_13_1_register_write_video_to_memory",
    "plugin_c_zizud_live_14_register_print_bridge_log_with_level",
    "plugin_c_zizud_live_15_register_alloc_memory_manager",
    "plugin_c_zizud_live_16_register_get_proto_build_info",
    "plugin_c_zizud_live_17_register_remove_shared_memory_info",
    "plugin_c_zizud_live_18_register_alloc_shared_memory_info",
    "plugin_c_zizud_live_19_register_has_valid_video_capture_access",
    "plugin_c_zizud_live_20_register_read_all_capture_data",
    "plugin_c_zizud_live_21_register_read_ident_capture_data",
};
// The render_iced call belongs to this sequence and comes sixth, so the first five entries end
// with the write_video_to_memory step.
const std::vector<std::string> tencent_steps = {
    "plugin_c_tencent_live_09_set_env_ref",
    "plugin_c_tencent_live_12_0_register_tencent_live_send_to_tencent_render_sync_request",
    "plugin_c_tencent_live_12_1_register_tencent_live_send_to_tencent_render_async_request",
    "plugin_c_tencent_live_13_0_register_process_video_buffer",
    "plugin_c_tencent_live_13_1_register_write_video_to_memory",
    "plugin_c_render_iced_09_set_env_ref",
    "plugin_c_tencent_live_13_5_register_generate_user_signature",
    "plugin_c_tencent_live_13_6_register_event_loop_init",
    "plugin_c_tencent_live_14_register_print_bridge_log_with_level",
    "plugin_c_tencent_live_15_register_alloc_memory_manager",
    "plugin_c_tencent_live_16_register_get_proto_build_info",
    "plugin_c_tencent_live_17_register_remove_shared_memory_info",
    "plugin_c_tencent_live_18_register_alloc_shared_memory_info",
    "plugin_c_tencent_live_19_register_has_valid_video_capture_access",
    "plugin_c_tencent_live_20_register_read_all_capture_data",
    "plugin_c_tencent_live_21_register_read_ident_capture_data",
};
// Entries follow the order of the calls, not their numbers: 71 comes before 70. A trace line can
// also hold an argument, as with the null command sender.
const std::vector<std::string> face_steps = {
    "plugin_c_event_loop_09_set_env_ref",
    "plugin_c_export_face_09_set_env_ref",
    "plugin_c_export_face_71_set_command_sender null",
    "plugin_c_export_face_70_register_init_basic_window",
    "plugin_c_export_face_20_1_register_u_face_send_to_face_render_request",
    "plugin_c_export_face_21_0_register_allow_process_video_buffer_zizud_live",
    "plugin_c_export_face_21_1_register_allow_process_video_buffer_tencent_live",
};

// The count must not exceed the number of steps, or the range would run past the end. It includes
// the refused step, because that call is traced too.
std::vector<std::string> first_of(const std::vector<std::string>& steps, std::size_t count) {
  return {steps.begin(), steps.begin() + static_cast<long>(count)};
}

std::vector<std::string> joined(std::initializer_list<std::vector<std::string>> parts) {
  std::vector<std::string> all;
  for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

struct RegistrationCase {
  const char* name;
  std::map<std::string, std::optional<std::string>> codes;
  std::vector<std::string> trace;
  std::vector<std::string> logged;
};

TEST(PluginRegistrationTest, StepsRunInOrderAndAFailingStepStopsOnlyItsPlugin) {
  // A refusal cuts short only its own plugin's list. With Tencent's step 13_1 returning 2, the
  // trace holds all 14 Zizud steps, the first 5 Tencent steps and all 7 face steps, 26 lines in
  // place of 37.
  const std::vector<RegistrationCase> cases = {
      {"every step accepted", {}, joined({zizud_steps, tencent_steps, face_steps}), {}},
      {"launch parameter refused",
       {{"FAKE_ZIZUD_LIVE_RC_10", "5"}},
       joined({first_of(zizud_steps, 2), tencent_steps, face_steps}),
       {"service: plugin_r_zizud_live_10_register_launch_parameter err: 5",
        "service: just_register_plugin_zizud_live err: 5, zizud live can not use"}},
      {"sync sender refused",
       {{"FAKE_ZIZUD_LIVE_RC_12_0", "3"}},
       joined({first_of(zizud_steps, 3), tencent_steps, face_steps}),
       {"service: plugin_r_zizud_live_12_0_register_zizud_send_to_zizud_render_request err: 3"}},
      {"frame writer refused by Tencent",
       {{"FAKE_TENCENT_LIVE_RC_13_1", "2"}},
       joined({zizud_steps, first_of(tencent_steps, 5), face_steps}),
       {"service: plugin_r_tencent_live_13_1_register_write_video_to_memory err: 2",
        "service: just_register_plugin_tencent_live err: 2, tencent live can not use"}},
      {"window initialiser refused by the U face",
       {{"FAKE_EXPORT_FACE_RC_70", "9"}},
       joined({zizud_steps, tencent_steps, first_of(face_steps, 4)}),
       {"service: plugin_r_export_face_70_register_init_basic_window error, u face can not use: 9",
        "service: just_register_plugin_u_face_native err: 9, u face can not use"}},
  };
  for (const auto& c : cases) {
    nimbo_test::TempDirectory root;
    auto options = nimbo_test::rooted_at(root.path());
    // Replaces the whole environment map rather than adding to it. The insert that follows keeps
    // existing keys, so a case can add codes but can't override these three entries.
    options.env = {{"CRISP_DATA_ROOT", root.path()}, {"HOME", root / "home"}, {"FAKE_PLUGIN_TRACE", root / "trace.txt"}};
    options.env.insert(c.codes.begin(), c.codes.end());
    const auto result = nimbo_test::run_probe("register_plugins", options);
    // A failed probe ends the whole test, leaving out the remaining cases, whereas the checks
    // after it only record a failure and go on.
    ASSERT_EQ(result.exit_code, 0) << c.name << "\n" << result.output;
    // Plugin failures are only logged: the handlers were registered all the same.
    EXPECT_EQ(nimbo_test::printed(result.output, "code"), "0") << c.name;
    // Length and order must both match, so a call made after a refused step fails the case just as
    // a missing one does.
    EXPECT_THAT(lines_of(nimbo_test::read_text_file(root / "trace.txt")), ElementsAreArray(c.trace)) << c.name;
    for (const auto& text : c.logged) EXPECT_THAT(result.output, HasSubstr(text)) << c.name;
  }
}

// The event loop step returns 4, and that code must come back unchanged. The trace then ends at
// the refused step, and the version line, which belongs to the configuration made later, must be
// missing.
TEST(DisplayCaptureRegistrationTest, RefusedInitialiserCreatesNoConfiguration) {
  nimbo_test::TempDirectory root;
  auto options = nimbo_test::rooted_at(root.path());
  options.env["FAKE_PLUGIN_TRACE"] = root / "trace.txt";
  options.env["FAKE_INVERSE_DISPLAY_RC_11_00"] = "4";
  const auto result = nimbo_test::run_probe("register_display_capture", options);
  ASSERT_EQ(result.exit_code, 0) << result.output;
  EXPECT_EQ(nimbo_test::printed(result.output, "code"), "4");
  EXPECT_THAT(result.output, HasSubstr("service: plugin_r_inverse_display_11_00_register_event_loop_init err: 4"));
  EXPECT_THAT(result.output, Not(HasSubstr("just_register_plugin_inverse_display version: ")));
  EXPECT_THAT(lines_of(nimbo_test::read_text_file(root / "trace.txt")),
              ElementsAreArray({"plugin_c_inverse_display_09_set_env_ref",
                                "plugin_c_inverse_display_11_00_register_event_loop_init"}));
}

// Here the event loop step is accepted and the launch of the capture task returns 6. The
// configuration is therefore built, logged and handed over before the refusal becomes the result.
TEST(DisplayCaptureRegistrationTest, CaptureTaskReceivesAnOpenGl21Configuration) {
  nimbo_test::TempDirectory root;
  auto options = nimbo_test::rooted_at(root.path());
  options.env["FAKE_PLUGIN_TRACE"] = root / "trace.txt";
  options.env["FAKE_INVERSE_DISPLAY_RC_10_00"] = "6";
  const auto result = nimbo_test::run_probe("register_display_capture", options);
  ASSERT_EQ(result.exit_code, 0) << result.output;
  EXPECT_EQ(nimbo_test::printed(result.output, "code"), "6");
  EXPECT_THAT(result.output, HasSubstr("service: just_register_plugin_inverse_display version: face_u_field_data {\n}"));
  const auto trace = lines_of(nimbo_test::read_text_file(root / "trace.txt"));
  // Guards the index below. The first two lines are the environment and event loop steps, so the
  // launch is the third, at index 2.
  ASSERT_GE(trace.size(), 3U);
  EXPECT_EQ(trace[2], "plugin_c_inverse_display_10_00_launch_capture_task 5200");
}

// A null closure must be accepted and answered with 0, so a caller that holds none can pass it on
// without a check.
TEST(DisplayCaptureRegistrationTest, DropOfNothingDoesNothing) { EXPECT_EQ(drop_closure(nullptr), 0); }

}  // namespace
