#pragma once

#include <cstdint>
#include <string_view>

namespace nimbo_shared_gibbon::nimbo_gibbon_native::service_export {

// The camera authorisation status for video capture. On Linux it comes from the video devices:
// Authorized when one opens for reading and writing (or is busy), Denied when one exists but
// refuses this user, NotDetermined when there is none. The setting CRISP_FAKE_CAMERA_STATUS
// (a status name) overrides it.
enum class VideoCaptureStatus : std::uint8_t { NotDetermined = 0, Restricted = 1, Denied = 2, Authorized = 3 };

struct VideoCaptureAccess {
  static constexpr const char* status_setting = "CRISP_FAKE_CAMERA_STATUS";
  static VideoCaptureStatus status();
  // "NotDetermined", "Restricted", "Denied", "Authorized".
  static std::string_view status_name(VideoCaptureStatus status);
};

}  // namespace nimbo_shared_gibbon::nimbo_gibbon_native::service_export
