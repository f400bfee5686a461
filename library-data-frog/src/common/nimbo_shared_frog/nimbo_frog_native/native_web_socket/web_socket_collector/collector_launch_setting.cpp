#include "nimbo_shared_frog/nimbo_frog_native/native_web_socket/web_socket_collector/collector_launch_setting.hpp"

namespace nimbo_shared_frog::nimbo_frog_native::native_web_socket::web_socket_collector {

// PROVISIONAL (development only): replaced by the effective launch parameter's reader.
ServiceParameterRequest_SingleSchedulerConfig collector_scheduler_config() {
  ServiceParameterRequest_SingleSchedulerConfig config;
  config.set_using_single_scheduler(config.using_single_scheduler());
  config.set_time_sec_blocking(config.time_sec_blocking());
  return config;
}

}  // namespace nimbo_shared_frog::nimbo_frog_native::native_web_socket::web_socket_collector
