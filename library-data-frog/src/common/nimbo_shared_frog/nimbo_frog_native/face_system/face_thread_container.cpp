/*
 * Describes the commands that the loop runs and keeps their contexts current on the executing
 * thread. A request is a variant of Init and Common kinds for three categories, and its accessors
 * forward to the kind it holds. Before a body runs, check_and_switch turns the category into an
 * ordered list, copies the matching cells out of the shared map and asks each in turn to switch. A
 * cell remembers the thread it last switched on and calls its context closure when the current
 * thread differs.
 */
#include "nimbo_shared_frog/nimbo_frog_native/face_system/face_thread_container.hpp"

#include <optional>

#include <fmt/format.h>

#include "crossed_shared_zoviviroz/crossed_system_run_time/const_run_time_native.hpp"
#include "crossed_shared_zoviviroz/crossed_system_smooth/program_input.hpp"
#include "crossed_shared_zoviviroz/crossed_system_smooth/thread_number.hpp"
#include "crossed_shared_zoviviroz/crossed_system_trait/trait_option_result.hpp"
#include "nimbo_shared_frog/nimbo_frog_native/export_closure/native_log.hpp"

namespace nimbo_shared_frog::nimbo_frog_native::face_system {
namespace {

namespace asio = boost::asio;
using crossed_shared_zoviviroz::crossed_error_system::located_error;
using crossed_shared_zoviviroz::crossed_system_run_time::block_on;
using crossed_shared_zoviviroz::crossed_system_smooth::current_thread_number;

std::string address_text(const void* address) { return fmt::format("0x{:X}", reinterpret_cast<std::uintptr_t>(address)); }

// The cells of the list, in list order, taken under the read lock; the first missing one fails.
asio::awaitable<CrateResult<std::vector<ThreadCommandCell>>> collect_cells(SharedCellMap cells,
                                                                           std::vector<ChannelThreadCategory> list) {
  // The cells are copied out so that the lock is released before a context closure runs; such a
  // closure may be slow, and writers of the map need not wait for it. Both parameters are taken by
  // value because the coroutine may suspend at this wait.
  auto guard = co_await cells->read();
  if (!guard) co_return located_error("cell map lock error: the wait was cancelled");
  std::vector<ThreadCommandCell> collected;
  collected.reserve(list.size());
  for (const ChannelThreadCategory category : list) {
    const auto found = (*guard)->find(category);
    if (found == (*guard)->end()) {
      auto missing = crossed_shared_zoviviroz::crossed_system_trait::value_unwrap_position(
          std::optional<ThreadCommandCell>{}, [category] {
            return crate_zoviviroz::private_export::location_text() + ": " + std::string(category.debug_text()) +
                   " not found";
          });
      co_return std::unexpected(std::move(missing.error()));
    }
    collected.push_back(found->second);
  }
  co_return collected;
}

}  // namespace

std::string_view ChannelThreadCategory::debug_text() const noexcept {
  switch (m_value) {
    case Basic:
      return "Basic";
    case UFace:
      return "UFace";
    case BFace:
      return "BFace";
  }
  return "Unknown";
}

// UFace and BFace both rest on Basic, which rests on nothing. A new category that needs another
// context has to be given its dependency here.
std::vector<ChannelThreadCategory> ChannelThreadCategory::dependency() const {
  if (m_value == Basic) return {};
  return {Basic};
}

std::vector<ChannelThreadCategory> ChannelThreadCategory::switch_list() const {
  // Dependencies go first because check_and_switch works through the list in order: UFace gives
  // {Basic, UFace}, Basic gives {Basic}.
  auto list = dependency();
  list.push_back(*this);
  return list;
}

std::vector<ChannelThreadCategory> ChannelThreadCategory::default_enum_vec() { return {Basic, UFace, BFace}; }

FaceChannelDataRequestCommonRequest FaceChannelDataRequestCommonRequest::from_struct_closure(void* data,
                                                                                            BodyClosure body) {
  // The closure is shared, so copies of a request call the same object. The data pointer is stored
  // raw, and the poster has to keep its target alive until the body has run.
  return FaceChannelDataRequestCommonRequest{data, std::make_shared<const BodyClosure>(std::move(body))};
}

SharedBodyClosure FaceChannelDataRequestCommonRequest::failing_body() {
  // Created once on first use, then the same object is handed out on each call.
  static const SharedBodyClosure failing = std::make_shared<const BodyClosure>([](void*) { return -1; });
  return failing;
}

ThreadCommandCell ThreadCommandCell::from_category_closure(ChannelThreadCategory category,
                                                           SharedContextClosure context) {
  // The cell starts with the number of the thread that creates it. A switch on that same thread
  // right after an Init therefore finds no change and does not call the closure.
  return ThreadCommandCell(category, std::move(context), current_thread_number());
}

CrateVoid ThreadCommandCell::context_switch() const {
  const std::uint64_t last = m_last_thread_id->load();
  const std::uint64_t current = current_thread_number();
  NATIVE_LOG_TRACE("context_switch last: {}, current: {}", last, current);
  if (last == current) return {};
  NATIVE_LOG_INFO("context_switch_changed last: {}, current: {}", last, current);
  // The new number is stored after the closure succeeds, so a failed switch is tried again by the
  // next command. With last 7 and current 9, a code of 0 stores 9, while a code of 5 leaves 7 and
  // returns an error. The number is reached through a pointer; copies of a cell must go on sharing
  // it, since check_and_switch works on copies.
  const std::int32_t code = (*m_context)();
  if (code != 0) return located_error(fmt::format("context switch error: {}, {}", code, m_category.debug_text()));
  m_last_thread_id->exchange(current);
  return {};
}

CrateVoid TraitThreadChannelRequest::check_and_switch(const SharedCellMap& cells,
                                                      std::span<const ChannelThreadCategory> categories) {
  // Blocks instead of suspending, so the closures below run on the calling thread, where the
  // contexts have to be current. One missing cell fails the call before any context is switched.
  auto collected = block_on(collect_cells(cells, std::vector(categories.begin(), categories.end())));
  if (!collected) return std::unexpected(std::move(collected.error()));
  for (const ThreadCommandCell& cell : *collected) {
    // Stops at the first failure; cells already switched keep their new thread number and are not
    // switched again on the next try.
    if (auto switched = cell.context_switch(); !switched) return switched;
  }
  return {};
}

ChannelThreadCategory FaceChannelDataRequest::category() const {
  return std::visit([](const auto& kind) { return kind.category(); }, m_kind);
}

bool FaceChannelDataRequest::is_init() const {
  return std::visit([](const auto& kind) { return kind.is_init(); }, m_kind);
}

void* FaceChannelDataRequest::body_pointer() const {
  return std::visit([](const auto& kind) { return kind.body_pointer(); }, m_kind);
}

SharedBodyClosure FaceChannelDataRequest::body_closure() const {
  return std::visit([](const auto& kind) { return kind.body_closure(); }, m_kind);
}

SharedContextClosure FaceChannelDataRequest::context_closure() const {
  return std::visit(
      [](const auto& kind) -> SharedContextClosure {
        // The kind is known at compile time, so Common kinds need no context_closure member of
        // their own. They give null here, and a caller has to check is_init before using the
        // result.
        if constexpr (std::decay_t<decltype(kind)>::is_init()) {
          return kind.context_closure();
        } else {
          return nullptr;
        }
      },
      m_kind);
}

std::string FaceChannelDataRequest::get_inner_name() const {
  return std::visit(
      [](const auto& kind) {
        using K = std::decay_t<decltype(kind)>;
        // The typeid name differs between compilers, so this text suits logs but not comparison or
        // storage.
        return std::string(K::struct_name()) + "::<" + typeid(K).name() + ">";
      },
      m_kind);
}

std::string FaceChannelDataRequest::debug_message() const {
  const std::string_view name = std::visit([](const auto& kind) { return kind.struct_name(); }, m_kind);
  // Prints addresses, not contents. The closure address is that of the shared object, so the line
  // logged when a request is sent can be matched with the one logged when it is received.
  return fmt::format(R"(DebugStruct {{ body_pointer: "{}", body_closure: "{}", name_closure: "{}" }})",
                     address_text(body_pointer()), address_text(body_closure().get()), name);
}

std::string FaceChannelDataRequest::debug_text() const {
  return crossed_shared_zoviviroz::crossed_system_smooth::debug_quoted(debug_message());
}

CrateVoid FaceChannelDataRequest::check_and_switch(const SharedCellMap& cells) const {
  return TraitThreadChannelRequest::check_and_switch(cells, category().switch_list());
}

std::vector<FaceChannelDataRequest> FaceChannelDataRequest::default_enum_vec() {
  return {FaceChannelDataRequestBasicInitRequest{}, FaceChannelDataRequestBasicCommonRequest{},
          FaceChannelDataRequestUFaceInitRequest{},  FaceChannelDataRequestUFaceCommonRequest{},
          FaceChannelDataRequestBFaceInitRequest{},  FaceChannelDataRequestBFaceCommonRequest{}};
}

}  // namespace nimbo_shared_frog::nimbo_frog_native::face_system
