#include "crossed_shared_zoviviroz/crossed_system_pointer/pointer_box.hpp"

#include <mutex>
#include <unordered_set>

#include "crossed_shared_zoviviroz/crossed_system_pointer/pointer_str.hpp"

namespace crossed_shared_zoviviroz::crossed_system_pointer {
namespace {

using crossed_error_system::CrateError;
using crossed_error_system::CrateResult;
using crossed_error_system::CrateVoid;
using crossed_error_system::located_error;

// The cells handed out and not yet released.
struct LiveCells {
  std::mutex lock;
  std::unordered_set<const void*> cells;
};

LiveCells& live_cells() {
  static LiveCells* live = new LiveCells();  // outlives every static destructor that may release
  return *live;
}

CrateResult<BoxAny*> checked_cell(void* handle, bool unregister) {
  if (handle == nullptr) return located_error("box handle error: null handle");
  LiveCells& live = live_cells();
  const std::lock_guard guard(live.lock);
  const auto found = live.cells.find(handle);
  if (found == live.cells.end())
    return located_error("box handle error: unknown handle, " + pointer_address_text(handle));
  if (unregister) live.cells.erase(found);
  return static_cast<BoxAny*>(handle);
}

}  // namespace

void* BoxHandle::into_handle_box(BoxAny value) {
  auto* cell = new BoxAny(std::move(value));
  LiveCells& live = live_cells();
  const std::lock_guard guard(live.lock);
  live.cells.insert(cell);
  return cell;
}

CrateResult<BoxAny*> BoxHandle::from_handle(void* handle) { return checked_cell(handle, false); }

CrateVoid BoxHandle::release_handle(void* handle) {
  auto cell = checked_cell(handle, true);
  if (!cell) return std::unexpected(std::move(cell.error()));
  delete *cell;
  return {};
}

CrateResult<BoxAny> BoxHandle::take_handle(void* handle) {
  auto cell = checked_cell(handle, true);
  if (!cell) return std::unexpected(std::move(cell.error()));
  BoxAny value(std::move(**cell));
  delete *cell;
  return value;
}

CrateError PointerBox::cast_ref_error() { return CrateError::located("cast_box_ref_ptr error"); }

CrateError PointerBox::cast_mut_error() { return CrateError::located("cast_box_mut_ptr error"); }

}  // namespace crossed_shared_zoviviroz::crossed_system_pointer
