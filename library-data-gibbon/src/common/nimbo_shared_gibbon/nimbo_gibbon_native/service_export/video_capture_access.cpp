/*
 * Gives the camera authorisation status by matching an environment setting against the status
 * names and by trying to open the video devices under /dev, with a recognised setting taking
 * precedence.
 */
#include "nimbo_shared_gibbon/nimbo_gibbon_native/service_export/video_capture_access.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

namespace nimbo_shared_gibbon::nimbo_gibbon_native::service_export {

namespace {

constexpr std::array<VideoCaptureStatus, 4> every_status = {VideoCaptureStatus::NotDetermined, VideoCaptureStatus::Restricted,
                                                            VideoCaptureStatus::Denied, VideoCaptureStatus::Authorized};

std::optional<VideoCaptureStatus> configured_status() {
  const char* value = std::getenv(VideoCaptureAccess::status_setting);
  if (value == nullptr) return std::nullopt;
  for (const VideoCaptureStatus status : every_status) {
    if (VideoCaptureAccess::status_name(status) == value) return status;
  }
  // An empty or unknown name counts as no setting; the match is exact, so "denied" does not give
  // Denied.
  return std::nullopt;
}

VideoCaptureStatus device_status() {
  VideoCaptureStatus status = VideoCaptureStatus::NotDetermined;
  std::error_code error;
  // With the error code passed, a /dev that cannot be opened makes the loop empty instead of
  // throwing, which leaves NotDetermined.
  for (const auto& entry : std::filesystem::directory_iterator("/dev", error)) {
    if (!entry.path().filename().string().starts_with("video")) continue;
    const int descriptor = ::open(entry.path().c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (descriptor >= 0) {
      ::close(descriptor);
      return VideoCaptureStatus::Authorized;
    }
    if (errno == EBUSY) return VideoCaptureStatus::Authorized;
    // A refusal is only remembered, since a later device may still open: EACCES on video0, then
    // success on video1, gives Authorized. Other errors leave the status unchanged.
    if (errno == EACCES || errno == EPERM) status = VideoCaptureStatus::Denied;
  }
  return status;
}

}  // namespace

VideoCaptureStatus VideoCaptureAccess::status() { return configured_status().value_or(device_status()); }

std::string_view VideoCaptureAccess::status_name(VideoCaptureStatus status) {
  switch (status) {
    case VideoCaptureStatus::NotDetermined: return "NotDetermined";
    case VideoCaptureStatus::Restricted: return "Restricted";
    case VideoCaptureStatus::Denied: return "Denied";
    case VideoCaptureStatus::Authorized: return "Authorized";
  }
  // Reached only by a value outside the four enumerators, such as a cast from 7.
  return "NotDetermined";
}

}  // namespace nimbo_shared_gibbon::nimbo_gibbon_native::service_export
