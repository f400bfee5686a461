/*
 * Turns raw pixels into images, saves debug pictures at a limited rate per name, and merges
 * gathered frames into one sheet. A save claims the name's gate, then hands image, path and gate
 * to a spawned task that writes the file, waits a second and reopens the gate. A container
 * collects frames under its lock, numbered by a process-wide counter; a flush empties it, blocks
 * the caller until packing is done, and sends the sheet through the same gated save.
 */
#include "nimbo_shared_frog/nimbo_frog_native/image_vision/image_debug_container.hpp"

#include <chrono>
#include <span>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <fmt/format.h>

#include "crossed_shared_elephant/crossed_business/rectangle_packing/packing_export/rectangle_opt_element.hpp"
#include "crossed_shared_zoviviroz/crossed_system_const/const_value_directory.hpp"
#include "crossed_shared_zoviviroz/crossed_system_const/global_ref_sync.hpp"
#include "crossed_shared_zoviviroz/crossed_system_file/file_system.hpp"
#include "crossed_shared_zoviviroz/crossed_system_run_time/const_run_time_native.hpp"
#include "crossed_shared_zoviviroz/crossed_system_smooth/crossed_async_sleep.hpp"
#include "crossed_shared_zoviviroz/crossed_system_trait/trait_base_string.hpp"
#include "nimbo_shared_frog/nimbo_frog_native/export_closure/keyed_shared_cells.hpp"
#include "nimbo_shared_frog/nimbo_frog_native/export_closure/native_log.hpp"

