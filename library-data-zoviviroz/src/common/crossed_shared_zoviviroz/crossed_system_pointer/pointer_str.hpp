#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "crossed_shared_zoviviroz/crossed_error_system/crate_error.hpp"

namespace crossed_shared_zoviviroz::crossed_system_pointer {

// Texts handed over by C callers. A null pointer is refused (the lossy reader gives ""),
// and a length of 0 never touches the memory.
struct PointerStr {
  // The bytes before the NUL, ill-formed UTF-8 replaced by U+FFFD.
  static std::string string_from_c_char_ptr(const char* pointer);
  // The bytes before the NUL, borrowed, when they are UTF-8.
  static crossed_error_system::CrateResult<std::string_view> str_from_c_char_ptr(const char* pointer);
  // Exactly `length` bytes, borrowed, when they are UTF-8.
  static crossed_error_system::CrateResult<std::string_view> str_from_buffer_ptr(const void* pointer,
                                                                                 std::size_t length);
  // Exactly `length` bytes, borrowed, unchecked: the caller vouches for UTF-8.
  static std::string_view str_from_buffer_ptr_utf_unchecked(const void* pointer, std::size_t length);
};

// "0x" and the address in upper-case hexadecimal without leading zeros.
std::string pointer_address_text(const void* pointer);

}  // namespace crossed_shared_zoviviroz::crossed_system_pointer
