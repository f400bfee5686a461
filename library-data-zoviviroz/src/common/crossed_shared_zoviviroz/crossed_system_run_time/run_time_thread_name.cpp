#include "crossed_shared_zoviviroz/crossed_system_run_time/run_time_thread_name.hpp"

#include <pthread.h>

#include <cstddef>

namespace crossed_shared_zoviviroz::crossed_system_run_time {
namespace {

// Linux takes 15 characters and the terminating zero.
constexpr std::size_t system_name_limit = 15;

thread_local std::string t_full_name;

}  // namespace

const std::string& current_run_time_thread_name() { return t_full_name; }

void make_run_time_thread_name() { (void)t_full_name.size(); }

bool name_current_run_time_thread(std::string name) {
  t_full_name = std::move(name);
  const std::string system_name = t_full_name.substr(0, system_name_limit);
#if defined(__APPLE__)
  return pthread_setname_np(system_name.c_str()) == 0;
#else
  return pthread_setname_np(pthread_self(), system_name.c_str()) == 0;
#endif
}

}  // namespace crossed_shared_zoviviroz::crossed_system_run_time
