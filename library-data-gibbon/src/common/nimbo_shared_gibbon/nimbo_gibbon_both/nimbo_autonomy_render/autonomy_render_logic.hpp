#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "nimbo_shared_gibbon/nimbo_gibbon_both/nimbo_autonomy_render/autonomy_render_logic_face_u_native.hpp"
#include "nimbo_shared_gibbon/nimbo_gibbon_both/nimbo_autonomy_render/trait_render_generic_parameter.hpp"

namespace nimbo_shared_gibbon::nimbo_gibbon_both::nimbo_autonomy_render::autonomy_render_logic {

namespace asio = boost::asio;
using crossed_shared_zoviviroz::crossed_error_system::CrateResult;
using crossed_shared_zoviviroz::crossed_error_system::CrateVoid;
using autonomy_render_logic_face_u_native::UFaceBindingPoint;
using autonomy_render_logic_face_u_native::UFaceImageRequestData;
using autonomy_render_logic_face_u_native::UFacePictureFit;
using trait_render_generic_parameter::ProtoSharedMemoryIdent;
using trait_render_generic_parameter::TraitWebSocketBusinessClient;

// The render page's logic handle: one shared pointer to the page state; copies share it.
class AutonomyRenderLogic {
 public:
  explicit AutonomyRenderLogic(std::shared_ptr<TraitWebSocketBusinessClient> state) : m_state(std::move(state)) {}

  [[nodiscard]] AutonomyRenderLogic clone() const { return *this; }
  [[nodiscard]] const std::shared_ptr<TraitWebSocketBusinessClient>& state() const { return m_state; }

  // Registers the page's receivers of the Zizud and Tencent engine events, and the delivery of
  // the answers to the page's own requests, on the page's hub client (autonomy_render_logic_response).
  [[nodiscard]] asio::awaitable<CrateVoid> register_native_render_received_closure() const;

  // Zizud (autonomy_render_logic_live_zizud): allocates the engine (13) and stores it, then
  // starts camera `camera_number` (1, 2) or, for 0, the first screen. `using_shared_memory` must
  // match the service's launch parameter; `orientation` starts the camera's rotation task.
  // `device` is the camera's device id (ignored for the screen).
  [[nodiscard]] asio::awaitable<CrateVoid> shared_zizud_render_logic(std::uint8_t camera_number, std::uint8_t using_shared_memory,
                                                                    std::uint8_t orientation, std::string device) const;
  // Tencent (autonomy_render_logic_live_tencent): the camera or screen stream of an engine
  // instance, allocated and shown.
  [[nodiscard]] asio::awaitable<CrateVoid> tencent_shared_camera(std::int32_t instance_index) const;
  [[nodiscard]] asio::awaitable<CrateVoid> tencent_shared_screen(std::int32_t instance_index) const;
  // Allocates the engine (11) and stores it, joins the room (18, four 14) as "nimbo-page-<instance>"
  // unless `join` is 0, then shows the camera and the screen streams as their bytes say.
  // `using_shared_memory` must match the launch parameter.
  [[nodiscard]] asio::awaitable<CrateVoid> shared_tencent_render_logic(std::uint8_t instance_index, std::uint8_t join,
                                                                      std::uint8_t camera, std::uint8_t screen,
                                                                      std::uint8_t using_shared_memory) const;
  // B-face (autonomy_render_logic_face_b_native): 11 with the engine log flag, the pointer
  // stored, then 12.
  [[nodiscard]] asio::awaitable<CrateVoid> shared_b_face_only_init_render_logic(std::uint8_t engine_log) const;
  // 13 removing the named nodes ("background", "beauty_face", "beauty_shape", "palette_color",
  // "palette_light", "palette_contrast").
  [[nodiscard]] asio::awaitable<CrateVoid> shared_b_face_close_beauty_face_shape_render_logic(std::vector<std::string> nodes) const;
  // 13 with the values of the host's beauty map, then 14 on the current camera stream (Zizud
  // camera one when a Zizud engine is stored, else the Tencent camera of instance 0).
  [[nodiscard]] asio::awaitable<CrateVoid> shared_b_face_change_shape_beauty_render_logic() const;

  // U-face (autonomy_render_logic_face_u_native): 14 (a face manager for the U-face OpenGL
  // context), the manager stored, then 10, whose version text is logged.
  [[nodiscard]] asio::awaitable<CrateVoid> shared_u_face_only_init_render_logic() const;
  // 17: the stored face manager processes `stream` on the live engine of the stream's kind;
  // `white_pixel_bound` (≠0 on) makes pure white pixels 0xFE before the effect runs.
  [[nodiscard]] asio::awaitable<CrateVoid> shared_u_face_render_logic(ProtoSharedMemoryIdent stream, std::uint8_t white_pixel_bound) const;

  // 16: a random placeholder picture bound at `point` of the stored face manager, fitted as `fit`
  // says, read as `source` says (0 the address, 1 a download with retries).
  [[nodiscard]] asio::awaitable<CrateVoid> change_random_url_u(UFaceBindingPoint point, UFacePictureFit fit, std::uint8_t source) const;
  // A random placeholder picture as U-face image data, read as `source` says (above).
  [[nodiscard]] static asio::awaitable<CrateResult<UFaceImageRequestData>> change_random_url_request_data(std::uint8_t source);

  // One of the 77 placeholder pictures, "<base>/picture-NN.png" (01 to 77) under the http(s)
  // address of the setting below; without a usable setting it fails, and so do the random-picture
  // entry points, before anything is sent.
  [[nodiscard]] static CrateResult<std::string> random_img_url();
  static constexpr const char* picture_base_setting = "NIMBO_PAGE_PICTURE_BASE";

 private:
  std::shared_ptr<TraitWebSocketBusinessClient> m_state;
};

}  // namespace nimbo_shared_gibbon::nimbo_gibbon_both::nimbo_autonomy_render::autonomy_render_logic
