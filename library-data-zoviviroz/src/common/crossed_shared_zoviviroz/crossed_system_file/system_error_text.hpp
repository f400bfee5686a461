#pragma once

#include <string>
#include <system_error>

namespace crossed_shared_zoviviroz::crossed_system_file {

// The debug form of a failed system call's error:
// Os { code: 2, kind: NotFound, message: "No such file or directory" }
std::string system_error_text(int error_number);
std::string system_error_text(const std::error_code& error);

}  // namespace crossed_shared_zoviviroz::crossed_system_file
