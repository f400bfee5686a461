#include "nimbo_shared_gibbon/nimbo_gibbon_both/nimbo_autonomy_render/camera_rotation_task.hpp"

#include <algorithm>
#include <chrono>

#include "crossed_shared_zoviviroz/crossed_system_run_time/const_run_time_native.hpp"
#include "crossed_shared_zoviviroz/crossed_system_smooth/crossed_async_sleep.hpp"
#include "nimbo_shared_gibbon/nimbo_gibbon_both/nimbo_autonomy_room/view_generic_render/center_to_zizud_request/trait_to_zizud_request_sender_basic.hpp"

namespace nimbo_shared_gibbon::nimbo_gibbon_both::nimbo_autonomy_render::camera_rotation_task {

namespace zizud_sender = nimbo_autonomy_room::view_generic_render::center_to_zizud_request;
namespace orientation =
    nimbo_shared_frog::nimbo_frog_both::nimbo_proto_google_extra::to_zizud_request_extra::to_zizud_37_set_video_device_orientation_request;
using crossed_shared_zoviviroz::crossed_system_run_time::ConstRunTimeNative;
using crossed_shared_zoviviroz::crossed_system_smooth::CrossedAsyncSleep;

asio::awaitable<CrateVoid> camera_rotation_loop(std::shared_ptr<TraitRenderGenericParameterZizud> parameter,
                                                VideoSourceTypeEnum source_type, std::shared_ptr<std::atomic<bool>> stopped) {
  while (!stopped->load()) {
    auto engine = co_await parameter->get_zizud_engine_pointer();
    if (!engine) co_return std::unexpected(std::move(engine.error()));
    auto request = orientation::random_rotation_camera_index(*engine, source_type);
    if (!request) co_return std::unexpected(std::move(request.error()));
    auto client = co_await parameter->get_web_socket_business_client();
    if (!client) co_return std::unexpected(std::move(client.error()));
    auto sent = co_await zizud_sender::send_request(std::move(*request), std::move(*client));
    if (!sent) co_return std::unexpected(std::move(sent.error()));
    co_await CrossedAsyncSleep::from_duration(std::chrono::seconds(0) + std::chrono::nanoseconds(121'000'000));
  }
  co_return CrateVoid{};
}

RotationReservation::RotationReservation(RotationReservation&& other) noexcept
    : m_tasks(std::move(other.m_tasks)), m_source_type(other.m_source_type), m_stopped(std::move(other.m_stopped)) {}

RotationReservation::~RotationReservation() {
  if (m_tasks) m_tasks->give_up(m_source_type, m_stopped);
}

CrateResult<bool> RotationReservation::start(std::shared_ptr<TraitRenderGenericParameterZizud> parameter) && {
  const auto tasks = std::move(m_tasks);
  if (!tasks->take_over(m_source_type, m_stopped)) return false;
  auto spawned = ConstRunTimeNative::spawn_future_result(camera_rotation_loop(std::move(parameter), m_source_type, m_stopped));
  if (!spawned) {
    tasks->give_up(m_source_type, m_stopped);
    return std::unexpected(std::move(spawned.error()));
  }
  return true;
}

RotationReservation CameraRotationTasks::reserve(VideoSourceTypeEnum source_type) {
  auto stopped = std::make_shared<std::atomic<bool>>(false);
  {
    const std::lock_guard guard(m_lock);
    m_switches[source_type].push_back(Held{stopped});
  }
  return RotationReservation(shared_from_this(), source_type, std::move(stopped));
}

bool CameraRotationTasks::take_over(VideoSourceTypeEnum source_type, const StopSwitch& stopped) {
  const std::lock_guard guard(m_lock);
  auto& held = m_switches[source_type];
  const auto own = std::ranges::find(held, stopped, &Held::stopped);
  if (own == held.end()) return false;
  own->running = true;
  std::erase_if(held, [&](const Held& other) {
    if (other.stopped == stopped || !other.running) return false;
    other.stopped->store(true);
    return true;
  });
  return true;
}

void CameraRotationTasks::give_up(VideoSourceTypeEnum source_type, const StopSwitch& stopped) {
  const std::lock_guard guard(m_lock);
  if (const auto found = m_switches.find(source_type); found != m_switches.end()) {
    std::erase_if(found->second, [&](const Held& held) { return held.stopped == stopped; });
  }
}

void CameraRotationTasks::stop(VideoSourceTypeEnum source_type) {
  const std::lock_guard guard(m_lock);
  if (const auto found = m_switches.find(source_type); found != m_switches.end()) {
    for (const auto& held : found->second) held.stopped->store(true);
    m_switches.erase(found);
  }
}

void CameraRotationTasks::stop_all() {
  const std::lock_guard guard(m_lock);
  for (auto& [type, switches] : m_switches) {
    for (const auto& held : switches) held.stopped->store(true);
  }
  m_switches.clear();
}

}  // namespace nimbo_shared_gibbon::nimbo_gibbon_both::nimbo_autonomy_render::camera_rotation_task
