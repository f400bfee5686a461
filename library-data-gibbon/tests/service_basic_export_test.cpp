/*
 * Tests the exported service functions the way a host calls them: with a raw target pointer plus a
 * setter callback that receives bytes, or with opaque handles for resource managers. The small
 * setters below play the host's part and let a test choose between accepting and refusing the
 * bytes. Results are read from return codes, and for several functions also from records in a
 * shared log capture, which tests clear when earlier records would disturb a count. Start-up is
 * tested in a separate probe process, whose printed values, console output and log file the last
 * tests compare.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "../../library-data-frog/tests/support/log_capture.hpp"
#include "crossed_shared_zoviviroz/crossed_system_const/const_value_directory.hpp"
#include "crossed_shared_zoviviroz/crossed_system_const/global_ref_union.hpp"
#include "crossed_shared_zoviviroz/crossed_system_pointer/pointer_box.hpp"
#include "nimbo_shared_gibbon/nimbo_gibbon_native/service_export/context_pass_export.hpp"
#include "nimbo_shared_gibbon/nimbo_gibbon_native/service_export/service_basic_export.hpp"
#include "proto_google_nimbo/business/auto_proto_build_info.pb.h"
#include "proto_google_nimbo/business/information/proto_build_info.pb.h"
#include "proto_google_nimbo/business/parameter_launching/service_parameter.pb.h"
#include "support/launch_text.hpp"
#include "support/process_probe.hpp"
#include "support/temp_directory.hpp"
#include "nimbo_test/console_capture.hpp"

namespace {

using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::Not;
using business::parameter_launching::service_parameter::ServiceParameterRequest;

// Strict parse into the message at `target`, as the host layer's setter does.
std::int32_t strict_setter(void* target, const std::uint8_t* data, std::size_t length) {
  // ParseFromArray also fails when a required field is missing, so a 0 from here shows that the
  // bytes were both well formed and complete.
  return static_cast<google::protobuf::Message*>(target)->ParseFromArray(data, static_cast<int>(length)) ? 0 : -1006;
}
// Leaves the target untouched and returns a code different from strict_setter's -1006, so a test
// can tell whether an export hands the setter's code on or replaces it.
std::int32_t refusing_setter(void*, const std::uint8_t*, std::size_t) { return -1005; }
// Takes the bytes by length and not up to a terminator, so the target has to be a std::string and
// the data need not end in a zero byte.
std::int32_t text_setter(void* target, const std::uint8_t* data, std::size_t length) {
  static_cast<std::string*>(target)->assign(reinterpret_cast<const char*>(data), length);
  return 0;
}

// "0x" and the address in upper-case hexadecimal without leading zeros.
std::string address_text(const void* pointer) {
  // Has to match the log's spelling character for character because the records are searched as
  // text; address 255 gives 0xFF.
  return fmt::format("0x{:X}", reinterpret_cast<std::uintptr_t>(pointer));
}

// Counts calls of allocate_object across tests, so a test that checks the number sets it to 0
// first.
int allocations = 0;
// Gives a new address on each call, which lets a test tell a resource leased again from a newly
// made one by comparing pointers.
void* allocate_object() {
  ++allocations;
  return new int(0);
}

// The strict setter makes the 0 meaningful: the export has to fill the required fields, or the
// parse would turn it into a failure.
TEST(BuildInfoExportTest, BuildInformationReachesTheSetter) {
  business::information::proto_build_info::ProtoBuildTargetInfo info;
  EXPECT_EQ(service_basic_export_21_set_debug_version_proto(&info, strict_setter), 0);
  EXPECT_EQ(info.compiled_target_string(), NIMBO_TARGET_TRIPLE);
  EXPECT_FALSE(info.proto_build_time_stamp().empty());
}

// The caller sees only -1 here. The setter's own -1005 survives in the error record, so the test
// has to look in both places.
TEST(BuildInfoExportTest, RefusingSetterGivesMinusOneWithTheSettersCode) {
  auto& capture = log_capture::LogCapture::instance();
  business::information::proto_build_info::ProtoBuildTargetInfo info;
  EXPECT_EQ(service_basic_export_21_set_debug_version_proto(&info, refusing_setter), -1);
  EXPECT_EQ(capture.count({"\"ERROR\"", "service_basic_export.cpp:", ": set_result i_set_proto_closure error: -1005"}), 1U);
}

// The status comes from an environment variable that changes between calls in one process, so the
// export has to read it anew on each call for the cases to pass.
TEST(CameraExportTest, OnlyAuthorizedAllowsTheCamera) {
  auto& capture = log_capture::LogCapture::instance();
  const std::vector<std::pair<const char*, bool>> cases = {
      {"NotDetermined", false}, {"Restricted", false}, {"Denied", false}, {"Authorized", true}};
  for (const auto& [status, allowed] : cases) {
    setenv("CRISP_FAKE_CAMERA_STATUS", status, 1);
    // Without this the counts would add up: Restricted and Denied log the same "output: false"
    // record as NotDetermined, so the second case would find two of them instead of one.
    capture.clear();
    EXPECT_EQ(service_basic_export_30_valid_has_video_capture_access(), allowed) << status;
    EXPECT_EQ(capture.count({"\"INFO\"", std::string("apple video access status: ") + status}), 1U) << status;
    EXPECT_EQ(capture.count({"\"DEBUG\"", std::string("io_dbg: service_basic_export_30_valid_has_video_capture_access: "
                                                      "input: , output: ") + (allowed ? "true" : "false")}),
              1U);
  }
  // Removes the variable so that the last status, Authorized, does not carry over into later
  // tests.
  unsetenv("CRISP_FAKE_CAMERA_STATUS");
}

// Follows the allocator count through a lease cycle: the first lease makes it 1, leasing again
// after a release keeps it at 1, and a further lease while the first resource is still out makes
// it 2.
TEST(ResourceManagerExportTest, ReleasedResourcesAreLeasedAgainWithoutTheAllocator) {
  auto& capture = log_capture::LogCapture::instance();
  void* manager = service_basic_export_43_resource_manager();
  allocations = 0;
  void* first = service_basic_export_40_resource_alloc(manager, allocate_object);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(allocations, 1);
  EXPECT_EQ(capture.count({"\"INFO\"", "resource pointer alloc: " +
                                           address_text(first)}),
            1U);
  EXPECT_EQ(service_basic_export_41_resource_release(manager, first), 0);
  // Getting the same address back shows that a released resource stays with its manager and is
  // handed out before the allocator is asked.
  EXPECT_EQ(service_basic_export_40_resource_alloc(manager, allocate_object), first);
  EXPECT_EQ(allocations, 1);
  void* second = service_basic_export_40_resource_alloc(manager, allocate_object);
  EXPECT_NE(second, first);
  EXPECT_EQ(allocations, 2);
  EXPECT_EQ(service_basic_export_41_resource_release(manager, second), 0);
  // Releasing the same address a second time still returns 0: the manager knows the address, and
  // being already released is no error.
  EXPECT_EQ(service_basic_export_41_resource_release(manager, second), 0);
}

// Covers the ways a lease or release can fail: an address the manager did not lease, a handle that
// holds something else, a null handle, and an allocator that gives null.
TEST(ResourceManagerExportTest, UnknownAddressesAndForeignHandlesFail) {
  auto& capture = log_capture::LogCapture::instance();
  void* manager = service_basic_export_43_resource_manager();
  void* other = service_basic_export_43_resource_manager();
  void* leased = service_basic_export_40_resource_alloc(manager, allocate_object);
  // Each manager knows only its own leases, so an address leased from one is unknown to the other
  // even though both are valid.
  EXPECT_EQ(service_basic_export_41_resource_release(other, leased), -1);
  EXPECT_EQ(capture.count({"\"ERROR\"", "pointer is not in map: " +
                                            address_text(leased)}),
            1U);
  // A real box handle holding a string, so the export has to notice the wrong content type and not
  // just a missing handle.
  void* foreign = crossed_shared_zoviviroz::crossed_system_pointer::BoxHandle::into_handle(std::string("not a manager"));
  allocations = 0;
  EXPECT_EQ(service_basic_export_40_resource_alloc(foreign, allocate_object), nullptr);
  // The handle is checked before the allocator runs. Otherwise an object would be made that no
  // manager could keep.
  EXPECT_EQ(allocations, 0);
  EXPECT_EQ(service_basic_export_41_resource_release(foreign, leased), -1);
  EXPECT_EQ(service_basic_export_40_resource_alloc(nullptr, allocate_object), nullptr);
  // A null from the allocator comes back as null, the same result as a bad handle, so a caller
  // cannot tell the two apart by the pointer.
  EXPECT_EQ(service_basic_export_40_resource_alloc(manager, [] { return static_cast<void*>(nullptr); }), nullptr);
}

// Eight threads lease from one manager with no release between them, so eight different addresses
// must come out.
TEST(ResourceManagerExportTest, ConcurrentLeasesNeverShareAResource) {
  void* manager = service_basic_export_43_resource_manager();
  std::vector<void*> leased(8);
  std::vector<std::thread> threads;
  // Each thread writes only its own slot, and the vector is not resized while they run, so the
  // slots need no lock. The joins below come before the first read.
  for (auto& slot : leased) threads.emplace_back([&slot, manager] { slot = service_basic_export_40_resource_alloc(manager, allocate_object); });
  for (auto& thread : threads) thread.join();
  // Sorting puts equal addresses next to each other, so adjacent_find reaches the end only if
  // there is no duplicate.
  std::sort(leased.begin(), leased.end());
  EXPECT_EQ(std::adjacent_find(leased.begin(), leased.end()), leased.end());
  // Nulls are counted separately because a single null has no equal neighbour and would pass the
  // duplicate check.
  EXPECT_EQ(std::count(leased.begin(), leased.end(), nullptr), 0);
}

// This process was started without the argument that carries the crash context, so the call fails
// at the prefix search. The time record is expected on this failing path too.
TEST(CrashExportTest, CrashServerWithoutContextFailsAndLogsItsTimeCost) {
  auto& capture = log_capture::LogCapture::instance();
  capture.clear();
  EXPECT_EQ(service_basic_export_11_00_process_crash_context(), -1);
  EXPECT_EQ(capture.count({"\"ERROR\"", "service_basic_export_11_00_process_crash_context error: ", "arg prefix not found: "}), 1U);
  EXPECT_EQ(capture.count({"\"INFO\"", "time cost: ", " sec(s)"}), 1U);
}

TEST(CrashExportTest, MustCrashTrapsWithAnIllegalInstruction) {
  // EXPECT_EXIT runs the call in a child process and looks at how that child ended, so the trap
  // does not take the test program down.
  EXPECT_EXIT(service_basic_export_10_07_must_crash(), ::testing::KilledBySignal(SIGILL), "");
}

TEST(ContextPassTest, EnvReferenceIsTheProcesss) {
  void* reference = nullptr;
  context_pass_10_get_ref_env(&reference);
  EXPECT_EQ(reference, crossed_shared_zoviviroz::crossed_system_const::GlobalRefUnion::load_pointer());
  // Passing no place to write to must simply return; there is no result to compare, so reaching
  // the end of the test is the check.
  context_pass_10_get_ref_env(nullptr);
}

// Shows how these functions differ from the debug version export above: the setter's -1005 is
// returned unchanged, and -1 stands for a missing setter.
TEST(ContextPassTest, ValuesReachTheSetterComplete) {
  ServiceParameterRequest parameter;
  EXPECT_EQ(context_pass_11_0_get_launch_parameter(&parameter, strict_setter), 0);
  EXPECT_TRUE(parameter.has_scheduler_config());
  business::auto_proto_build_info::AutoProtoBuildInfo info;
  EXPECT_EQ(context_pass_11_2_get_build_info(&info, strict_setter), 0);
  std::string directory;
  EXPECT_EQ(context_pass_11_1_get_log_directory(&directory, text_setter), 0);
  EXPECT_EQ(directory, crossed_shared_zoviviroz::crossed_system_const::get_log_directory_path());
  EXPECT_EQ(context_pass_11_2_get_build_info(&info, refusing_setter), -1005);
  EXPECT_EQ(context_pass_11_2_get_build_info(&info, nullptr), -1);
}

// A file that cannot be opened gives empty text and no error, so the caller's search for a record
// fails instead.
std::string file_text(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Start-up of a process through 10_05, then the final wait; prints where the log went.
NIMBO_PROBE_SCENARIO(initialize_with_arg) {
  ServiceParameterRequest parameter;
  // Has to come before the lines below, which read the parameters and the log directory that this
  // call sets up.
  const std::int32_t code = service_basic_export_10_05_initialize_with_arg(&parameter, strict_setter);
  std::printf("code=[%d]\n", code);
  std::printf("root=[%s]\n", parameter.directory_config().service_rooting_directory_path().c_str());
  std::printf("console=[%d]\n", parameter.console_log_output());
  std::printf("log=[%s]\n", crossed_shared_zoviviroz::crossed_system_const::get_log_directory_path().c_str());
  // One record on each side of the info level, so the tests can tell from the log which level was
  // in force.
  NIMBO_LOG_INFO("probe info record");
  NIMBO_LOG_DEBUG("probe debug record");
  // Called after both records, and its own result is logged as well; one test looks for that
  // record in the file.
  std::printf("wait=[%d]\n", service_basic_export_90_pending_wait());
  std::fflush(stdout);
  return 0;
}

// The probe's data root; the in-memory log capture of this program would otherwise hand down its own.
nimbo_test::ProbeOptions probe_rooted_at(const std::string& root, std::vector<std::string> args = {}) {
  auto options = nimbo_test::rooted_at(root, std::move(args));
  options.env["SHM_TEST_DATA_ROOT"] = root;
  return options;
}

// Returns the text of the first entry whose name starts with exec-, or empty text if there is
// none. A missing directory makes the iterator throw.
std::string log_file_in(const std::string& directory) {
  for (const auto& entry : std::filesystem::directory_iterator(directory)) {
    if (entry.path().filename().string().starts_with("exec-")) return file_text(entry.path());
  }
  return {};
}

// The environment and the launch argument name different roots, so a log path below launch-root
// proves that the argument wins.
TEST(InitializeWithArgTest, LaunchParameterSetsRootLevelAndConsole) {
  nimbo_test::TempDirectory home;
  ServiceParameterRequest parameter;
  parameter.mutable_directory_config()->set_service_rooting_directory_path(home / "launch-root");
  parameter.mutable_log_level_zizud_info()->set_log_level_field(ServiceParameterRequest::LogLevelMessage::Info);
  parameter.set_console_log_output(false);
  const auto result = nimbo_test::run_probe("initialize_with_arg", probe_rooted_at(home / "env-root", {gibbon_test::launch_text(parameter)}));
  // Stops here if the probe failed, since its printed values would then mean nothing; the output
  // is added to explain the failure.
  ASSERT_EQ(result.exit_code, 0) << result.output;
  EXPECT_EQ(nimbo_test::printed(result.output, "code"), "0");
  EXPECT_EQ(nimbo_test::printed(result.output, "root"), home / "launch-root");
  EXPECT_EQ(nimbo_test::printed(result.output, "console"), "0");
  EXPECT_EQ(nimbo_test::printed(result.output, "wait"), "0");
  const std::string log_directory = nimbo_test::printed(result.output, "log");
  EXPECT_THAT(log_directory, ::testing::StartsWith(home / "launch-root/shared-file-system/crisp-data-root/log/"));
  const std::string log = log_file_in(log_directory);
  EXPECT_THAT(log, HasSubstr("probe info record"));
  EXPECT_THAT(log, Not(HasSubstr("probe debug record")));
  // With console output switched off, the info record found in the file must not show up in what
  // the process printed.
  EXPECT_THAT(result.output, Not(HasSubstr("probe info record")));
}

// Without a launch argument the root comes from the environment and console output defaults to on.
// The debug record in the file shows that this level lets debug records through.
TEST(InitializeWithArgTest, WithoutLaunchArgumentTheDefaultsAndTheOptionLevelApply) {
  nimbo_test::TempDirectory home;
  const auto result = nimbo_test::run_probe("initialize_with_arg", probe_rooted_at(home.path(), {"--log-level=debug"}));
  ASSERT_EQ(result.exit_code, 0) << result.output;
  EXPECT_EQ(nimbo_test::printed(result.output, "code"), "0");
  EXPECT_EQ(nimbo_test::printed(result.output, "root"), home.path());
  EXPECT_EQ(nimbo_test::printed(result.output, "console"), "1");
  // Console output is on: the records appear on standard output as well.
  EXPECT_THAT(result.output, HasSubstr("probe debug record"));
  const std::string log = log_file_in(nimbo_test::printed(result.output, "log"));
  EXPECT_THAT(log, HasSubstr("probe debug record"));
  EXPECT_THAT(log, HasSubstr("io_dbg: service_basic_export_90_pending_wait: input: , output: 0"));
}

}  // namespace
