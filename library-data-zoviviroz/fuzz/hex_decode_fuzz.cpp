// libFuzzer target of the hexadecimal decoder that reads launch texts and handshake paths.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "nimbo_shared_zoviviroz/nimbo_system_compress/string_byte_ship.hpp"

using nimbo_shared_zoviviroz::nimbo_system_compress::StringByteShip;

// Decoded bytes encode to upper-case pairs that decode to the same bytes; a failure has a text.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto bytes = StringByteShip::from_string_url_safe_to_byte(text);
  if (!bytes) {
    if (bytes.error().to_string().empty()) std::abort();
    return 0;
  }
  const auto encoded = StringByteShip::from_byte_to_string_url_safe(*bytes);
  if (!encoded || encoded->size() != 2 * bytes->size()) std::abort();
  for (const char digit : *encoded) {
    if (!((digit >= '0' && digit <= '9') || (digit >= 'A' && digit <= 'F'))) std::abort();
  }
  const auto again = StringByteShip::from_string_url_safe_to_byte(*encoded);
  if (!again || *again != *bytes) std::abort();
  return 0;
}
