/*
 * Runs sleeper tasks on the plugin's runtime and lets a C caller observe them. Each spawn starts a
 * coroutine that notes its thread's name under g_mutex, sleeps, then raises an atomic count.
 * Separate entry points read that shared state without waiting for a sleeper, so a caller polls to
 * see progress.
 */
#include "runtime_plugin.hpp"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <string>

#include "crossed_shared_zoviviroz/crossed_system_const/global_ref_union.hpp"
#include "crossed_shared_zoviviroz/crossed_system_run_time/const_run_time_native.hpp"
#include "crossed_shared_zoviviroz/crossed_system_run_time/run_time_thread_name.hpp"
#include "crossed_shared_zoviviroz/crossed_system_smooth/crossed_async_sleep.hpp"

namespace {

namespace run_time = crossed_shared_zoviviroz::crossed_system_run_time;
using crossed_shared_zoviviroz::crossed_system_const::GlobalRefUnion;
using crossed_shared_zoviviroz::crossed_system_smooth::CrossedAsyncSleep;

std::mutex g_mutex;
std::string g_sleeper_thread;
std::atomic<int> g_sleepers_ended{0};

// Cuts text that does not fit: with capacity 4, "runtime" gives min(7, 3) = 3 bytes, "run", and
// the NUL. Capacity 0 writes nothing, as even the NUL has no room.
void copy_out(const std::string& text, char* out, std::size_t capacity) {
  if (capacity == 0) return;
  const std::size_t length = std::min(text.size(), capacity - 1);
  std::memcpy(out, text.data(), length);
  out[length] = '\0';
}

run_time::asio::awaitable<run_time::CrateVoid> sleeper(std::uint64_t micro_sec) {
  {
    // The block releases the lock before the co_await; held across the sleep, it would block
    // runtime_plugin_11_sleeper_thread for that long.
    std::lock_guard guard(g_mutex);
    g_sleeper_thread = run_time::current_run_time_thread_name();
  }
  co_await CrossedAsyncSleep::from_micro_sec(micro_sec);
  ++g_sleepers_ended;
  co_return run_time::CrateVoid{};
}

}  // namespace

#define RUNTIME_PLUGIN_EXPORT extern "C" __attribute__((visibility("default")))

RUNTIME_PLUGIN_EXPORT void runtime_plugin_09_set_env_ref(void* env_reference) {
  GlobalRefUnion::replaced_pointer(static_cast<GlobalRefUnion*>(env_reference));
}

RUNTIME_PLUGIN_EXPORT int runtime_plugin_10_spawn_sleeper(std::uint64_t micro_sec, char* id_out, std::size_t capacity) {
  const auto info = run_time::ConstTaskInfo::task_send_business();
  // Written before the spawn, so the id is filled in even when -1 comes back.
  copy_out(info.m_task_id, id_out, capacity);
  return run_time::ref_base_run_time_10()->spawn_10_priority(info, sleeper(micro_sec)) ? 0 : -1;
}

RUNTIME_PLUGIN_EXPORT void runtime_plugin_11_sleeper_thread(char* out, std::size_t capacity) {
  std::lock_guard guard(g_mutex);
  copy_out(g_sleeper_thread, out, capacity);
}

RUNTIME_PLUGIN_EXPORT int runtime_plugin_12_sleepers_ended() { return g_sleepers_ended.load(); }
