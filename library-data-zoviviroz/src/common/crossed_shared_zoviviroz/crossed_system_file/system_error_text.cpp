/*
 * Turns an errno value or a std::error_code into debug text. A code of the generic or system
 * category goes on by its number to the first overload, which looks up the kind in a constant
 * table and takes the message from the generic category. A code of another category gets the
 * Custom form, built from its message alone.
 */
#include "crossed_shared_zoviviroz/crossed_system_file/system_error_text.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <string_view>

namespace crossed_shared_zoviviroz::crossed_system_file {
namespace {

// The kind views a string literal, so the view error_kind returns stays valid for the whole run.
struct ErrorKind {
  int error_number;
  std::string_view kind;
};

// Searched from the top, first match wins. Numbers may share a kind, as EACCES and EPERM do, but
// each number needs only one row.
constexpr ErrorKind error_kinds[] = {
    {E2BIG, "ArgumentListTooLong"},
    {EADDRINUSE, "AddrInUse"},
    {EADDRNOTAVAIL, "AddrNotAvailable"},
    {EBUSY, "ResourceBusy"},
    {ECONNABORTED, "ConnectionAborted"},
    {ECONNREFUSED, "ConnectionRefused"},
    {ECONNRESET, "ConnectionReset"},
    {EDEADLK, "Deadlock"},
    {EDQUOT, "FilesystemQuotaExceeded"},
    {EEXIST, "AlreadyExists"},
    {EFBIG, "FileTooLarge"},
    {EHOSTUNREACH, "HostUnreachable"},
    {EINTR, "Interrupted"},
    {EINVAL, "InvalidInput"},
    {EISDIR, "IsADirectory"},
    {ELOOP, "FilesystemLoop"},
    {ENOENT, "NotFound"},
    {ENOMEM, "OutOfMemory"},
    {ENOSPC, "StorageFull"},
    {ENOSYS, "Unsupported"},
    {EMLINK, "TooManyLinks"},
    {ENAMETOOLONG, "InvalidFilename"},
    {ENETDOWN, "NetworkDown"},
    {ENETUNREACH, "NetworkUnreachable"},
    {ENOTCONN, "NotConnected"},
    {ENOTDIR, "NotADirectory"},
    {ENOTEMPTY, "DirectoryNotEmpty"},
    {EPIPE, "BrokenPipe"},
    {EROFS, "ReadOnlyFilesystem"},
    {ESPIPE, "NotSeekable"},
    {ESTALE, "StaleNetworkFileHandle"},
    {ETIMEDOUT, "TimedOut"},
    {ETXTBSY, "ExecutableFileBusy"},
    {EXDEV, "CrossesDevices"},
    {EACCES, "PermissionDenied"},
    {EPERM, "PermissionDenied"},
    {EAGAIN, "WouldBlock"},
};

std::string_view error_kind(int error_number) {
  for (const auto& entry : error_kinds) {
    if (entry.error_number == error_number) return entry.kind;
  }
  // A number without a row still gives a full text: EIO keeps its code and message and only its
  // kind reads Uncategorized.
  return "Uncategorized";
}

}  // namespace

std::string system_error_text(int error_number) {
  // Doubled braces are fmt's escape for literal ones; the single pairs take the three arguments.
  return fmt::format("Os {{ code: {}, kind: {}, message: \"{}\" }}", error_number, error_kind(error_number),
                     std::generic_category().message(error_number));
}

std::string system_error_text(const std::error_code& error) {
  // On POSIX both categories hold errno values, so ENOENT gives the same text whichever of the two
  // it came with.
  if (error.category() == std::generic_category() || error.category() == std::system_category()) {
    return system_error_text(error.value());
  }
  // The number is left out, since it has a meaning only within its own category.
  return fmt::format("Custom {{ kind: Other, error: \"{}\" }}", error.message());
}

}  // namespace crossed_shared_zoviviroz::crossed_system_file
