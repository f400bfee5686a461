/*
 * Keeps track of camera rotation loops and of the starts that lead to them, so that a stop reaches
 * both. A start reserves a switch, waits until stopped earlier starts have ended, and then either
 * takes over, which ends the previous loop and spawns its own, or gives the switch up. The lists
 * of held and of ending switches and the change event are shared under one lock. Waiters are woken
 * by an event that is replaced on each change and set after the lock is released.
 */
#include "nimbo_shared_gibbon/nimbo_gibbon_both/nimbo_autonomy_render/camera_rotation_task.hpp"

#include <algorithm>
#include <chrono>
#include <utility>

#include "crossed_shared_zoviviroz/crossed_system_run_time/const_run_time_native.hpp"
#include "crossed_shared_zoviviroz/crossed_system_smooth/crossed_async_sleep.hpp"
#include "nimbo_shared_gibbon/nimbo_gibbon_both/nimbo_autonomy_room/view_generic_render/center_to_zizud_request/trait_to_zizud_request_sender_basic.hpp"

namespace nimbo_shared_gibbon::nimbo_gibbon_both::nimbo_autonomy_render::camera_rotation_task {

namespace zizud_sender = nimbo_autonomy_room::view_generic_render::center_to_zizud_request;
namespace orientation =
    nimbo_shared_frog::nimbo_frog_both::nimbo_proto_google_extra::to_zizud_request_extra::to_zizud_37_set_video_device_orientation_request;
using crossed_shared_zoviviroz::crossed_system_run_time::ConstRunTimeNative;
using crossed_shared_zoviviroz::crossed_system_run_time::OnceEvent;
using crossed_shared_zoviviroz::crossed_system_smooth::CrossedAsyncSleep;

// Engine pointer and client are fetched anew in each round, so a replaced engine is picked up. The
// switch is read only at the top, so a round in progress still finishes, and the first error ends
// the loop. The pause is 121 ms on top of the time the request takes.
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

std::optional<VideoSourceTypeEnum> camera_source_type(std::int32_t camera_number) {
  using Request = command::to_zizud::to_zizud_37_set_video_device_orientation::ToZizud37SetVideoDeviceOrientationRequest;
  if (camera_number == 1) return Request::VIDEO_SOURCE_CAMERA_PRIMARY;
  if (camera_number == 2) return Request::VIDEO_SOURCE_CAMERA_SECONDARY;
  return std::nullopt;
}

// Moving empties the other's m_tasks, so its destructor does nothing and the switch is given up
// only once.
RotationReservation::RotationReservation(RotationReservation&& other) noexcept
    : m_tasks(std::move(other.m_tasks)), m_source_type(other.m_source_type), m_stopped(std::move(other.m_stopped)) {}

RotationReservation::~RotationReservation() {
  if (m_tasks) m_tasks->give_up(m_source_type, m_stopped);
}

// Returns true once no stopped start of this source type is still ending, and false if this one
// was stopped. Suppose A was stopped during its start and B reserves next: B waits on the event,
// A's give_up sets it, and B looks again and finds nothing left. The event is shared by all source
// types, so a wake-up may concern another one, hence the loop.
asio::awaitable<bool> RotationReservation::wait_for_ended_starts() const {
  while (m_tasks) {
    // Taken before the switch is looked at: a stop or return after the look sets this event.
    const auto changed = m_tasks->ending_start_change(m_source_type);
    if (stopped()) co_return false;
    if (!changed) co_return true;
    if (!co_await OnceEvent::wait(changed)) co_return false;
  }
  co_return !stopped();
}

CrateResult<bool> RotationReservation::start(std::shared_ptr<TraitRenderGenericParameterZizud> parameter) && {
  // Stopped: the switch stays the start's until it returns, its take-back done.
  if (!m_tasks->take_over(m_source_type, m_stopped)) return false;
  // Moving the pointer out keeps the destructor from giving up a switch that now belongs to the
  // loop. The entry stays listed so that stop can still find it.
  const auto tasks = std::move(m_tasks);
  auto spawned = ConstRunTimeNative::spawn_future_result(camera_rotation_loop(std::move(parameter), m_source_type, m_stopped));
  if (!spawned) {
    tasks->give_up(m_source_type, m_stopped);
    return std::unexpected(std::move(spawned.error()));
  }
  return true;
}

// Listed at once, so a stop from here on reaches the start. Several starts of one source type may
// be held together. The object must be owned by a shared_ptr for shared_from_this to work.
RotationReservation CameraRotationTasks::reserve(VideoSourceTypeEnum source_type) {
  auto stopped = std::make_shared<std::atomic<bool>>(false);
  {
    const std::lock_guard guard(m_lock);
    m_switches[source_type].push_back(Held{stopped});
  }
  return RotationReservation(shared_from_this(), source_type, std::move(stopped));
}

// Fails when a stop has already removed the switch. With A running and B and C starting, B's
// take-over stops and removes A, marks B as running and leaves C in place.
bool CameraRotationTasks::take_over(VideoSourceTypeEnum source_type, const StopSwitch& stopped) {
  const std::lock_guard guard(m_lock);
  auto& held = m_switches[source_type];
  const auto own = std::ranges::find(held, stopped, &Held::stopped);
  if (own == held.end()) return false;
  // Set before the erase below, which may invalidate this iterator.
  own->running = true;
  std::erase_if(held, [&](const Held& other) {
    if (other.stopped == stopped || !other.running) return false;
    other.stopped->store(true);
    return true;
  });
  return true;
}

// Harmless for a switch that is no longer listed. Waiters are woken only when an ending start was
// removed, since nothing else here changes what they wait for.
void CameraRotationTasks::give_up(VideoSourceTypeEnum source_type, const StopSwitch& stopped) {
  std::shared_ptr<OnceEvent> changed;
  {
    const std::lock_guard guard(m_lock);
    if (const auto found = m_switches.find(source_type); found != m_switches.end()) {
      std::erase_if(found->second, [&](const Held& held) { return held.stopped == stopped; });
    }
    if (const auto found = m_ending.find(source_type); found != m_ending.end() && std::erase(found->second, stopped) > 0) {
      changed = changed_locked();
    }
  }
  if (changed) changed->set();
}

// Null means there is nothing to wait for. List and event are read under the same lock, so a start
// that ends right afterwards sets the very event returned here.
std::shared_ptr<OnceEvent> CameraRotationTasks::ending_start_change(VideoSourceTypeEnum source_type) {
  const std::lock_guard guard(m_lock);
  const auto found = m_ending.find(source_type);
  if (found == m_ending.end() || found->second.empty()) return nullptr;
  return m_changed;
}

// The caller holds m_lock and sets the returned event after releasing it. Later waiters get the
// fresh event, as the old one stays set.
std::shared_ptr<OnceEvent> CameraRotationTasks::changed_locked() {
  return std::exchange(m_changed, std::make_shared<OnceEvent>());
}

// With A running and B starting, both are stopped, but only B moves to the ending list, and the
// result is true. A second stop before B gives up returns true again.
bool CameraRotationTasks::stop_locked(VideoSourceTypeEnum source_type) {
  auto& ending = m_ending[source_type];
  if (const auto found = m_switches.find(source_type); found != m_switches.end()) {
    for (const auto& held : found->second) {
      held.stopped->store(true);
      if (!held.running) ending.push_back(held.stopped);
    }
    m_switches.erase(found);
  }
  return !ending.empty();
}

bool CameraRotationTasks::stop(VideoSourceTypeEnum source_type) {
  bool under_way = false;
  std::shared_ptr<OnceEvent> changed;
  {
    const std::lock_guard guard(m_lock);
    under_way = stop_locked(source_type);
    // Replaced even if nothing is ending, because a waiting start whose own switch was just
    // stopped has to wake up and return.
    changed = changed_locked();
  }
  changed->set();
  return under_way;
}

void CameraRotationTasks::stop_all() {
  std::shared_ptr<OnceEvent> changed;
  {
    const std::lock_guard guard(m_lock);
    std::vector<VideoSourceTypeEnum> types;
    // The types are copied first because stop_locked erases from m_switches, which would break a
    // loop over the map itself.
    for (const auto& [type, switches] : m_switches) types.push_back(type);
    for (const auto type : types) (void)stop_locked(type);
    changed = changed_locked();
  }
  changed->set();
}

}  // namespace nimbo_shared_gibbon::nimbo_gibbon_both::nimbo_autonomy_render::camera_rotation_task
