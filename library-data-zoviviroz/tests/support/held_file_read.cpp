/*
 * Parks one thread inside a file read by means of a hook and one process-wide Hold. The hook sets
 * entered and sleeps until released is set, while the test waits for entered and later calls
 * release(). Both flags are guarded by the same mutex and announced through the same condition
 * variable.
 */
#include "support/held_file_read.hpp"

#include <condition_variable>
#include <mutex>

#include "crossed_shared_zoviviroz/crossed_system_log/loaded_module_names.hpp"

namespace nimbo_test {
namespace {

using crossed_shared_zoviviroz::crossed_system_log::LoadedModuleNames;

struct Hold {
  std::mutex mutex;
  std::condition_variable changed;
  std::string path;
  bool entered = false;
  bool released = false;
};

// Never destroyed: a held naming may still leave the hook while the process ends.
Hold& hold() {
  static Hold* const instance = new Hold();
  return *instance;
}

void stop_in_read(const std::string& path) {
  auto& state = hold();
  std::unique_lock guard(state.mutex);
  // entered stays true after the first match, so a second read of the same path is not held.
  if (state.entered || path != state.path) return;
  state.entered = true;
  state.changed.notify_all();
  state.changed.wait(guard, [&] { return state.released; });
}

}  // namespace

HeldFileRead::HeldFileRead(std::string path) {
  auto& state = hold();
  {
    // The state is reset before the hook is installed, so the hook never sees the flags of an
    // earlier hold.
    std::lock_guard guard(state.mutex);
    state.path = std::move(path);
    state.entered = false;
    state.released = false;
  }
  LoadedModuleNames::set_file_read_hook(stop_in_read);
}

HeldFileRead::~HeldFileRead() {
  release();
  LoadedModuleNames::set_file_read_hook(nullptr);
}

bool HeldFileRead::wait_entered(std::chrono::milliseconds limit) {
  auto& state = hold();
  std::unique_lock guard(state.mutex);
  return state.changed.wait_for(guard, limit, [&] { return state.entered; });
}

void HeldFileRead::release() {
  auto& state = hold();
  std::lock_guard guard(state.mutex);
  state.released = true;
  state.changed.notify_all();
}

}  // namespace nimbo_test
