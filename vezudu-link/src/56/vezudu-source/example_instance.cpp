/*
 * Paints a channel's frames into a page element in a loop that renews itself. Init takes the
 * settings and the reader, the first DidChangeView starts the loop, and the completion of the
 * loop's flush enters paint_flush again. A paint goes through m_frame_reader, which leads back
 * into take_frame to fill the image that read_image_data_painting then draws. DidChangeView just
 * marks a new view size; image, origin and graphics are replaced together when the next usable
 * frame reaches take_frame.
 */
#include "vezudu-source/example_instance.hpp"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <limits>
#include <optional>
#include <thread>

#include <fmt/format.h>

#include "basic-system/proto_setter.hpp"
#include "basic-system/vezudu_log.hpp"
#include "nimbo_shared_frog/nimbo_frog_native/export_closure/logger_export.hpp"
#include "nimbo_shared_frog/nimbo_frog_native/export_closure/shared_export_memory.hpp"
#include "nimbo_shared_gibbon/nimbo_gibbon_native/service_export/vezudu_export.hpp"

namespace photo_e {

namespace {

// Frames larger than this on a side come from a broken or hostile writer and are skipped.
constexpr std::size_t max_frame_side = 8192;

// Process-wide, touched on the main thread only.
std::uint64_t view_change_count = 0;

const std::uint8_t* bytes_of(std::string_view text) { return reinterpret_cast<const std::uint8_t*>(text.data()); }

// The whole text has to be digits. from_chars accepts no sign for an unsigned type, and stopping
// before the end counts as failure, so "12x", "-5" and "4294967296" all give nullopt.
std::optional<std::uint32_t> decimal_u32(std::string_view text) {
  std::uint32_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, 10);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Clamps before narrowing, so that a huge size cannot turn negative. take_frame has already
// refused sides above max_frame_side, so its values pass unchanged.
std::int32_t signed_side(std::size_t side) {
  return static_cast<std::int32_t>(std::min<std::size_t>(side, std::numeric_limits<std::int32_t>::max()));
}

}  // namespace

ExampleInstance::ExampleInstance(PP_Instance instance)
    : pp::Instance(instance), m_handle(instance), m_frame_reader(this), m_callback_factory(this) {}

ExampleInstance::~ExampleInstance() {
  info("ExampleInstance dropped");
  m_stopped = true;
  m_callback_factory.CancelAll();
}

void ExampleInstance::trace(std::string_view text) const { print_log_string_trace(m_id, text); }
void ExampleInstance::info(std::string_view text) const { print_log_string_info(m_id, text); }

// Attributes are handled in the order given, so a later id or reader_info replaces an earlier one.
// Failures end up in the log and the result stays true, so a bad setting does not cost the page
// its element.
bool ExampleInstance::Init(std::uint32_t argc, const char* argn[], const char* argv[]) {
  std::string report = "init arg:\n";
  for (std::uint32_t at = 0; at < argc; ++at) {
    // Building a string_view from a null pointer is undefined, hence the substitute for a missing
    // name or value.
    const std::string_view name = argn[at] != nullptr ? argn[at] : "";
    const std::string_view value = argv[at] != nullptr ? argv[at] : "";
    if (name == "id") {
      m_id = value;
    } else if (name == "micro_sec") {
      if (const auto interval = decimal_u32(value)) {
        m_micro_sec = *interval;
      } else {
        print_log_string_warn(m_id, fmt::format("micro_sec is not a 32-bit decimal number, {} kept: {}", m_micro_sec, value));
      }
    } else if (name == "white_through") {
      // The attribute's presence switches the filter on; its value is not looked at.
      m_white_through = true;
    } else if (name == "vezudu_arg") {
      const std::int32_t result = vezudu_export_10_initialize_with_arg(bytes_of(value), value.size(), &m_parameter,
                                                                       set_proto_closure);
      if (result != 0) report += fmt::format("init with arg failed: {}, {}\n", result, value);
    } else if (name == "reader_info") {
      m_frame_reader.set_reader(shared_memory_export_60_alloc_memory_channel_reader(bytes_of(value), value.size()));
    }
    report += fmt::format("{}: {}\n", name, value);
  }
  // This call without argument bytes follows the loop in every case, also when a vezudu_arg was
  // handled above. Both calls get the same closure and the same m_parameter.
  const std::int32_t result = vezudu_export_10_initialize_with_arg(nullptr, 0, &m_parameter, set_proto_closure);
  if (result != 0) report += fmt::format("init with arg failed: {}\n", result);
  info(report);
  return true;
}

void ExampleInstance::DidChangeView(const pp::Rect& position, const pp::Rect&) {
  trace(fmt::format("did change view, count: {}", view_change_count));
  ++view_change_count;
  // A negative size from the host counts as none.
  const auto width = static_cast<std::uint64_t>(std::max(position.width(), 0));
  const auto height = static_cast<std::uint64_t>(std::max(position.height(), 0));
  if (width != m_frame_reader.view_width || height != m_frame_reader.view_height) {
    info(fmt::format("view container changed: width: {}, height: {}, x: {}, y: {}, count: {}", position.width(),
                     position.height(), position.x(), position.y(), view_change_count));
    m_frame_reader.view_width = width;
    m_frame_reader.view_height = height;
    // The scale and origin depend on the view, so take_frame has to rebuild even when the frame's
    // own size is unchanged. The flag must be set before the paint below, which is the first to
    // act on it.
    m_frame_reader.view_changed = true;
    paint_flush_once();
  }
  // Clearing the flag first keeps a later view change from starting a second loop. When the size
  // changed as well, the flush from paint_flush_once can still be pending here; the loop's own
  // flush is then refused, but its callback still comes and the loop goes on.
  if (m_loop_not_started) {
    m_loop_not_started = false;
    paint_flush(PP_OK);
  }
}

void ExampleInstance::paint_flush(std::int32_t) {
  if (m_stopped) return;
  // The pause blocks the calling thread and is cut to whole milliseconds: the default 65000 gives
  // 65, while 999 gives 0 and skips the sleep.
  if (const std::uint32_t pause = pause_milliseconds(m_micro_sec); pause > 0) {
    std::this_thread::sleep_for(std::chrono::milliseconds(pause));
  }
  // The callback names this same method, so completion of the flush is what starts the next turn.
  // Passing another callback here would end the loop.
  paint_then_flush(m_callback_factory.NewCallback(&ExampleInstance::paint_flush));
}

// Its callback merely logs, so that this extra paint does not become a second loop beside the
// first.
void ExampleInstance::paint_flush_once() {
  paint_then_flush(m_callback_factory.NewCallback(&ExampleInstance::empty_paint_flush));
}

void ExampleInstance::empty_paint_flush(std::int32_t result) { info(fmt::format("once empty_paint_flush: {}", result)); }

void ExampleInstance::paint_then_flush(const pp::CompletionCallback& callback) {
  for (std::int32_t result = read_image_data_painting(); result != 0 && !m_stopped; result = read_image_data_painting()) {
    print_log_string_warn(m_id, fmt::format("paint result warn: {}", result));
    std::this_thread::sleep_for(std::chrono::seconds(1));
  }
  // Its result needs no check: the callback runs in every case.
  (void)m_graphics.Flush(callback);
}

std::int32_t ExampleInstance::read_image_data_painting() {
  const std::int32_t result = m_frame_reader.read_data_from_memory_or_empty();
  if (result != 0) {
    info(fmt::format("read result err: {}", result));
    return -130;
  }
  // The image is null until a rebuild succeeds; then nothing is painted, but 0 still lets the
  // flush and the loop go on. After a skipped frame the earlier image is still there and is
  // painted again.
  if (!m_frame_reader.image.is_null()) {
    m_graphics.PaintImageData(m_frame_reader.image, pp::Point(m_frame_reader.origin_x, m_frame_reader.origin_y));
  }
  return 0;
}

// The stored rotation starts at 1, so a first frame with rotation 1 posts nothing. It is updated
// last because the trace needs the old value.
void ExampleInstance::report_rotation(std::size_t rotation) {
  if (rotation == m_frame_reader.rotation) return;
  PostVezuduMessage(pp::Var(static_cast<std::int32_t>(rotation)));
  trace(fmt::format("rotation change, id: {}, src: {}, current: {}", m_id, m_frame_reader.rotation, rotation));
  m_frame_reader.rotation = rotation;
}

bool ExampleInstance::rebuild_image(std::int32_t width, std::int32_t height) {
  PhotoImgInstance& frame = m_frame_reader;
  // Cleared even if the allocation below fails: the image is null then, and that alone makes
  // take_frame try again with the next frame.
  frame.view_changed = false;
  trace(fmt::format("alloc new img width: {}, height: {}, src width: {}, src height: {}", width, height,
                    frame.image.size().width(), frame.image.size().height()));
  // The last argument leaves the pixels uninitialised, so take_frame must write the full frame
  // into the image before it is painted.
  frame.image = pp::ImageData(m_handle, get_format(m_parameter), pp::Size(width, height), false);
  if (frame.image.is_null()) return false;
  // The origin is in frame pixels, before scaling. A 1280x720 frame in a 640x640 view gets scale
  // 0.5; the view is then 1280 frame pixels high, and (1280 - 720) / 2 gives origin_y 280.
  const PaintPlacement placement = paint_placement(frame.view_width, frame.view_height, width, height);
  trace(fmt::format("scale changed: origin_x: {}, origin_y: {}, scale: {}", placement.origin_x, placement.origin_y,
                    placement.scale));
  frame.origin_x = placement.origin_x;
  frame.origin_y = placement.origin_y;
  // A graphics context keeps the size it was made with, so a new placement needs a new context,
  // which has to be bound before its flushes show in the element.
  m_graphics = pp::Graphics2D(m_handle, pp::Size(placement.graphics_width, placement.graphics_height), false);
  (void)m_graphics.SetScale(static_cast<float>(placement.scale));
  (void)BindGraphics(m_graphics);
  return true;
}

void ExampleInstance::take_frame(const std::uint8_t* pixels, std::size_t width, std::size_t height,
                                 std::size_t rotation) {
  // Comes before the size check, so a frame that is skipped can still post its rotation.
  report_rotation(rotation);
  if (width == 0 || height == 0 || width > max_frame_side || height > max_frame_side) {
    const std::string text = fmt::format("{}: frame skipped, width: {}, height: {}", m_id, width, height);
    logger_export_11_print_error_message_limited(bytes_of(text), text.size());
    return;
  }
  PhotoImgInstance& frame = m_frame_reader;
  const std::int32_t w = signed_side(width);
  const std::int32_t h = signed_side(height);
  const pp::Size size = frame.image.size();
  if (size.width() != w || size.height() != h || frame.view_changed || frame.image.is_null()) {
    if (!rebuild_image(w, h)) {
      const std::string text = fmt::format("{}: no image for frame, width: {}, height: {}", m_id, width, height);
      logger_export_11_print_error_message_limited(bytes_of(text), text.size());
      return;
    }
  }
  auto* image = static_cast<std::uint8_t*>(frame.image.data());
  // Rows of the image may be longer than width * 4 bytes, so both painters need the stride to find
  // the next row.
  const auto stride = static_cast<std::size_t>(frame.image.stride());
  if (m_white_through) {
    m_white_filter.paint(pixels, width, height, image, stride);
  } else {
    copy_frame_rows(pixels, width, height, image, stride);
  }
}

}  // namespace photo_e
