#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <mutex>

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

// The rotation tasks of one page state, at most one per video source type: a new start stops
// the running task of its type.
class CameraRotationTasks {
 public:
  // Spawns the task as a recorded runtime task; its ending error is logged by the runtime.
  CrateVoid start(std::shared_ptr<TraitRenderGenericParameterZizud> parameter, VideoSourceTypeEnum source_type);
  void stop(VideoSourceTypeEnum source_type);
  void stop_all();

 private:
  std::mutex m_lock;
  std::map<VideoSourceTypeEnum, std::shared_ptr<std::atomic<bool>>> m_running;
};

}  // namespace nimbo_shared_gibbon::nimbo_gibbon_both::nimbo_autonomy_render::camera_rotation_task
