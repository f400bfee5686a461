#include "nimbo_shared_frog/nimbo_frog_native/dynamic_lib_loading/plugin_tool/plugin_library.hpp"

#include <dlfcn.h>

#include <atomic>
#include <optional>
#include <unordered_map>

#include <fmt/format.h>

#include "crossed_shared_zoviviroz/crossed_system_const/const_value_directory.hpp"
#include "crossed_shared_zoviviroz/crossed_system_log/base_log_builder.hpp"
#include "crossed_shared_zoviviroz/crossed_system_trait/trait_item_lock_std.hpp"
#include "crossed_shared_zoviviroz/crossed_system_trait/utf8_text.hpp"
#include "nimbo_shared_frog/nimbo_frog_native/export_closure/shared_memory_error_limited.hpp"

namespace nimbo_shared_frog::nimbo_frog_native::dynamic_lib_loading::plugin_tool {

namespace {

using crossed_shared_zoviviroz::crossed_system_const::ConstValuePath;
using crossed_shared_zoviviroz::crossed_system_log::BaseLogBuilder;
using crossed_shared_zoviviroz::crossed_system_trait::RwLockStd;
using crossed_shared_zoviviroz::crossed_system_trait::TraitItemLockStd;
using export_closure::SharedMemoryShared61ErrorLimited;
using Clock = std::chrono::steady_clock;

constexpr std::int32_t info_level = 4;

// A path whose open failed: answered from here until the retry interval has passed. A path
// refused by the limit stays refused.
struct FailedLoad {
  // The printed failure, formatted once: every answer from the record is this text.
  std::string text;
  std::string back_trace;
  Clock::time_point tried_at;
  bool refused = false;
};

}  // namespace

struct PluginLibrary::Opened {
  void* handle;
  std::string path;
  ~Opened() { dlclose(handle); }
};

struct LibraryCenterAccess {
  static PluginLibrary wrap(void* handle, std::string path) {
    return PluginLibrary(std::make_shared<const PluginLibrary::Opened>(handle, std::move(path)));
  }
};

namespace {

struct LibraryCenter {
  std::unordered_map<std::string, PluginLibrary> loaded;
  std::unordered_map<std::string, FailedLoad> failed;
};

// Process-wide and never destroyed: capture threads may still load while the process exits.
RwLockStd<LibraryCenter>& once_cell_library_center() {
  static auto* center = new RwLockStd<LibraryCenter>();
  return *center;
}

std::atomic<std::uint64_t>& current_read_disk_count() {
  static auto* count = new std::atomic<std::uint64_t>(0);
  return *count;
}

void log_loading_path(const std::string& path) {
  (void)SharedMemoryShared61ErrorLimited::log_with_level_limited(
      fmt::format("once_cell_library loading path: {}, max_count: {}", path, PluginLibrary::max_read_disk_count),
      info_level);
}

// One disk load of `path` under the cache lock; a failure is recorded for the path.
CrateResult<PluginLibrary> open_from_disk(LibraryCenter& center, const std::string& path,
                                          std::optional<FailedLoad>& previous) {
  log_loading_path(path);
  dlerror();
  void* handle = dlopen(path.c_str(), RTLD_LAZY | RTLD_LOCAL);
  if (handle != nullptr) {
    auto library = LibraryCenterAccess::wrap(handle, path);
    center.loaded.emplace(path, library);
    center.failed.erase(path);
    return library;
  }
  const std::string description = dynamic_loader_error_text();
  // The back trace is the same for every retry of one path; it is taken once, and named only
  // when the rate-limited logger writes it.
  std::string back_trace = previous ? std::move(previous->back_trace) : BaseLogBuilder::back_trace_deferred();
  auto error = CrateError::located(fmt::format("dlopen error: {}, {}\n\n{}", description, path, back_trace));
  center.failed.insert_or_assign(path, FailedLoad{error.to_string(), std::move(back_trace), Clock::now()});
  return std::unexpected(std::move(error));
}

// The answer the cache holds for the path without a disk load: the open library, or the
// recorded failure while it is not to be retried yet.
std::optional<CrateResult<PluginLibrary>> cached_answer(const LibraryCenter& center, const std::string& path) {
  if (auto found = center.loaded.find(path); found != center.loaded.end()) return found->second;
  if (auto failed = center.failed.find(path); failed != center.failed.end()) {
    if (failed->second.refused || Clock::now() - failed->second.tried_at < PluginLibrary::failed_retry_interval) {
      return CrateResult<PluginLibrary>(std::unexpected(CrateError::from_str(failed->second.text)));
    }
  }
  return std::nullopt;
}

CrateResult<PluginLibrary> load_under_lock(LibraryCenter& center, const std::string& path) {
  if (auto cached = cached_answer(center, path)) return std::move(*cached);
  std::optional<FailedLoad> previous;
  if (auto failed = center.failed.find(path); failed != center.failed.end()) {
    previous = std::move(failed->second);
  } else {
    // Only a path never tried before counts against the limit.
    const std::uint64_t previous_count = current_read_disk_count().fetch_add(1);
    if (previous_count > PluginLibrary::max_read_disk_count) {
      log_loading_path(path);
      auto error = CrateError::located(
          fmt::format("when loading {}, reached max count: {}", path, PluginLibrary::max_read_disk_count));
      center.failed.insert_or_assign(path, FailedLoad{error.to_string(), {}, Clock::now(), true});
      return std::unexpected(std::move(error));
    }
  }
  return open_from_disk(center, path, previous);
}

}  // namespace

std::string dynamic_loader_error_text() {
  const char* text = dlerror();
  return text != nullptr ? text : "unknown loader error";
}

std::string plugin_file_name(std::string_view name) {
  return "lib" + crossed_shared_zoviviroz::crossed_system_trait::utf8_lossy(name) + NIMBO_PLUGIN_SUFFIX;
}

CrateResult<PluginLibrary> PluginLibrary::once_cell_library(std::string_view name) {
  auto directory = ConstValuePath::current_exe_directory();
  if (!directory) return std::unexpected(std::move(directory.error()));
  const std::string path = *directory + "/" + plugin_file_name(name);
  // Every frame asks for its plugins: the common answers need only the shared lock.
  {
    auto reading = TraitItemLockStd::read_lock_result(once_cell_library_center());
    if (!reading) return std::unexpected(std::move(reading.error()));
    if (auto cached = cached_answer(**reading, path)) return std::move(*cached);
  }
  auto center = TraitItemLockStd::write_lock_result(once_cell_library_center());
  if (!center) return std::unexpected(std::move(center.error()));
  return load_under_lock(**center, path);
}

std::uint64_t PluginLibrary::read_disk_count() { return current_read_disk_count().load(); }

void* PluginLibrary::native_handle() const { return m_opened->handle; }

const std::string& PluginLibrary::path() const { return m_opened->path; }

}  // namespace nimbo_shared_frog::nimbo_frog_native::dynamic_lib_loading::plugin_tool
