/*
 * Tests how launch parameters are read from command line arguments, completed with defaults,
 * context directories and feature flags, and how the service reports back on the console. Data
 * goes from argument text to a decoded request, then to the effective request that the process
 * uses. In the other direction a response is encoded as text, wrapped in markers and parsed again.
 * Build stamps, which the response carries, are checked per target. The parameters shared by a
 * whole process are read from its own arguments, so those cases run in a probe process.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cctype>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "crossed_shared_crab/crossed_system_const/compiled_info.hpp"
#include "crossed_shared_zoviviroz/crossed_system_const/const_value_directory.hpp"
#include "crossed_shared_zoviviroz/crossed_system_run_time/const_run_time_native.hpp"
#include "nimbo_shared_frog/nimbo_frog_both/service_launcher_parameter/service_launcher_parameter_extra.hpp"
#include "support/launch_text.hpp"
#include "support/process_probe.hpp"
#include "support/temp_directory.hpp"
#include "nimbo_test/console_capture.hpp"

namespace {

using namespace nimbo_shared_frog::nimbo_frog_both::service_launcher_parameter;
using gibbon_test::launch_text;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using Flag = ServiceParameterRequest::FeatureFlagMessage;
using Target = ConstValueEnumArchOsEnv;

// Sets the level to Info because the default is Debug; a test can then see whether the decoded
// level was kept or replaced.
ServiceParameterRequest rooted_parameter(const std::string& root) {
  ServiceParameterRequest parameter;
  parameter.mutable_directory_config()->set_service_rooting_directory_path(root);
  parameter.mutable_log_level_zizud_info()->set_log_level_field(ServiceParameterRequest::LogLevelMessage::Info);
  return parameter;
}

std::string lower(std::string text) {
  // The cast to unsigned char is needed because tolower is undefined for negative values, which a
  // plain char can hold.
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// Encodes each character, even those that need no escaping, so the decoder has to undo all of it:
// "0A" becomes "%30%41".
std::string percent_encoded(const std::string& text) {
  std::string out;
  for (const char c : text) out += fmt::format("%{:02X}", c);
  return out;
}

// One argument list with its expected outcome. An empty decoded_root means that nothing decodes,
// and printed holds one fragment for each line expected on standard output.
struct DecodeCase {
  const char* name;
  std::vector<std::string> arguments;
  std::optional<std::string> decoded_root;
  std::vector<std::string> printed;
};

// An argument that is tried and does not read costs one printed line, and the search goes on. With
// "zz" and "0001" the first fails as a number and the second as a message, giving two lines and no
// result. Empty arguments and options print nothing, and an option is recognised even behind a
// leading space.
TEST(LaunchArgumentTest, FirstArgumentThatReadsIsTheLaunchParameter) {
  const std::string first = launch_text(rooted_parameter("/first"));
  const std::string second = launch_text(rooted_parameter("/second"));
  const std::vector<DecodeCase> cases = {
      {"program path only", {"./service"}, std::nullopt, {"from_str_radix error: "}},
      {"launch argument", {"./service", first}, "/first", {"from_str_radix error: "}},
      {"second valid argument unread", {"./service", first, second}, "/first", {"from_str_radix error: "}},
      {"lower case", {lower(first)}, "/first", {}},
      {"percent-encoded", {percent_encoded(first)}, "/first", {}},
      {"empty arguments are passed over", {"", first}, "/first", {}},
      {"options are passed over", {"--flag=ProcessCrashServer", " --log-level=info", first}, "/first", {}},
      {"bytes below 8 are no message", {"0001", first}, "/first",
       {"proto_from_compress_url_safe_string error: ServiceParameterRequest, "}},
      {"not UTF-8 after percent-decoding", {"%FF%FE", first}, "/first", {"from_url_safe_string error: "}},
      {"nothing reads", {"zz", "0001"}, std::nullopt, {"from_str_radix error: ", "proto_from_compress_url_safe_string"}},
  };
  for (const auto& c : cases) {
    // Starts anew for each case so that the line count below covers this one call only.
    nimbo_test::capture_stdout();
    const auto decoded = ServiceParameterRequestExtra::decode_from_arguments(c.arguments);
    const std::string printed = nimbo_test::captured_stdout();
    // Must be an ASSERT: the check below dereferences decoded_root, which is valid only when both
    // sides agree that there is a value.
    ASSERT_EQ(decoded.has_value(), c.decoded_root.has_value()) << c.name;
    if (decoded) {
      EXPECT_EQ(decoded->directory_config().service_rooting_directory_path(), *c.decoded_root) << c.name;
    }
    // Compares the number of line ends with the number of expected fragments, so an extra message
    // fails the case even if all fragments are found.
    EXPECT_EQ(static_cast<std::size_t>(std::count(printed.begin(), printed.end(), '\n')), c.printed.size())
        << c.name << ": " << printed;
    for (const auto& text : c.printed) EXPECT_THAT(printed, HasSubstr(text)) << c.name;
  }
}

// The suffix and time are fixed texts that differ from each other, so fields mixed up in a
// conversion would show.
ContextInputGlobal context_of(const std::string& root) { return ContextInputGlobal{root, "suffix", "time"}; }

// Starts from no decoded request at all, so each value seen here comes from the defaults or from
// the context.
TEST(EffectiveParameterTest, DefaultsAreCompletedWithContextAndSchedulerAndEncodeEveryRequiredField) {
  const auto parameter = ServiceParameterRequestExtra::effective_parameter(std::nullopt, context_of("/root"), {});
  EXPECT_EQ(parameter.log_level_zizud_info().log_level_field(), ServiceParameterRequest::LogLevelMessage::Debug);
  EXPECT_EQ(parameter.video_buffer_format(), ServiceParameterRequest::B_G_R_A);
  EXPECT_TRUE(parameter.console_log_output());
  EXPECT_TRUE(parameter.using_shared_memory());
  EXPECT_TRUE(parameter.scheduler_config().using_single_scheduler());
  EXPECT_EQ(parameter.scheduler_config().time_sec_blocking(), 8U);
  EXPECT_EQ(parameter.directory_config().service_rooting_directory_path(), "/root");
  EXPECT_EQ(parameter.directory_config().log_directory_input_suffix(), "suffix");
  EXPECT_EQ(parameter.directory_config().log_directory_input_time(), "time");
  EXPECT_TRUE(parameter.has_feature_flag_data());
  EXPECT_TRUE(ServiceParameterRequestExtra::feature_enum_vec(parameter).empty());
  // A strict parse fails on a missing required field. Unset fields with a default read correctly
  // in memory but are not written out, so only this round trip shows that they were really set.
  ServiceParameterRequest strict;
  EXPECT_TRUE(strict.ParseFromString(parameter.SerializeAsString()));
}

// Defaults may fill only what is absent. The decoded false and 0 look like empty values but were
// set on purpose, so they must not turn into the default true and 8.
TEST(EffectiveParameterTest, DecodedValuesAreKeptButTheDirectoriesAreTheContexts) {
  ServiceParameterRequest decoded = rooted_parameter("/decoded");
  decoded.mutable_scheduler_config()->set_using_single_scheduler(false);
  decoded.mutable_scheduler_config()->set_time_sec_blocking(0);
  decoded.set_video_buffer_format(ServiceParameterRequest::R_G_B_A);
  decoded.mutable_feature_flag_data()->add_feature_vec_enum(Flag::LiveServiceMustCrash);
  const auto parameter =
      ServiceParameterRequestExtra::effective_parameter(decoded, context_of("/context"), {"LiveServiceMustCrash"});
  EXPECT_FALSE(parameter.scheduler_config().using_single_scheduler());
  EXPECT_EQ(parameter.scheduler_config().time_sec_blocking(), 0U);
  EXPECT_EQ(parameter.video_buffer_format(), ServiceParameterRequest::R_G_B_A);
  EXPECT_EQ(parameter.log_level_zizud_info().log_level_field(), ServiceParameterRequest::LogLevelMessage::Info);
  // The decoded request names /decoded, yet the context's root is the one that counts in the
  // effective request.
  EXPECT_EQ(parameter.directory_config().service_rooting_directory_path(), "/context");
  // The flag is named once in the request and once as an option and appears twice, so the two
  // sources are appended without removing duplicates.
  EXPECT_THAT(ServiceParameterRequestExtra::feature_enum_vec(parameter),
              ElementsAreArray({Flag::LiveServiceMustCrash, Flag::LiveServiceMustCrash}));
}

// Each entry of values is the text of one flag option, which may name several flags; flags lists
// the expected result in order.
struct FlagCase {
  std::vector<std::string> values;
  std::vector<FeatureEnum> flags;
};

// Names are searched for inside each text, so separators do not matter and even names run together
// are found, but upper and lower case do. One text yields a flag at most once and in a fixed
// order: "ProcessCrashServer,DisableCrashReport" gives DisableCrashReport first. Two separate
// texts with the same name yield it twice.
TEST(FeatureFlagTest, OptionValuesSwitchOnTheFlagsTheyName) {
  const std::vector<FlagCase> cases = {
      {{"ProcessCrashServer,DisableCrashReport"}, {Flag::DisableCrashReport, Flag::ProcessCrashServer}},
      {{"LiveServiceMustCrash LiveServiceMustCrash"}, {Flag::LiveServiceMustCrash}},
      {{"LiveServiceMustCrash", "LiveServiceMustCrash"}, {Flag::LiveServiceMustCrash, Flag::LiveServiceMustCrash}},
      {{"processcrashserver"}, {}},
      {{"  ProcessCrashServer  "}, {Flag::ProcessCrashServer}},
      {{"ProcessDisplayCaptureLiveServiceSyncRequestRender"}, {Flag::LiveServiceSyncRequestRender, Flag::ProcessDisplayCapture}},
      {{}, {}},
  };
  for (const auto& c : cases) {
    ServiceParameterRequest parameter;
    ServiceParameterRequestExtra::append_feature_flags(parameter, c.values);
    // ElementsAreArray compares the order too, so a change in the search order would fail these
    // cases.
    EXPECT_THAT(ServiceParameterRequestExtra::feature_enum_vec(parameter), ElementsAreArray(c.flags));
  }
}

// Builds the message by hand because the generated setters take enum values, while the number 7
// belongs to no flag.
TEST(FeatureFlagTest, NumbersThatAreNoFlagAreDropped) {
  // feature_flag_data (15) holding 300, 7 and 300.
  const std::string bytes("\x7A\x08\x10\xAC\x02\x10\x07\x10\xAC\x02", 10);
  ServiceParameterRequest parameter;
  // The partial parse is needed because these bytes carry only the flags, and a strict parse would
  // refuse the missing required fields.
  ASSERT_TRUE(parameter.ParsePartialFromString(bytes));
  EXPECT_THAT(ServiceParameterRequestExtra::feature_enum_vec(parameter),
              ElementsAreArray({Flag::ProcessCrashServer, Flag::ProcessCrashServer}));
  EXPECT_TRUE(ServiceParameterRequestExtra::has_feature(parameter, Flag::ProcessCrashServer));
  EXPECT_FALSE(ServiceParameterRequestExtra::has_feature(parameter, Flag::ProcessDisplayCapture));
  EXPECT_EQ(ServiceParameterRequestExtra::flag_arg(), "flag");
}

// Goes from context to message and back, so a field that is swapped or lost in either direction
// shows up in the last three checks.
TEST(DirectoryConfigTest, ContextFieldsCorrespondOneToOne) {
  const auto config = DirectoryConfigExtra::from_context_global_input(context_of("/r"));
  EXPECT_TRUE(config.has_service_rooting_directory_path() && config.has_log_directory_input_suffix() &&
              config.has_log_directory_input_time());
  const auto context = DirectoryConfigExtra::to_context_global_input(config);
  EXPECT_EQ(context.m_rooting_directory_path, "/r");
  EXPECT_EQ(context.m_log_directory_suffix_only, "suffix");
  EXPECT_EQ(context.m_log_directory_time_only, "time");
}

// Fills port, time, directories and build stamps so that the response can be encoded and read
// back. The build info is dereferenced unchecked, which relies on the running target having
// stamps; BuildStampTest asserts that.
ServiceParameterResponse sample_response() {
  ServiceParameterResponse response;
  response.set_current_web_socket_listening_port(20104);
  response.set_launch_time_micro_sec(42);
  *response.mutable_directory_config() = DirectoryConfigExtra::from_context_global_input(context_of("/r"));
  *response.mutable_build_info() = *AutoProtoBuildInfoExtra::get_compiled_time_stamp_target();
  return response;
}

TEST(ConsoleBlockTest, IncludeContentWrapsTheTextInTheMarkers) {
  EXPECT_EQ(ServiceParameterResponseExtra::include_content("0A0B"), "[launch-parameter]0A0B[/launch-parameter]");
}

// Three forms must give the same report: a marked block inside a log line, the encoded text alone,
// and two blocks amid other text. In the last form the first block has to win, since the second
// holds only "00".
TEST(ConsoleBlockTest, ReportIsReadFromTheConsoleLineOrBareText) {
  const std::string hex = launch_text(sample_response());
  for (const std::string& output :
       {"service launched: " + ServiceParameterResponseExtra::include_content(hex) + "\n", hex,
        "noise [launch-parameter]" + hex + "[/launch-parameter] and " + ServiceParameterResponseExtra::include_content("00")}) {
    auto parsed = ServiceParameterResponseExtra::parse_from_console_output(output);
    // The loop goes on to dereference parsed, so a failed parse has to end the test here with its
    // error text.
    ASSERT_TRUE(parsed) << parsed.error();
    EXPECT_EQ(parsed->current_web_socket_listening_port(), 20104U);
    EXPECT_EQ(parsed->directory_config().service_rooting_directory_path(), "/r");
  }
}

// Failure must come back as an error value with the position or cause in its text, and white space
// inside the block is not skipped.
TEST(ConsoleBlockTest, MisplacedMarkersAndWhiteSpaceFail) {
  auto reversed = ServiceParameterResponseExtra::parse_from_console_output("[/launch-parameter]00[launch-parameter]");
  ASSERT_FALSE(reversed);
  EXPECT_THAT(reversed.error().to_string(),
              HasSubstr("service_launcher_parameter_extra.cpp"));
  // The closing marker stands at 0 and is 19 characters long, the digits take 2 and the opening
  // marker 18, so the content would start at 39, behind its own end.
  EXPECT_THAT(reversed.error().to_string(), HasSubstr(": index out: 39, 0, [/launch-parameter]00[launch-parameter]"));
  auto spaced = ServiceParameterResponseExtra::parse_from_console_output("[launch-parameter]08 01[/launch-parameter]");
  ASSERT_FALSE(spaced);
  EXPECT_THAT(spaced.error().to_string(), HasSubstr("from_str_radix error: "));
}

// The expected stamps come from a default-constructed message, so they are the defaults of its
// fields. The names cross over: compiled_time_stamp_from_proto is filled from the binary stamp
// field, and proto_build_time_stamp from the proto one.
TEST(BuildStampTest, LinuxTargetReadsItsOwnStampFields) {
  const AutoProtoBuildInfo info;
  auto build_info = AutoProtoBuildInfoExtra::get_compiled_time_stamp_target(Target::X86_64UnknownLinuxGnu);
  ASSERT_TRUE(build_info) << build_info.error();
  EXPECT_EQ(build_info->proto_build_time_stamp(), info.proto_time_stamp_x86_64_unknown_linux_gnu());
  EXPECT_EQ(build_info->compiled_target_string(), "x86_64-unknown-linux-gnu");
  EXPECT_EQ(build_info->compiled_time_stamp_from_binary(),
            crossed_shared_crab::crossed_system_const::CompiledInfo::crate_crab_compiled_time_stamp());
  EXPECT_EQ(build_info->compiled_time_stamp_from_proto(), info.binary_time_stamp_x86_64_unknown_linux_gnu());
  EXPECT_TRUE(build_info->IsInitialized());
  // Without an argument the target is the one this program was built for.
  auto running = AutoProtoBuildInfoExtra::get_compiled_time_stamp_target();
  ASSERT_TRUE(running);
  EXPECT_EQ(running->compiled_target_string(), NIMBO_TARGET_TRIPLE);
}

// Each row pairs a target with the two fields named after it, so a lookup that reads another
// target's field is noticed wherever their stamps differ.
TEST(BuildStampTest, EveryTargetReadsItsFieldsAndTargetsWithoutFieldsFail) {
  const AutoProtoBuildInfo info;
  struct StampCase {
    Target target;
    std::string proto;
    std::string binary;
  };
  const std::vector<StampCase> cases = {
      {Target::Aarch64AppleDarwin, info.proto_time_stamp_aarch64_apple_darwin(), info.binary_time_stamp_aarch64_apple_darwin()},
      {Target::X86_64AppleDarwin, info.proto_time_stamp_x86_64_apple_darwin(), info.binary_time_stamp_x86_64_apple_darwin()},
      {Target::X86_64PcWindowsMsvc, info.proto_time_stamp_x86_64_pc_windows_msvc(), info.binary_time_stamp_x86_64_pc_windows_msvc()},
      {Target::I686PcWindowsGnu, info.proto_time_stamp_i686_pc_windows_gnu(), info.binary_time_stamp_i686_pc_windows_gnu()},
      {Target::Wasm32UnknownUnknown, info.proto_time_stamp_wasm32_unknown_unknown(), info.binary_time_stamp_wasm32_unknown_unknown()},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(*AutoProtoBuildInfoExtra::get_proto_build_time_stamp_from_proto(info, c.target), c.proto);
    EXPECT_EQ(*AutoProtoBuildInfoExtra::get_binary_compiled_time_stamp_from_proto(info, c.target), c.binary);
  }
  // This target has no stamp fields, and the lookup has to say so with its name instead of
  // returning an empty stamp. The proto stamp's error is the one the combined lookup reports.
  auto proto = AutoProtoBuildInfoExtra::get_compiled_time_stamp_target(Target::Aarch64UnknownLinuxGnu);
  ASSERT_FALSE(proto);
  EXPECT_THAT(proto.error().to_string(), HasSubstr(": not supported proto build stamp: aarch64-unknown-linux-gnu"));
  auto binary = AutoProtoBuildInfoExtra::get_binary_compiled_time_stamp_from_proto(info, Target::Aarch64UnknownLinuxGnu);
  ASSERT_FALSE(binary);
  EXPECT_THAT(binary.error().to_string(), HasSubstr(": not supported binary compiled stamp: aarch64-unknown-linux-gnu"));
}

// The stamps are field defaults, and defaults are not written unless the fields are set. The
// strict parse succeeds only if with_every_stamp sets the required ones.
TEST(BuildStampTest, EveryStampIsEncoded) {
  AutoProtoBuildInfo strict;
  EXPECT_TRUE(strict.ParseFromString(AutoProtoBuildInfoExtra::with_every_stamp().SerializeAsString()));
  EXPECT_EQ(strict.proto_time_stamp_x86_64_unknown_linux_gnu(), AutoProtoBuildInfo().proto_time_stamp_x86_64_unknown_linux_gnu());
}

// Checks that the report takes its port from the remote info passed in, and its directories from
// the context of the running process.
TEST(ServiceReportTest, ReportCarriesBuildPortTimeAndTheContextsDirectories) {
  ProtoRemoteInfo remote;
  remote.set_remote_type(ProtoRemoteInfo::ProcessBinaryRouter);
  remote.mutable_port_info()->set_static_listening_port(20117);
  // Read before the report is made, so it is a lower bound for the launch time; an exact value
  // could not be predicted.
  const auto before = static_cast<std::uint64_t>(crossed_shared_zoviviroz::crossed_system_const::elapsed_micro_sec());
  // The report is produced as a future, so the test blocks until it is finished before looking at
  // the result.
  auto report = crossed_shared_zoviviroz::crossed_system_run_time::ConstRunTimeNative::block_on_future(
      ServiceParameterResponseExtra::generate_response(remote));
  ASSERT_TRUE(report) << report.error();
  EXPECT_EQ(report->current_web_socket_listening_port(), 20117U);
  EXPECT_GE(report->launch_time_micro_sec(), before);
  EXPECT_EQ(report->build_info().compiled_target_string(), NIMBO_TARGET_TRIPLE);
  const auto context = crossed_shared_zoviviroz::crossed_system_const::get_rooting_directory_context();
  EXPECT_EQ(report->directory_config().service_rooting_directory_path(), context->m_rooting_directory_path);
  EXPECT_EQ(report->directory_config().log_directory_input_time(), context->m_log_directory_time_only);
  // Confirms that no required field was left out, which the single checks above would not reveal.
  EXPECT_TRUE(report->IsInitialized());
}

// The process-wide parameters, read from this process's own arguments.
NIMBO_PROBE_SCENARIO(effective_parameter) {
  const auto decoded = ServiceParameterRequestExtra::once_cell_zizud_input_parameter_src();
  const auto effective = ServiceParameterRequestExtra::once_cell_zizud_input_parameter_default();
  std::printf("decoded=[%s]\n", decoded ? (*decoded)->directory_config().service_rooting_directory_path().c_str() : "none");
  std::string flags;
  // Writes each flag as its number followed by a space, so a list that is not empty ends in a
  // space, and the expected text must too.
  for (auto flag : ServiceParameterRequestExtra::feature_enum_vec(*effective)) flags += std::to_string(flag) + " ";
  std::printf("flags=[%s]\n", flags.c_str());
  // Compares the pointers and not the contents: a second call has to return the same object, not
  // an equal one built again.
  std::printf("same=[%d]\n", ServiceParameterRequestExtra::once_cell_zizud_input_parameter_default() == effective);
  std::printf("root=[%s]\n", effective->directory_config().service_rooting_directory_path().c_str());
  return 0;
}

// Sends flags by both routes, inside the launch text and as options on either side of it.
TEST(ProcessParameterTest, ArgumentsAndFlagOptionsMakeTheProcessParameters) {
  nimbo_test::TempDirectory root;
  ServiceParameterRequest parameter = rooted_parameter(root / "launch");
  parameter.mutable_feature_flag_data()->add_feature_vec_enum(Flag::LiveServiceMustCrash);
  const auto result = nimbo_test::run_probe(
      "effective_parameter",
      nimbo_test::rooted_at(root.path(), {"--flag=ProcessDisplayCapture", launch_text(parameter), " --flag=LiveServiceMustCrash "}));
  EXPECT_EQ(result.exit_code, 0) << result.output;
  EXPECT_EQ(nimbo_test::printed(result.output, "decoded"), root / "launch");
  // 201 from the request comes first, then the options in argument order: 400 for
  // ProcessDisplayCapture and 201 again for LiveServiceMustCrash. The spaces around the last
  // option do not keep it from being read.
  EXPECT_EQ(nimbo_test::printed(result.output, "flags"), "201 400 201 ");
  EXPECT_EQ(nimbo_test::printed(result.output, "same"), "1");
  // The context was resolved without the launch parameter's root (nothing set it first).
  EXPECT_EQ(nimbo_test::printed(result.output, "root"), root.path());
}

// The request is absent here rather than empty, so the probe prints none, while the effective
// parameters still exist and hold no flags.
TEST(ProcessParameterTest, WithoutLaunchArgumentTheDefaultsApply) {
  nimbo_test::TempDirectory root;
  const auto result = nimbo_test::run_probe("effective_parameter", nimbo_test::rooted_at(root.path()));
  EXPECT_EQ(result.exit_code, 0) << result.output;
  EXPECT_EQ(nimbo_test::printed(result.output, "decoded"), "none");
  EXPECT_EQ(nimbo_test::printed(result.output, "flags"), "");
}

}  // namespace
