/*
 * Passes a GlobalRefUnion pointer in and out of this library through C functions, and shows a
 * caller what the library itself sees of a shared probe, the log and a boxed int. A host can
 * install its own reference first and then compare the answers with its own.
 */
#include "env_adoption_plugin.hpp"

#include <cstring>
#include <string>

#include "crossed_shared_zoviviroz/crossed_system_const/global_ref_union.hpp"
#include "crossed_shared_zoviviroz/crossed_system_log/base_log.hpp"
#include "crossed_shared_zoviviroz/crossed_system_log/base_log_builder.hpp"
#include "crossed_shared_zoviviroz/crossed_system_pointer/pointer_box.hpp"

namespace {

using crossed_shared_zoviviroz::crossed_system_const::GlobalRefSync;
using crossed_shared_zoviviroz::crossed_system_const::GlobalRefUnion;
using crossed_shared_zoviviroz::crossed_system_log::BaseLogBuilder;

// Cuts the text to capacity - 1 bytes and terminates it: "abcdef" with capacity 4 becomes "abc"
// and a NUL. The early return for 0 also keeps capacity - 1 from wrapping round.
void copy_out(const std::string& text, char* out, std::size_t capacity) {
  if (capacity == 0) return;
  const std::size_t length = std::min(text.size(), capacity - 1);
  std::memcpy(out, text.data(), length);
  out[length] = '\0';
}

}  // namespace

#define ENV_ADOPTION_EXPORT extern "C" __attribute__((visibility("default")))

ENV_ADOPTION_EXPORT void env_adoption_09_set_env_ref(void* env_reference) {
  GlobalRefUnion::replaced_pointer(static_cast<GlobalRefUnion*>(env_reference));
}

ENV_ADOPTION_EXPORT void* env_adoption_10_env_ref() { return GlobalRefUnion::load_pointer(); }

// The pointer is borrowed: the probe's shared_ptr owns the atomic, so the caller must not delete
// it.
ENV_ADOPTION_EXPORT std::atomic<int>* env_adoption_11_probe_value() {
  return GlobalRefSync::get_ref_sync_or_default<AdoptionProbe>().value.get();
}

ENV_ADOPTION_EXPORT void env_adoption_12_file_log_path(char* out, std::size_t capacity) {
  copy_out(BaseLogBuilder::file_log_path(), out, capacity);
}

ENV_ADOPTION_EXPORT void env_adoption_13_log_info(const char* message) {
  BaseLogBuilder::check_log_init();
  NIMBO_LOG_INFO("{}", message);
}

ENV_ADOPTION_EXPORT int env_adoption_14_read_handle(void* handle) {
  using crossed_shared_zoviviroz::crossed_system_pointer::BoxHandle;
  using crossed_shared_zoviviroz::crossed_system_pointer::PointerBox;
  auto cell = BoxHandle::from_handle(handle);
  // A boxed -1 cannot be told from a failed lookup or a cast that yields nothing.
  if (!cell) return -1;
  auto value = PointerBox::cast_box_raw_pointer_ref<int>(**cell);
  return value ? value->get() : -1;
}
