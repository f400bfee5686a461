/*
 * Checks that a plugin loaded with dlopen can take over the registries of its host process, so
 * both see the same shared values, handles and log file. The probe scenario does the work: it
 * loads the plugin, makes the host's values, compares the two sides before and after handing over
 * the registry pointer, and prints its findings. The first test runs that scenario as a separate
 * process and judges its exit code, its output and the log file it left. The second test inspects
 * the built library and pins the set of symbols it exports.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <set>
#include <sstream>

#include "crossed_shared_zoviviroz/crossed_system_const/global_ref_union.hpp"
#include "crossed_shared_zoviviroz/crossed_system_log/base_log.hpp"
#include "crossed_shared_zoviviroz/crossed_system_log/base_log_builder.hpp"
#include "crossed_shared_zoviviroz/crossed_system_run_time/const_run_time_10.hpp"
#include "crossed_shared_zoviviroz/crossed_system_run_time/const_task_center.hpp"
#include "env_adoption_plugin.hpp"
#include "support/process_probe.hpp"
#include "support/temp_directory.hpp"

namespace {

using crossed_shared_zoviviroz::crossed_system_const::GlobalRefSync;
using crossed_shared_zoviviroz::crossed_system_const::GlobalRefUnion;
using crossed_shared_zoviviroz::crossed_system_log::BaseLogBuilder;
using testing::HasSubstr;

// Plugins land beside the test programs.
std::string plugin_path() {
  // The variable overrides the folder; when it is unset, the link /proc/self/exe leads to the
  // running program and so to its directory.
  const char* bin = std::getenv("NIMBO_BIN_DIR");
  const std::string directory = bin ? bin : std::filesystem::read_symlink("/proc/self/exe").parent_path().string();
  return directory + "/libenv-adoption-plugin-" NIMBO_TARGET_TRIPLE NIMBO_PLUGIN_SUFFIX;
}

template <typename F>
F entry(void* library, const char* name) {
  return reinterpret_cast<F>(::dlsym(library, name));
}

// The plugin fills a buffer that the caller owns, so only plain characters pass between the two
// libraries.
std::string plugin_file_log_path(EnvAdoption12FileLogPath read) {
  char name[512];
  read(name, sizeof(name));
  return name;
}

// Leaves the scenario with 1, which the parent test sees as a non-zero exit code, and the printed
// condition ends up in its failure message.
#define CHECK_OR_FAIL(condition)                          \
  do {                                                    \
    if (!(condition)) {                                   \
      std::printf("failed: %s\n", #condition);           \
      return 1;                                           \
    }                                                     \
  } while (false)

}  // namespace

NIMBO_PROBE_SCENARIO(plugin_adopts_the_host_registries) {
  // RTLD_LOCAL keeps the plugin's symbols out of the global scope, and RTLD_NOW makes an
  // unresolved symbol fail here instead of at a later call.
  void* library = ::dlopen(plugin_path().c_str(), RTLD_NOW | RTLD_LOCAL);
  CHECK_OR_FAIL(library != nullptr);
  const auto set_env_ref = entry<EnvAdoption09SetEnvRef>(library, "env_adoption_09_set_env_ref");
  const auto env_ref = entry<EnvAdoption10EnvRef>(library, "env_adoption_10_env_ref");
  const auto probe_value = entry<EnvAdoption11ProbeValue>(library, "env_adoption_11_probe_value");
  const auto file_log_path = entry<EnvAdoption12FileLogPath>(library, "env_adoption_12_file_log_path");
  const auto log_info = entry<EnvAdoption13LogInfo>(library, "env_adoption_13_log_info");
  const auto read_handle = entry<EnvAdoption14ReadHandle>(library, "env_adoption_14_read_handle");
  // dlsym gives null for an unknown name, so every entry point is checked before the first call
  // through one.
  CHECK_OR_FAIL(set_env_ref && env_ref && probe_value && file_log_path && log_info && read_handle);

  // The host sets logging up and makes its values.
  BaseLogBuilder().build_with_level_filter(crossed_shared_zoviviroz::crossed_system_log::LevelFilter::Info);
  BaseLogBuilder::log_message_to_file("host text\n");
  const auto host_probe = GlobalRefSync::get_ref_sync_or_default<AdoptionProbe>();
  // The 7 differs from the default 0 and from the 3 stored on the plugin's side below, so a later
  // load shows whose value was read.
  host_probe.value->store(7);
  void* host_handle = crossed_shared_zoviviroz::crossed_system_pointer::BoxHandle::into_handle<int>(42);

  // Before the adoption the plugin has registries of its own.
  CHECK_OR_FAIL(env_ref() != GlobalRefUnion::load_pointer());
  // Kept across the adoption, so the last check on it can show that the old value was neither
  // moved nor overwritten.
  std::atomic<int>* own_value = probe_value();
  CHECK_OR_FAIL(own_value != host_probe.value.get());
  CHECK_OR_FAIL(own_value->load() == 0);
  own_value->store(3);
  // The host's handle is unknown to the plugin's own registry, which it reports as -1; the same
  // call gives 42 after the adoption.
  CHECK_OR_FAIL(read_handle(host_handle) == -1);

  // From here on the plugin looks values up through the host's pointer, so asking for the probe
  // value again yields the host's address and its 7.
  set_env_ref(GlobalRefUnion::load_pointer());
  CHECK_OR_FAIL(env_ref() == GlobalRefUnion::load_pointer());
  CHECK_OR_FAIL(probe_value() == host_probe.value.get());
  CHECK_OR_FAIL(probe_value()->load() == 7);
  CHECK_OR_FAIL(plugin_file_log_path(file_log_path) == BaseLogBuilder::file_log_path());
  // Handles the host handed out are live for the plugin too.
  CHECK_OR_FAIL(read_handle(host_handle) == 42);
  // Released on the host's side, the handle must be dead for the plugin as well.
  CHECK_OR_FAIL(crossed_shared_zoviviroz::crossed_system_pointer::BoxHandle::release_handle(host_handle));
  CHECK_OR_FAIL(read_handle(host_handle) == -1);
  // Its earlier value stays where it was made.
  CHECK_OR_FAIL(own_value->load() == 3);

  // The plugin logs through its own logger into the host's log file.
  log_info("plugin record");
  std::printf("file=[%s]\n", BaseLogBuilder::file_log_path().c_str());
  // Two writer tasks, one on each deliverable's runtime, recorded in the host's task centre.
  using crossed_shared_zoviviroz::crossed_system_run_time::ConstTaskCenter;
  using crossed_shared_zoviviroz::crossed_system_run_time::ConstTaskInfo;
  // Has to be counted before the final wait, which ends these tasks. The parent test expects 2.
  std::printf("basic_tasks=[%zu]\n", ConstTaskCenter::live_task_ids(ConstTaskInfo::basic_priority)->size());
  // Both log writer tasks end when the host's final wait closes the shared queue.
  const auto waited = crossed_shared_zoviviroz::crossed_system_run_time::base_wait_on_10();
  std::printf("waited=[%s]\n", waited ? "ok" : waited.error().to_string().c_str());
  return 0;
}

TEST(EnvAdoption, PluginSeesTheHostValuesAfterAdoptionOnly) {
  nimbo_test::TempDirectory temp;
  // The registries belong to a whole process, so the scenario gets one of its own, with its files
  // placed below the temporary folder.
  const auto result = nimbo_test::run_probe("plugin_adopts_the_host_registries", nimbo_test::rooted_at(temp.path()));
  ASSERT_EQ(result.exit_code, 0) << result.output;
  EXPECT_THAT(result.output, HasSubstr("basic_tasks=[2]\n"));
  EXPECT_THAT(result.output, HasSubstr("waited=[ok]\n"));
  const auto log_root = temp.path() + "/shared-file-system/crisp-data-root/log";
  const auto files = nimbo_test::files_below(log_root);
  // A single file shows that the plugin wrote into the host's log and did not open another.
  ASSERT_EQ(files.size(), 1u) << result.output;
  const std::string text = nimbo_test::read_text_file(log_root + "/" + files.front());
  EXPECT_THAT(text, HasSubstr("host text\n"));
  // The source path in the record belongs to the plugin, so the record was made by the plugin's
  // code and not by the host's.
  EXPECT_THAT(text, HasSubstr("\"file\": \"test-support/env-adoption-plugin/env_adoption_plugin.cpp:"));
  EXPECT_THAT(text, HasSubstr("\nplugin record\n\n"));
}

// Compares whole sets, so a missing entry point fails the test just as an extra export does.
TEST(EnvAdoption, PluginExportsOnlyItsEntryPoints) {
  const std::string command = "nm -D --defined-only '" + plugin_path() + "'";
  std::unique_ptr<FILE, decltype(&::pclose)> pipe(::popen(command.c_str(), "r"), &::pclose);
  ASSERT_NE(pipe, nullptr);
  std::set<std::string> symbols;
  char line[1024];
  while (std::fgets(line, sizeof(line), pipe.get()) != nullptr) {
    std::istringstream fields(line);
    std::string address, kind, name;
    // A line such as "0000000000001139 T env_adoption_10_env_ref" splits into address, kind and
    // name. A line with fewer than three fields leaves the name empty and is skipped.
    fields >> address >> kind >> name;
    if (!name.empty()) symbols.insert(name);
  }
  EXPECT_EQ(symbols, (std::set<std::string>{"env_adoption_09_set_env_ref", "env_adoption_10_env_ref",
                                            "env_adoption_11_probe_value", "env_adoption_12_file_log_path",
                                            "env_adoption_13_log_info", "env_adoption_14_read_handle"}));
}
