#include "crossed_shared_zoviviroz/crossed_system_pointer/pointer_box.hpp"

#include <memory>
#include <mutex>
#include <string_view>
#include <unordered_map>

#include "crossed_shared_zoviviroz/crossed_system_const/global_ref_sync.hpp"
#include "crossed_shared_zoviviroz/crossed_system_pointer/pointer_str.hpp"

namespace crossed_shared_zoviviroz::crossed_system_pointer {
namespace box_handle_detail {

// The cells handed out and not yet released. Kept in the registry, so a plugin that adopted the
// host's env reference accepts the host's handles and the host accepts the plugin's. Named (not
// anonymous) types, so every library copy sees one type identity.
struct LiveCells {
  std::mutex lock;
  std::unordered_map<const void*, std::shared_ptr<BoxAny>> cells;
};

struct BoxHandleLiveCells {
  static constexpr std::string_view short_type_name = "BoxHandleLiveCells";
  std::shared_ptr<LiveCells> live = std::make_shared<LiveCells>();
};

}  // namespace box_handle_detail

namespace {

using box_handle_detail::BoxHandleLiveCells;
using box_handle_detail::LiveCells;

using crossed_error_system::CrateError;
using crossed_error_system::CrateResult;
using crossed_error_system::CrateVoid;
using crossed_error_system::located_error;

LiveCells& live_cells() {
  // The registry keeps its entries for the life of the process.
  return *crossed_system_const::GlobalRefSync::get_ref_sync_or_default<BoxHandleLiveCells>().live;
}

enum class CellUse { share, release, take };

// A share of the live cell; `release` and `take` unregister it (`take` only when nobody else
// holds a share).
CrateResult<std::shared_ptr<BoxAny>> checked_cell(void* handle, CellUse use) {
  if (handle == nullptr) return located_error("box handle error: null handle");
  LiveCells& live = live_cells();
  const std::lock_guard guard(live.lock);
  const auto found = live.cells.find(handle);
  if (found == live.cells.end())
    return located_error("box handle error: unknown handle, " + pointer_address_text(handle));
  std::shared_ptr<BoxAny> cell = found->second;
  // Shares are only made under this lock, so the count cannot grow meanwhile.
  if (use == CellUse::take && cell.use_count() > 2) {
    return located_error("box handle error: handle in use, " + pointer_address_text(handle));
  }
  if (use != CellUse::share) live.cells.erase(found);
  return cell;
}

}  // namespace

void* BoxHandle::into_handle_box(BoxAny value) {
  auto cell = std::make_shared<BoxAny>(std::move(value));
  void* handle = cell.get();
  LiveCells& live = live_cells();
  const std::lock_guard guard(live.lock);
  live.cells.emplace(handle, std::move(cell));
  return handle;
}

CrateResult<std::shared_ptr<BoxAny>> BoxHandle::from_handle(void* handle) { return checked_cell(handle, CellUse::share); }

CrateVoid BoxHandle::release_handle(void* handle) {
  auto cell = checked_cell(handle, CellUse::release);
  if (!cell) return std::unexpected(std::move(cell.error()));
  return {};
}

CrateResult<BoxAny> BoxHandle::take_handle(void* handle) {
  auto cell = checked_cell(handle, CellUse::take);
  if (!cell) return std::unexpected(std::move(cell.error()));
  return BoxAny(std::move(**cell));
}

CrateError PointerBox::cast_ref_error() { return CrateError::located("cast_box_ref_ptr error"); }

CrateError PointerBox::cast_mut_error() { return CrateError::located("cast_box_mut_ptr error"); }

}  // namespace crossed_shared_zoviviroz::crossed_system_pointer
