/*
 * Turns raw pointers from C callers into text. The checked readers test for null, then for UTF-8,
 * and return a view into the caller's memory, which must outlive the view. The lossy reader
 * instead returns a string of its own.
 */
#include "crossed_shared_zoviviroz/crossed_system_pointer/pointer_str.hpp"

#include <fmt/format.h>

#include <cstdint>

#include "crossed_shared_zoviviroz/crossed_system_trait/utf8_text.hpp"

namespace crossed_shared_zoviviroz::crossed_system_pointer {

using crossed_error_system::CrateResult;
using crossed_error_system::located_error;

std::string pointer_address_text(const void* pointer) {
  // Address 255 gives "0xFF".
  return fmt::format("0x{:X}", reinterpret_cast<std::uintptr_t>(pointer));
}

std::string PointerStr::string_from_c_char_ptr(const char* pointer) {
  if (pointer == nullptr) return {};
  return crossed_system_trait::utf8_lossy(std::string_view(pointer));
}

CrateResult<std::string_view> PointerStr::str_from_c_char_ptr(const char* pointer) {
  if (pointer == nullptr) return located_error("str_from_c_char_ptr error: null pointer");
  const std::string_view text(pointer);
  // A set result is the failure; well-formed text leaves it empty.
  if (const auto failure = crossed_system_trait::utf8_check(text)) {
    return located_error(failure->description() + ": " + pointer_address_text(pointer));
  }
  return text;
}

CrateResult<std::string_view> PointerStr::str_from_buffer_ptr(const void* pointer, std::size_t length) {
  // Tested before null, so a null pointer with length 0 is an empty text, not an error.
  if (length == 0) return std::string_view();
  if (pointer == nullptr) {
    return located_error("str_from_buffer_ptr error: null pointer, " + std::to_string(length));
  }
  const std::string_view text(static_cast<const char*>(pointer), length);
  if (const auto failure = crossed_system_trait::utf8_check(text)) {
    return located_error(failure->description() + ": " + std::to_string(length) + ", " + pointer_address_text(pointer));
  }
  return text;
}

std::string_view PointerStr::str_from_buffer_ptr_utf_unchecked(const void* pointer, std::size_t length) {
  // Null with a non-zero length also gives an empty view, with no error to tell them apart.
  if (length == 0 || pointer == nullptr) return {};
  return {static_cast<const char*>(pointer), length};
}

}  // namespace crossed_shared_zoviviroz::crossed_system_pointer
