/*
 * Loads a plugin that brings its own runtime into a host process and checks that the two
 * cooperate. The host hands over its global pointer first; a task then spawned by the plugin must
 * appear in the host's task centre, run on a worker of the plugin's runtime, and be awaited by the
 * host's final wait. All this happens in a child process, whose exit code from 1 to 11 names the
 * check that failed.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <regex>

#include "crossed_shared_zoviviroz/crossed_system_const/global_ref_union.hpp"
#include "crossed_shared_zoviviroz/crossed_system_run_time/const_run_time_10.hpp"
#include "crossed_shared_zoviviroz/crossed_system_run_time/const_run_time_native.hpp"
#include "crossed_shared_zoviviroz/crossed_system_run_time/oneshot_channel.hpp"
#include "crossed_shared_zoviviroz/crossed_system_run_time/run_time_thread_name.hpp"
#include "runtime_plugin.hpp"
#include "support/process_probe.hpp"
#include "support/run_time_support.hpp"
#include "support/temp_directory.hpp"

namespace {

using namespace crossed_shared_zoviviroz::crossed_system_run_time;
using crossed_shared_zoviviroz::crossed_system_const::GlobalRefUnion;

// Plugins land beside the test programs.
std::string plugin_path() {
  // The environment variable takes precedence; without it, the directory of the running executable
  // is used.
  const char* bin = std::getenv("NIMBO_BIN_DIR");
  const std::string directory = bin ? bin : std::filesystem::read_symlink("/proc/self/exe").parent_path().string();
  return directory + "/libruntime-plugin-" NIMBO_TARGET_TRIPLE NIMBO_PLUGIN_SUFFIX;
}

template <typename Entry>
Entry entry(void* library, const char* name) {
  // The cast is unchecked, so Entry must match the exported function's signature. A missing name
  // stays null for the caller to test.
  return reinterpret_cast<Entry>(::dlsym(library, name));
}

// The full name of a worker of this deliverable's runtime.
std::string host_thread_name() {
  auto [sender, receiver] = oneshot_channel<std::string>();
  // The sender is passed as a parameter, so the coroutine's frame owns it; a capture would die
  // with the temporary lambda.
  auto spawned = ref_base_run_time_10()->spawn_unrecorded([](OneshotSender<std::string> sender) -> asio::awaitable<CrateVoid> {
    (void)std::move(sender).send(current_run_time_thread_name());
    co_return CrateVoid{};
  }(std::move(sender)));
  // A failed spawn or receive yields an empty name, which later fails the name pattern.
  if (!spawned) return {};
  return receiver.blocking_recv().value_or("");
}

bool is_live(const std::string& id) {
  auto ids = ConstTaskCenter::live_task_ids(ConstTaskInfo::business_priority);
  // Looks at business priority only, and a listing that fails counts as not live.
  return ids && std::find(ids->begin(), ids->end(), id) != ids->end();
}

NIMBO_PROBE_SCENARIO(plugin_records_into_host_center) {
  // RTLD_NOW makes unresolved symbols fail here rather than midway, and RTLD_LOCAL keeps the
  // plugin's symbols out of later lookups.
  void* library = ::dlopen(plugin_path().c_str(), RTLD_NOW | RTLD_LOCAL);
  NIMBO_CHECK_OR_RETURN(library != nullptr, 1);
  const auto set_env_ref = entry<RuntimePlugin09SetEnvRef>(library, "runtime_plugin_09_set_env_ref");
  const auto spawn_sleeper = entry<RuntimePlugin10SpawnSleeper>(library, "runtime_plugin_10_spawn_sleeper");
  const auto sleeper_thread = entry<RuntimePlugin11SleeperThread>(library, "runtime_plugin_11_sleeper_thread");
  const auto sleepers_ended = entry<RuntimePlugin12SleepersEnded>(library, "runtime_plugin_12_sleepers_ended");
  NIMBO_CHECK_OR_RETURN(set_env_ref && spawn_sleeper && sleeper_thread && sleepers_ended, 2);

  const std::string host_name = host_thread_name();
  // Must come before the spawn, so the plugin records its task in the host's centre.
  set_env_ref(GlobalRefUnion::load_pointer());
  std::array<char, 128> text{};
  NIMBO_CHECK_OR_RETURN(spawn_sleeper(300'000, text.data(), text.size()) == 0, 3);
  const std::string plugin_task = text.data();
  // Recorded in the host's centre, though it runs on the plugin's runtime.
  NIMBO_CHECK_OR_RETURN(is_live(plugin_task), 4);
  // The buffer still holds the task id, so this loop relies on sleeper_thread overwriting it with
  // empty text until a name is known.
  NIMBO_CHECK_OR_RETURN(nimbo_test::eventually([&] {
                    sleeper_thread(text.data(), text.size());
                    return text[0] != '\0';
                  }),
                  5);
  const std::string plugin_name = text.data();
  const std::regex own_counter("run-([A-Za-z0-9]{4})-time-[0-9]");
  std::smatch host_match;
  std::smatch plugin_match;
  NIMBO_CHECK_OR_RETURN(std::regex_match(host_name, host_match, own_counter), 6);
  NIMBO_CHECK_OR_RETURN(std::regex_match(plugin_name, plugin_match, own_counter), 7);
  // The four captured characters tell runtimes apart; equal ones would mean both names came from
  // the same runtime.
  NIMBO_CHECK_OR_RETURN(host_match[1] != plugin_match[1], 8);
  // The host's final wait awaits the plugin's task.
  NIMBO_CHECK_OR_RETURN(sleepers_ended() == 0, 9);
  // The count is 0 just before this wait and 1 just after, which shows the wait lasted until the
  // plugin's task ended.
  NIMBO_CHECK_OR_RETURN(base_wait_on_10().has_value(), 10);
  NIMBO_CHECK_OR_RETURN(sleepers_ended() == 1, 11);
  return 0;
}

}  // namespace

TEST(TwoRuntimes, PluginRuntimeRecordsIntoTheHostsCentreAndTheHostsFinalWaitAwaitsIt) {
  const nimbo_test::TempDirectory root;
  const auto probe = nimbo_test::run_probe("plugin_records_into_host_center", {.args = {}, .env = {{"CRISP_DATA_ROOT", root.path()}}});
  EXPECT_EQ(probe.exit_code, 0) << probe.output;
}
