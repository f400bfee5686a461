#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "basic-system/frame_paint.hpp"
#include "basic-system/paint_placement.hpp"
#include "pp/completion_callback.hpp"
#include "pp/graphics_2d.hpp"
#include "pp/instance.hpp"
#include "vezudu-source/photo_img_instance.hpp"

namespace photo_e {

// One Vezudu element: reads the newest frame of its channel at its interval and paints it,
// scaled to fit and centred, telling the page of every rotation change. Runs on the main thread.
class ExampleInstance : public pp::Instance {
 public:
  explicit ExampleInstance(PP_Instance instance);
  // Stops the loop and cancels its pending callbacks; the reader, image and graphics go with
  // the instance. Other instances of the process keep painting.
  ~ExampleInstance() override;

  bool Init(std::uint32_t argc, const char* argn[], const char* argv[]) override;
  void DidChangeView(const pp::Rect& position, const pp::Rect& clip) override;

  // One turn of the paint loop; also the completion callback of its own flush.
  void paint_flush(std::int32_t result);
  // One paint outside the loop.
  void paint_flush_once();
  void empty_paint_flush(std::int32_t result);
  // Reads a frame into the image and paints it at the origin: 0, or -130.
  std::int32_t read_image_data_painting();
  // The frame callback's work (read_data_closure).
  void take_frame(const std::uint8_t* pixels, std::size_t width, std::size_t height, std::size_t rotation);

 private:
  void trace(std::string_view text) const;
  void info(std::string_view text) const;
  // Paints (with the 1-second retry) and flushes into `callback`.
  void paint_then_flush(const pp::CompletionCallback& callback);
  void report_rotation(std::size_t rotation);
  // A new image, placement and graphics for frames of width × height: false when no image could
  // be made.
  bool rebuild_image(std::int32_t width, std::int32_t height);

  bool m_stopped = false;
  bool m_loop_not_started = true;
  bool m_white_through = false;
  std::uint32_t m_micro_sec = 65000;
  std::string m_id;
  VezuduParameterRequest m_parameter;
  pp::Graphics2D m_graphics;
  pp::InstanceHandle m_handle;
  PhotoImgInstance m_frame_reader;
  WhiteThroughFilter m_white_filter;
  pp::CompletionCallbackFactory<ExampleInstance, pp::ThreadSafeThreadTraits> m_callback_factory;
};

}  // namespace photo_e
