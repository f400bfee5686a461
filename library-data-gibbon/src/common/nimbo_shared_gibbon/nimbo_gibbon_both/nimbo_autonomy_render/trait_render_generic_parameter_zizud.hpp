#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "nimbo_shared_gibbon/nimbo_gibbon_both/nimbo_autonomy_render/trait_render_generic_parameter.hpp"

namespace nimbo_shared_gibbon::nimbo_gibbon_both::nimbo_autonomy_render::camera_rotation_task {
class CameraRotationTasks;
class RotationReservation;
}

namespace nimbo_shared_gibbon::nimbo_gibbon_both::nimbo_autonomy_render::trait_render_generic_parameter_zizud {

namespace asio = boost::asio;
using camera_rotation_task::CameraRotationTasks;
using camera_rotation_task::RotationReservation;
using trait_render_generic_parameter::CrateResult;
using trait_render_generic_parameter::CrateVoid;
using trait_render_generic_parameter::ProtoSharedMemoryIdent;
using trait_render_generic_parameter::ReaderAllocResult;
using trait_render_generic_parameter::TraitRenderGenericParameter;
using ZizudDeviceKind = ProtoSharedMemoryIdent::ZizudDeviceSharedProtoEnum;

// A camera as the device list names it; only the id is ever sent.
struct ZizudVideoDevice {
  std::string device_name;
  std::string device_id;
};

// The Zizud user id of each local stream, keyed by `ident_key`.
using ZizudUserIdCell = crossed_shared_zoviviroz::crossed_system_run_time::AsyncRwLock<std::map<std::string, std::uint32_t>>;

// The Zizud side of the page state and its workflows.
class TraitRenderGenericParameterZizud : public virtual TraitRenderGenericParameter {
 public:
  [[nodiscard]] virtual std::shared_ptr<TraitRenderGenericParameterZizud> clone_arc_zizud() const = 0;
  virtual asio::awaitable<CrateResult<std::uint64_t>> get_zizud_engine_pointer() const = 0;
  virtual asio::awaitable<CrateVoid> set_zizud_engine_pointer(std::uint64_t engine) const = 0;
  // "NimboTestChannel-" and the build stamp.
  [[nodiscard]] static std::string get_zizud_channel_name_using_compiled_time();
  [[nodiscard]] virtual std::shared_ptr<ZizudUserIdCell> cell_zizud_device_user_id() const = 0;
  // The page's camera rotation tasks, one per video source type.
  [[nodiscard]] virtual std::shared_ptr<CameraRotationTasks> camera_rotation_tasks() const = 0;

  // kind × 1000 + a draw in [0, 999], made once per device stream ident and kept.
  asio::awaitable<CrateResult<std::uint32_t>> device_zizud_user_id(ProtoSharedMemoryIdent ident) const;
  asio::awaitable<CrateVoid> start_screen_one_capture() const;
  asio::awaitable<CrateVoid> start_play_effect(std::string path) const;
  // Camera numbers 1 and 2 only; anything else is refused before any request. The start takes
  // its stop switch, then waits while an ended start of the camera has not returned.
  asio::awaitable<CrateVoid> start_zizud_camera_capture_by_device_id(ZizudVideoDevice device, std::int32_t camera_number,
                                                                   bool orientation) const;
  // The same start under a switch the caller took earlier (of the camera's type), so that a stop
  // or leave from then on ends it.
  asio::awaitable<CrateVoid> start_zizud_camera_capture_with_switch(RotationReservation start_switch, ZizudVideoDevice device,
                                                                  std::int32_t camera_number, bool orientation) const;
  // Stop and leave end the camera's starts under way; with no engine stored yet, one under way
  // makes them succeed without a request.
  asio::awaitable<CrateVoid> stop_zizud_camera_capture_by_camera_index(std::int32_t camera_index, ZizudDeviceKind kind) const;
  asio::awaitable<CrateVoid> start_video_capture(std::int32_t camera_index, ZizudVideoDevice device,
                                                 ProtoSharedMemoryIdent ident) const;
  asio::awaitable<CrateVoid> set_current_video_device(ZizudVideoDevice device) const;
  asio::awaitable<CrateVoid> leave_zizud_user_channel(ZizudDeviceKind kind) const;
  asio::awaitable<CrateVoid> subscribe_zizud_remote_user(std::uint32_t remote_user_id) const;
  asio::awaitable<CrateResult<ReaderAllocResult>> create_zizud_writer_and_reader(ProtoSharedMemoryIdent ident) const;
  asio::awaitable<CrateVoid> remove_zizud_reader_and_writer_request(ProtoSharedMemoryIdent ident) const;
};

}  // namespace nimbo_shared_gibbon::nimbo_gibbon_both::nimbo_autonomy_render::trait_render_generic_parameter_zizud
