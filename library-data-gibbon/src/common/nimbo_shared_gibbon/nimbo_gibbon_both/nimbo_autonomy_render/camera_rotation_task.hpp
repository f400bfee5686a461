#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "crossed_shared_zoviviroz/crossed_system_run_time/once_event.hpp"

#include "nimbo_shared_frog/nimbo_frog_both/nimbo_proto_google_extra/to_zizud_request_extra/to_zizud_37_set_video_device_orientation_request.hpp"
#include "nimbo_shared_gibbon/nimbo_gibbon_both/nimbo_autonomy_render/trait_render_generic_parameter_zizud.hpp"

namespace nimbo_shared_gibbon::nimbo_gibbon_both::nimbo_autonomy_render::camera_rotation_task {

namespace asio = boost::asio;
using crossed_shared_zoviviroz::crossed_error_system::CrateResult;
using crossed_shared_zoviviroz::crossed_error_system::CrateVoid;
using nimbo_shared_frog::nimbo_frog_both::nimbo_proto_google_extra::to_zizud_request_extra::
    to_zizud_37_set_video_device_orientation_request::VideoSourceTypeEnum;
using trait_render_generic_parameter_zizud::TraitRenderGenericParameterZizud;

// The loop of one camera: engine pointer, a random orientation (command 37), the business
// client, the send, 121 ms of sleep; the first failing step ends it with that error. It also ends
// at the first cycle after its stop flag is set.
asio::awaitable<CrateVoid> camera_rotation_loop(std::shared_ptr<TraitRenderGenericParameterZizud> parameter,
                                                VideoSourceTypeEnum source_type,
                                                std::shared_ptr<std::atomic<bool>> stopped);

// The video source type of camera 1 (primary) and 2 (secondary); none for any other number.
std::optional<VideoSourceTypeEnum> camera_source_type(std::int32_t camera_number);

class CameraRotationTasks;

// The stop switch of one camera start, and the place of its rotation task: taken before the
// start's first request, whatever the start's orientation flag, so that a stop or leave of the
// camera from then on ends the start after its current step and the task before it has begun.
// A switch that is dropped unstarted (the start returned, or runs no task) is given up; a start
// whose switch was set counts as ending until then.
class RotationReservation {
 public:
  RotationReservation(const RotationReservation&) = delete;
  RotationReservation& operator=(const RotationReservation&) = delete;
  RotationReservation(RotationReservation&& other) noexcept;
  RotationReservation& operator=(RotationReservation&&) = delete;
  ~RotationReservation();

  // Whether a stop or leave of the camera came since the switch was taken.
  [[nodiscard]] bool stopped() const { return m_stopped->load(); }
  // Waits, with no time-out, while a start of the camera whose switch is set has not returned
  // (its take-back included): true then; false as soon as this switch is set.
  asio::awaitable<bool> wait_for_ended_starts() const;
  // Spawns the task as a recorded runtime task (its ending error is logged by the runtime):
  // true; false when a stop came first, and nothing starts.
  CrateResult<bool> start(std::shared_ptr<TraitRenderGenericParameterZizud> parameter) &&;

 private:
  friend class CameraRotationTasks;
  RotationReservation(std::shared_ptr<CameraRotationTasks> tasks, VideoSourceTypeEnum source_type,
                      std::shared_ptr<std::atomic<bool>> stopped)
      : m_tasks(std::move(tasks)), m_source_type(source_type), m_stopped(std::move(stopped)) {}

  std::shared_ptr<CameraRotationTasks> m_tasks;
  VideoSourceTypeEnum m_source_type;
  std::shared_ptr<std::atomic<bool>> m_stopped;
};

// The camera starts and rotation tasks of one page state, at most one task running per video
// source type: a task that starts stops the running task of its type, not the starts still under
// way. A stop sets the switch of every start and task of its type.
class CameraRotationTasks : public std::enable_shared_from_this<CameraRotationTasks> {
 public:
  [[nodiscard]] RotationReservation reserve(VideoSourceTypeEnum source_type);
  // Whether a start of the type had not returned (ending ones included).
  bool stop(VideoSourceTypeEnum source_type);
  void stop_all();

 private:
  friend class RotationReservation;
  using StopSwitch = std::shared_ptr<std::atomic<bool>>;
  struct Held {
    StopSwitch stopped;
    bool running = false;
  };
  // Whether the switch is still in place (no stop came); it is then its type's running task, and
  // the switch of the task that ran before is set.
  bool take_over(VideoSourceTypeEnum source_type, const StopSwitch& stopped);
  void give_up(VideoSourceTypeEnum source_type, const StopSwitch& stopped);
  // What a start waits on while a start of its type is ending; none when none is.
  std::shared_ptr<crossed_shared_zoviviroz::crossed_system_run_time::OnceEvent> ending_start_change(VideoSourceTypeEnum source_type);
  // Under the lock: sets the type's switches, the starts among them ending from now on.
  bool stop_locked(VideoSourceTypeEnum source_type);
  // Under the lock: the event of the change made, to be set once the lock is released.
  std::shared_ptr<crossed_shared_zoviviroz::crossed_system_run_time::OnceEvent> changed_locked();

  std::mutex m_lock;
  std::map<VideoSourceTypeEnum, std::vector<Held>> m_switches;
  // The starts whose switch a stop set, until they return.
  std::map<VideoSourceTypeEnum, std::vector<StopSwitch>> m_ending;
  // Set (and replaced) at every stop and every return of an ending start.
  std::shared_ptr<crossed_shared_zoviviroz::crossed_system_run_time::OnceEvent> m_changed =
      std::make_shared<crossed_shared_zoviviroz::crossed_system_run_time::OnceEvent>();
};

}  // namespace nimbo_shared_gibbon::nimbo_gibbon_both::nimbo_autonomy_render::camera_rotation_task
