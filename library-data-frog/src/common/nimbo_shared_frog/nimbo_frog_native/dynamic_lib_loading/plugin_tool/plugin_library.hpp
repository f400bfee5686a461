#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "crossed_shared_zoviviroz/crossed_error_system/crate_error.hpp"

// Plugin libraries that lie beside the executable, opened on first use and kept open until the
// process ends.
namespace nimbo_shared_frog::nimbo_frog_native::dynamic_lib_loading::plugin_tool {

using crossed_shared_zoviviroz::crossed_error_system::CrateError;
using crossed_shared_zoviviroz::crossed_error_system::CrateResult;
using crossed_shared_zoviviroz::crossed_error_system::CrateVoid;

// The platform loader's last error message (dlerror), or a fixed text when it has none.
std::string dynamic_loader_error_text();

// The file of a plugin library: "lib" + name + the platform's suffix.
std::string plugin_file_name(std::string_view name);

// A shared handle to one opened library; the library closes when the last copy goes (the
// loader's cache keeps one copy of every library it opened, so those never close).
class PluginLibrary {
 public:
  // Distinct library paths the process may try to open from disk.
  static constexpr std::uint64_t max_read_disk_count = 256;
  // How long a path whose open failed is answered from the failure record before it is opened
  // from disk again.
  static constexpr std::chrono::seconds failed_retry_interval{10};

  // The open library whose base name is `name` ("plugin-zizud-live-x86_64-unknown-linux-gnu"),
  // from the cache or from the executable's directory.
  static CrateResult<PluginLibrary> once_cell_library(std::string_view name);

  // Distinct paths counted against the limit so far.
  static std::uint64_t read_disk_count();

  [[nodiscard]] void* native_handle() const;
  [[nodiscard]] const std::string& path() const;

 private:
  struct Opened;
  explicit PluginLibrary(std::shared_ptr<const Opened> opened) : m_opened(std::move(opened)) {}
  friend struct LibraryCenterAccess;
  std::shared_ptr<const Opened> m_opened;
};

}  // namespace nimbo_shared_frog::nimbo_frog_native::dynamic_lib_loading::plugin_tool
