#include "crossed_shared_zoviviroz/crossed_system_run_time/run_time_thread_name.hpp"

#include <pthread.h>

#include <algorithm>
#include <cstddef>

namespace crossed_shared_zoviviroz::crossed_system_run_time {
namespace {

// Linux takes 15 characters and the terminating zero.
constexpr std::size_t system_name_limit = 15;
constexpr std::size_t full_name_limit = 127;

// Plain bytes: a thread_local with a destructor registers it on first use under the loader's
// lock, which a library whose constructor never returns holds for good, and any thread may log.
struct FullName {
  char bytes[full_name_limit + 1];
  std::size_t size;
};
thread_local FullName t_full_name{};

}  // namespace

std::string current_run_time_thread_name() { return {t_full_name.bytes, t_full_name.size}; }

bool name_current_run_time_thread(const std::string& name) {
  t_full_name.size = std::min(name.size(), full_name_limit);
  std::copy_n(name.data(), t_full_name.size, t_full_name.bytes);
  const std::string system_name = name.substr(0, system_name_limit);
#if defined(__APPLE__)
  return pthread_setname_np(system_name.c_str()) == 0;
#else
  return pthread_setname_np(pthread_self(), system_name.c_str()) == 0;
#endif
}

}  // namespace crossed_shared_zoviviroz::crossed_system_run_time
