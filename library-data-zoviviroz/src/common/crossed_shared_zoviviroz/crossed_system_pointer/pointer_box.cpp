#include "crossed_shared_zoviviroz/crossed_system_pointer/pointer_box.hpp"

#include <memory>
#include <mutex>
#include <string_view>
#include <unordered_set>

#include "crossed_shared_zoviviroz/crossed_system_const/global_ref_sync.hpp"
#include "crossed_shared_zoviviroz/crossed_system_pointer/pointer_str.hpp"

namespace crossed_shared_zoviviroz::crossed_system_pointer {
namespace box_handle_detail {

// The cells handed out and not yet released. Kept in the registry, so a plugin that adopted the
// host's env reference accepts the host's handles and the host accepts the plugin's. Named (not
// anonymous) types, so every library copy sees one type identity.
struct LiveCells {
  std::mutex lock;
  std::unordered_set<const void*> cells;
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
