#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "nimbo_shared_frog/nimbo_frog_both/nimbo_proto_google_extra/to_zizud_request_extra/to_zizud_37_set_video_device_orientation_request.hpp"
#include "nimbo_shared_gibbon/nimbo_gibbon_both/nimbo_autonomy_render/trait_render_generic_parameter_zizud.hpp"

namespace nimbo_shared_gibbon::nimbo_gibbon_both::nimbo_autonomy_render::camera_rotation_task {

namespace asio = boost::asio;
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

class CameraRotationTasks;

// The place of one camera start's rotation task, taken before the start's first request: a stop
// or leave of the camera from then on ends the task even before it has begun. A place that is
// dropped unstarted (the start failed) is given up.
class RotationReservation {
 public:
  RotationReservation(const RotationReservation&) = delete;
  RotationReservation& operator=(const RotationReservation&) = delete;
  RotationReservation(RotationReservation&& other) noexcept;
  RotationReservation& operator=(RotationReservation&&) = delete;
  ~RotationReservation();

  // Spawns the task as a recorded runtime task (its ending error is logged by the runtime),
  // unless a stop came first; then nothing starts.
  CrateVoid start(std::shared_ptr<TraitRenderGenericParameterZizud> parameter) &&;

 private:
  friend class CameraRotationTasks;
  RotationReservation(std::shared_ptr<CameraRotationTasks> tasks, VideoSourceTypeEnum source_type,
                      std::shared_ptr<std::atomic<bool>> stopped)
      : m_tasks(std::move(tasks)), m_source_type(source_type), m_stopped(std::move(stopped)) {}

  std::shared_ptr<CameraRotationTasks> m_tasks;
  VideoSourceTypeEnum m_source_type;
  std::shared_ptr<std::atomic<bool>> m_stopped;
};

// The rotation tasks of one page state, at most one running per video source type: a task that
// starts stops the running task of its type. A stop ends the running task and every reserved one.
class CameraRotationTasks : public std::enable_shared_from_this<CameraRotationTasks> {
 public:
  [[nodiscard]] RotationReservation reserve(VideoSourceTypeEnum source_type);
  void stop(VideoSourceTypeEnum source_type);
  void stop_all();

 private:
  friend class RotationReservation;
  using StopSwitch = std::shared_ptr<std::atomic<bool>>;
  // Whether the switch is still in place (no stop came); the other switches of its type are
  // set, so its task is the type's one running task.
  bool take_over(VideoSourceTypeEnum source_type, const StopSwitch& stopped);
  void give_up(VideoSourceTypeEnum source_type, const StopSwitch& stopped);

  std::mutex m_lock;
  std::map<VideoSourceTypeEnum, std::vector<StopSwitch>> m_switches;
};

}  // namespace nimbo_shared_gibbon::nimbo_gibbon_both::nimbo_autonomy_render::camera_rotation_task
