/*
 * Keeps the render page's state in shared, lock-guarded cells and reaches it through coroutines
 * that report failure in their result. Engine pointers and the service response pass through two
 * helpers that copy an optional out or replace it under the cell's lock. Page elements live in a
 * map keyed by ident: an insert prepares the new node first, then swaps it for the old one under
 * one write lock. The service response has to be set before a business client is asked for or a
 * reader inserted, since both read it.
 */
#include "nimbo_shared_gibbon/nimbo_gibbon_both/wasm_render_vezudu/render_parameter_wasm.hpp"

#include <source_location>

#include "crossed_shared_zoviviroz/crossed_system_trait/trait_option_result.hpp"
#include "nimbo_shared_gibbon/nimbo_gibbon_both/nimbo_autonomy_render/camera_rotation_task.hpp"
#include "nimbo_shared_gibbon/nimbo_gibbon_both/wasm_render_vezudu/vezudu_alloc_info.hpp"

namespace nimbo_shared_gibbon::nimbo_gibbon_both::wasm_render_vezudu::render_parameter_wasm {

using crossed_shared_zoviviroz::crossed_system_trait::value_unwrap_position;
using generic::ident_key;
using generic::lock_error;

namespace {

// The value of a lock-guarded optional, copied out under the read side; unset is the empty-value
// error naming the calling operation.
template <typename T>
asio::awaitable<CrateResult<T>> read_optional(std::shared_ptr<AsyncRwLock<std::optional<T>>> cell, std::string_view field,
                                              std::source_location where) {
  // Declared outside the inner block so that the copy outlives the guard and the read lock is
  // released before the value is unwrapped.
  std::optional<T> value;
  {
    // The cell is held by value, so the coroutine keeps the lock object alive while it waits here.
    // The field name is only a view, which is fine for the string literals passed in.
    auto guard = co_await cell->read();
    if (!guard) co_return std::unexpected(lock_error(guard.error(), field));
    // The first dereference reaches the guard and the second the optional; this is a copy, so the
    // cell keeps its value for the next reader.
    value = **guard;
  }
  // The location is taken in the calling getter and passed in, because taking it here would make
  // each error point at this helper.
  co_return value_unwrap_position(std::move(value), [&] { return crate_zoviviroz::private_export::location_text(where); });
}

// Replaces the value whether or not one was set. It takes a T and not an optional, so a cell that
// has been written can't become unset again through this path.
template <typename T>
asio::awaitable<CrateVoid> write_optional(std::shared_ptr<AsyncRwLock<std::optional<T>>> cell, std::string_view field,
                                          T value) {
  auto guard = co_await cell->write();
  // When the lock can't be had, nothing is written and the old value stays.
  if (!guard) co_return std::unexpected(lock_error(guard.error(), field));
  **guard = std::move(value);
  co_return CrateVoid{};
}

// Whether an element of another ident than `key` holds `div_id`.
bool taken_by_other(const std::unordered_map<std::string, RenderParameterWasm::ReaderEntry>& map, const std::string& key,
                    const std::string& div_id) {
  // A linear scan, since the map is keyed by ident and not by element id; the caller must hold the
  // map's lock. If key A already shows id x, asking for A and x skips its own entry and gives
  // false, but an entry B showing x gives true.
  for (const auto& [other_key, entry] : map) {
    if (other_key != key && entry.node.div_id() == div_id) return true;
  }
  return false;
}

}  // namespace

// Gives each pointer its own object at once, so the methods can dereference the members without a
// null check.
RenderParameterWasm::RenderParameterWasm()
    : m_zizud_engine_pointer(std::make_shared<EngineCell>()),
      m_tencent_engine_pointer(std::make_shared<EngineCell>()),
      m_face_u_engine_pointer(std::make_shared<EngineCell>()),
      m_face_b_engine_pointer(std::make_shared<EngineCell>()),
      m_video_memory_reader_map(std::make_shared<ReaderMap>()),
      m_service_response(std::make_shared<ResponseCell>()),
      m_closure_vezudu_node_alloc(std::make_shared<AutonomyWasmClosureVezuduNodeAlloc>()),
      m_closure_vezudu_node_remove(std::make_shared<AutonomyWasmClosureVezuduNodeRemove>()),
      m_closure_map_beauty_face_shape(std::make_shared<AutonomyWasmClosureMapBeautyFaceShape>()),
      m_zizud_device_user_id_cell(std::make_shared<zizud::ZizudUserIdCell>()),
      m_camera_rotation_tasks(std::make_shared<zizud::CameraRotationTasks>()) {}

// Builds a plain RenderParameterWasm even when called on a derived object, so a derived class must
// override it to keep its type.
std::shared_ptr<RenderParameterWasm> RenderParameterWasm::copy() const { return std::make_shared<RenderParameterWasm>(*this); }

// Fails with the empty-value error until a service response has been stored, because the port
// comes from it.
asio::awaitable<CrateResult<BusinessClientBetweenThem>> RenderParameterWasm::get_web_socket_business_client() const {
  auto response =
      co_await read_optional(m_service_response, "m_service_response", std::source_location::current());
  if (!response) co_return std::unexpected(std::move(response.error()));
  // The cast keeps the low 16 bits, so only a port from 0 to 65535 comes through unchanged.
  co_return BusinessClientBetweenThem::render_client(
      static_cast<std::uint16_t>(response->current_web_socket_listening_port()));
}

// The three clone methods differ only in the interface they return; they go through the virtual
// copy(), so an override there reaches all of them.
std::shared_ptr<generic::TraitRenderGenericParameter> RenderParameterWasm::clone_arc_basic() const { return copy(); }
std::shared_ptr<zizud::TraitRenderGenericParameterZizud> RenderParameterWasm::clone_arc_zizud() const { return copy(); }
std::shared_ptr<tencent::TraitRenderGenericParameterTencent> RenderParameterWasm::clone_arc_tencent() const {
  return copy();
}

asio::awaitable<CrateResult<ServiceParameterResponse>> RenderParameterWasm::get_service_response() const {
  co_return co_await read_optional(m_service_response, "m_service_response", std::source_location::current());
}

asio::awaitable<CrateVoid> RenderParameterWasm::set_service_response(ServiceParameterResponse response) const {
  co_return co_await write_optional(m_service_response, "m_service_response", std::move(response));
}

// Stores one element per ident, replacing an earlier one. Takes info by value because it is moved
// into the preparation, so the key, both ids and the ident copy have to be taken from it first.
asio::awaitable<CrateVoid> RenderParameterWasm::insert_video_memory_reader_name(RenderReaderNecessaryInfo info) const {
  const std::string key = ident_key(info.memory_ident());
  auto div_id = vezudu_alloc_info::element_id_of(info.memory_ident());
  if (!div_id) co_return std::unexpected(std::move(div_id.error()));
  // Worked out even when it turns out not to be needed, so that a failure shows up before the old
  // element is erased.
  auto distinct_id = vezudu_alloc_info::distinct_element_id_of(info.memory_ident());
  if (!distinct_id) co_return std::unexpected(std::move(distinct_id.error()));
  ProtoSharedMemoryIdent ident = info.memory_ident();
  // What can fail before the host's alloc fails here, while a shown element still stands.
  auto prepared = co_await RenderVezuduNode::prepare(clone_arc_basic(), std::move(info), m_closure_vezudu_node_alloc,
                                                     m_closure_vezudu_node_remove);
  // Up to this return the map is untouched, and a failed insert leaves the old element on the
  // page.
  if (!prepared) co_return std::unexpected(std::move(prepared.error()));
  // One write lock from the old node's drop to the new node's store: inserts (and removes) run
  // one at a time, so the host never holds two live elements under one id. The old element
  // goes before the host makes the new one under the same id; both host calls are synchronous.
  auto guard = co_await m_video_memory_reader_map->write();
  if (!guard) co_return std::unexpected(lock_error(guard.error(), "m_video_memory_reader_map"));
  (*guard)->erase(key);
  // The check comes after the erase and under the same lock, so the replaced element can't block
  // its own id. If another ident shows the id cam, the new element gets cam plus a hash suffix;
  // otherwise it gets cam itself.
  auto node = std::move(*prepared).allocate(taken_by_other(**guard, key, *div_id) ? std::move(*distinct_id) : std::move(*div_id));
  // If the host refuses, the old element is already gone and the key has no entry, so
  // has_video_memory_reader then gives false.
  if (!node) co_return std::unexpected(std::move(node.error()));
  (*guard)->emplace(key, ReaderEntry{std::move(ident), std::move(*node)});
  co_return CrateVoid{};
}

// Erasing the entry destroys its node, and that calls the host's remove function. An unknown ident
// is no error, and a failed host removal is logged by the node while this still returns success.
asio::awaitable<CrateVoid> RenderParameterWasm::remove_video_memory_reader_name(const ProtoSharedMemoryIdent& ident) const {
  const std::string key = ident_key(ident);
  auto guard = co_await m_video_memory_reader_map->write();
  if (!guard) co_return std::unexpected(lock_error(guard.error(), "m_video_memory_reader_map"));
  (*guard)->erase(key);
  co_return CrateVoid{};
}

asio::awaitable<CrateResult<bool>> RenderParameterWasm::has_video_memory_reader(const ProtoSharedMemoryIdent& ident) const {
  // The key is built before the first wait, and the ident reference is not used after that; it
  // must still be valid when the coroutine starts.
  const std::string key = ident_key(ident);
  auto guard = co_await m_video_memory_reader_map->read();
  if (!guard) co_return std::unexpected(lock_error(guard.error(), "m_video_memory_reader_map"));
  co_return (*guard)->contains(key);
}

// Tells whether an insert of this ident would now have to use the suffixed id. The lock is
// released on return, so the answer can go stale; the insert checks again under its write lock.
asio::awaitable<CrateResult<bool>> RenderParameterWasm::element_id_taken(const ProtoSharedMemoryIdent& ident) const {
  auto div_id = vezudu_alloc_info::element_id_of(ident);
  if (!div_id) co_return std::unexpected(std::move(div_id.error()));
  const std::string key = ident_key(ident);
  auto guard = co_await m_video_memory_reader_map->read();
  if (!guard) co_return std::unexpected(lock_error(guard.error(), "m_video_memory_reader_map"));
  co_return taken_by_other(**guard, key, *div_id);
}

// Copies the ids out under the read lock, in the map's unspecified order; they are the ids
// actually in use, with the suffix where one was added.
asio::awaitable<CrateResult<std::vector<std::string>>> RenderParameterWasm::element_ids() const {
  auto guard = co_await m_video_memory_reader_map->read();
  if (!guard) co_return std::unexpected(lock_error(guard.error(), "m_video_memory_reader_map"));
  std::vector<std::string> ids;
  for (const auto& [key, entry] : **guard) ids.push_back(entry.node.div_id());
  co_return ids;
}

// The engine accessors below follow one pattern. The number is not checked: zero is stored and
// returned like other values, and only a cell never written gives the empty-value error.
asio::awaitable<CrateResult<std::uint64_t>> RenderParameterWasm::get_zizud_engine_pointer() const {
  co_return co_await read_optional(m_zizud_engine_pointer, "m_zizud_engine_pointer", std::source_location::current());
}
asio::awaitable<CrateVoid> RenderParameterWasm::set_zizud_engine_pointer(std::uint64_t engine) const {
  co_return co_await write_optional(m_zizud_engine_pointer, "m_zizud_engine_pointer", engine);
}
asio::awaitable<CrateResult<std::uint64_t>> RenderParameterWasm::get_tencent_engine_pointer() const {
  co_return co_await read_optional(m_tencent_engine_pointer, "m_tencent_engine_pointer", std::source_location::current());
}
asio::awaitable<CrateVoid> RenderParameterWasm::set_tencent_engine_pointer(std::uint64_t engine) const {
  co_return co_await write_optional(m_tencent_engine_pointer, "m_tencent_engine_pointer", engine);
}
asio::awaitable<CrateResult<std::uint64_t>> RenderParameterWasm::get_face_u_engine_pointer() const {
  co_return co_await read_optional(m_face_u_engine_pointer, "m_face_u_engine_pointer", std::source_location::current());
}
asio::awaitable<CrateVoid> RenderParameterWasm::set_face_u_engine_pointer(std::uint64_t engine) const {
  co_return co_await write_optional(m_face_u_engine_pointer, "m_face_u_engine_pointer", engine);
}
asio::awaitable<CrateResult<std::uint64_t>> RenderParameterWasm::get_face_b_engine_pointer() const {
  co_return co_await read_optional(m_face_b_engine_pointer, "m_face_b_engine_pointer", std::source_location::current());
}
asio::awaitable<CrateVoid> RenderParameterWasm::set_face_b_engine_pointer(std::uint64_t engine) const {
  co_return co_await write_optional(m_face_b_engine_pointer, "m_face_b_engine_pointer", engine);
}

// Hands out the cell itself, not its content, so the caller and all copies of this state work on
// the same object.
std::shared_ptr<zizud::ZizudUserIdCell> RenderParameterWasm::cell_zizud_device_user_id() const {
  return m_zizud_device_user_id_cell;
}
std::shared_ptr<zizud::CameraRotationTasks> RenderParameterWasm::camera_rotation_tasks() const {
  return m_camera_rotation_tasks;
}

// Loads the host's function, calls it and parses the text it returns, all without a wait in
// between. Nothing is cached, so each call asks the host again, and a failure of any step becomes
// the result.
asio::awaitable<CrateResult<face::BeautyValueMap>> RenderParameterWasm::get_face_b_beauty_value_map() const {
  auto function = m_closure_map_beauty_face_shape->load();
  if (!function) co_return std::unexpected(std::move(function.error()));
  auto text = (**function)();
  if (!text) co_return std::unexpected(std::move(text.error()));
  co_return face::read_beauty_value_map(*text);
}

}  // namespace nimbo_shared_gibbon::nimbo_gibbon_both::wasm_render_vezudu::render_parameter_wasm
