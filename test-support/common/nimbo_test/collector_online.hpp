#pragma once

#include <chrono>
#include <thread>

#include "nimbo_shared_frog/nimbo_frog_native/native_web_socket/web_socket_distributed/distributed_server.hpp"

namespace nimbo_test {

// Waits until the collector's own client is online on this process's hub, at most `limit`. A
// page that came before it would have its first request wait in the collector's queue and be
// taken for gone before the answer.
inline bool wait_for_collector_online(std::chrono::milliseconds limit) {
  namespace hub = nimbo_shared_frog::nimbo_frog_native::native_web_socket;
  const auto registry = hub::web_socket_distributed::once_ref_cell_server_distributed();
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!registry->device_online_map_set().contains(hub::web_socket_basic::ProtoClientInfo::ZizudTencentLiveFaceCollector)) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

}  // namespace nimbo_test