namespace nimbo_shared_frog::nimbo_frog_native::image_vision {
namespace {

using crossed_shared_elephant::crossed_business::rectangle_packing::packing_export::RectangleIdMap;
using crossed_shared_elephant::crossed_business::rectangle_packing::packing_export::RectangleOptElement;
using crossed_shared_elephant::crossed_business::rectangle_packing::packing_export::RectanglePlace;
using crossed_shared_elephant::crossed_system_math::MatrixUsize;
using crossed_shared_zoviviroz::crossed_system_const::GlobalRefSync;
using crossed_shared_zoviviroz::crossed_system_file::FileSystem;
using crossed_shared_zoviviroz::crossed_system_log::BaseLogBuilder;
using crossed_shared_zoviviroz::crossed_system_run_time::ConstRunTimeNative;
using crossed_shared_zoviviroz::crossed_system_smooth::CrossedAsyncSleep;
using crossed_shared_zoviviroz::crossed_system_trait::TraitBaseString;
using SavingGate = std::shared_ptr<std::atomic<bool>>;

// Name to its saving gate: true while no save of the name is in progress.
struct PngDebugFlagSavingAvailable : nimbo_frog_native::export_closure::KeyedSharedCells<std::string, std::atomic<bool>> {
  static constexpr std::string_view short_type_name = "PngDebugFlagSavingAvailable";
};

// The process-wide image index counter shared by every container.
struct ImageDebugImageIndex {
  static constexpr std::string_view short_type_name = "ImageDebugImageIndex";
  // The count sits behind a shared pointer, so copies of this struct go on drawing from one
  // sequence.
  std::shared_ptr<std::atomic<std::uint64_t>> next = std::make_shared<std::atomic<std::uint64_t>>(0);
};

std::string debug_image_directory() {
  return TraitBaseString::s_3_and_create_dir(crossed_shared_zoviviroz::crossed_system_const::get_work_root_cached_directory_path() +
                                             "/debug-img-cache");
}

// Opens the gate again when the save task ends, on every path.
struct GateReopen {
  explicit GateReopen(SavingGate reopened) : gate(std::move(reopened)) {}
  // A copy would open the gate when it died, while the original's save was still running.
  GateReopen(const GateReopen&) = delete;
  GateReopen& operator=(const GateReopen&) = delete;
  ~GateReopen() { gate->store(true); }
  SavingGate gate;
};

// The parameters are taken by value because the task runs on after its caller has returned; they
// live in the coroutine frame.
boost::asio::awaitable<CrateVoid> spawn_save_frame_into_png_file(BufferedImage image, std::string path,
                                                                  SavingGate gate) {
  const GateReopen reopen(std::move(gate));
  // The inner lambda confines an early error return to itself, so a failed encode or write still
  // goes through the delay below.
  CrateVoid saved = [&]() -> CrateVoid {
    auto png = image.save_to_png_buffer();
    if (!png) return std::unexpected(std::move(png.error()));
    return FileSystem::new_file_result(path, std::span<const std::uint8_t>(*png));
  }();
  NATIVE_LOG_DEBUG("png_debug_flag_saving_available waiting");
  // The gate stays closed during this wait, which holds one name to less than one save per second.
  co_await CrossedAsyncSleep::from_duration(std::chrono::seconds(1));
  NATIVE_LOG_DEBUG("png_debug_flag_saving_available save true");
  co_return saved;
}

// The packed sheet's picture (optional only so that the bridge can default-construct its result).
boost::asio::awaitable<CrateResult<std::optional<BufferedImage>>> merged_picture(std::vector<RectangleOptElement> elements) {
  auto merged = co_await RectangleOptElement::solve_buffered_recursion(std::move(elements));
  if (!merged) co_return std::unexpected(std::move(merged.error()));
  co_return std::optional<BufferedImage>(merged->merged_buffered_image());
}

}  // namespace

CrateResult<BufferedImage> slice_to_native_img(const std::uint8_t* pixels, std::size_t length, std::size_t width,
                                               std::size_t height, bool is_rgba) {
  // A null pointer is read as an empty buffer whatever length says, since a span over null with a
  // length would be invalid.
  const std::span<const std::uint8_t> bytes(pixels, pixels != nullptr ? length : 0);
  return is_rgba ? BufferedImage::from_rgba8_raw_buffer(bytes, width, height)
                 : BufferedImage::from_bgra8_raw_buffer(bytes, width, height);
}

SavingGate png_debug_flag_saving_available(const std::string& name) {
  // The gate has to start as true: a save goes ahead only if it finds true, so a gate born closed
  // would never let one through.
  return GlobalRefSync::get_ref_sync_or_default<PngDebugFlagSavingAvailable>().get_or_make(
      name, [] { return std::make_shared<std::atomic<bool>>(true); });
}

CrateVoid save_cache_png_limiting(BufferedImage image, const std::string& name) {
  SavingGate gate = png_debug_flag_saving_available(name);
  // Test and close are one atomic step, so of several threads saving the same name at once only
  // one sees true and goes on.
  if (!gate->exchange(false)) return {};
  const std::string path = fmt::format("{}/{}-{}.png", debug_image_directory(), TraitBaseString::s_2_valid_file_name(name),
                                       crossed_shared_zoviviroz::crossed_system_const::elapsed_micro_sec());
  // The gate is copied, not moved, because the failure branch below still needs it.
  auto spawned = ConstRunTimeNative::spawn_future_result(spawn_save_frame_into_png_file(std::move(image), path, gate));
  if (!spawned) {
    BaseLogBuilder::log_message_for_error(spawned.error().to_string());
    // A coroutine that never started has built no guard to reopen the gate, so it is done here;
    // otherwise the name would stay blocked.
    gate->store(true);
  }
  return spawned;
}

ImageDebugContainer::ImageDebugContainer() : m_images(std::make_shared<Images>()) {}

CrateVoid ImageDebugContainer::add_image(BufferedImage image) {
  // Each image gets a fresh number, so the insert below doesn't replace an earlier frame. Two
  // containers filled in turn may hold 0, 2 and 1, 3. The number is drawn before the lock is
  // taken, but the map sorts by it whatever the order of insertion.
  const std::uint64_t index = GlobalRefSync::get_ref_sync_or_default<ImageDebugImageIndex>().next->fetch_add(1);
  std::lock_guard guard(m_images->lock);
  m_images->by_index.insert_or_assign(index, std::move(image));
  return {};
}

CrateVoid ImageDebugContainer::save_image() {
  std::vector<RectangleOptElement> elements;
  {
    // The lock covers only the taking out, so other threads can add frames while the sheet is
    // packed. Frames taken are gone from the container even if packing or saving then fails.
    std::lock_guard guard(m_images->lock);
    for (auto& [index, image] : m_images->by_index) {
      // Each picture enters at offset (0, 0) with its full size, keyed by its index. The size is
      // read here, before the next statement moves the image away.
      RectangleIdMap place{{index, RectanglePlace{MatrixUsize::from_xy(0, 0), MatrixUsize::from_xy(image.width(), image.height())}}};
      elements.push_back(RectangleOptElement::from_map_and_image(std::move(place), std::move(image)));
    }
    // The map now holds only moved-from images, which a later flush must not meet.
    m_images->by_index.clear();
  }
  // The packer needs at least one picture; a flush of nothing is an error, not an empty file.
  if (elements.empty()) return crossed_shared_zoviviroz::crossed_error_system::located_error("solving size idle: empty");
  auto merged = ConstRunTimeNative::block_on_future(merged_picture(std::move(elements)));
  if (!merged) return std::unexpected(std::move(merged.error()));
  // The first dereference opens the result, the second the optional, which merged_picture fills
  // whenever it succeeds. All containers save under this one name and so share its gate: a sheet
  // flushed while another is being saved is dropped without an error.
  return save_cache_png_limiting(std::move(**merged), "image-merged");
}

}  // namespace nimbo_shared_frog::nimbo_frog_native::image_vision
