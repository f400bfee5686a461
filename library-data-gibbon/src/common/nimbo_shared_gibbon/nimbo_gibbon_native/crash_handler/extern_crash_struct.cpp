/*
 * Converts the crash record to a compact byte form and back, and wraps that form in text so it can
 * be passed as an argument. Writing works in a caller's fixed buffer, while the vector and text
 * forms build on it. Reading goes through a cursor that checks the remaining length before each
 * value, and the first error ends the read. Both directions must keep the same field order and
 * widths, since the bytes carry no names or version.
 */
#include "nimbo_shared_gibbon/nimbo_gibbon_native/crash_handler/extern_crash_struct.hpp"

#include <array>

#include "crossed_shared_zoviviroz/crossed_system_trait/type_name.hpp"
#include "nimbo_shared_zoviviroz/nimbo_system_compress/string_byte_ship.hpp"

namespace nimbo_shared_gibbon::nimbo_gibbon_native::crash_handler {
namespace {

using crossed_shared_zoviviroz::crossed_error_system::CrateError;
using crossed_shared_zoviviroz::crossed_error_system::CrateResult;

// Shifting out one byte at a time gives little-endian output whatever the host's byte order, and
// needs no alignment of the target. A 32-bit 0x0102 becomes 02 01 00 00. The caller must have room
// for sizeof(T) bytes.
template <typename T>
std::size_t put(std::uint8_t* out, T value) noexcept {
  for (std::size_t at = 0; at < sizeof(T); ++at) out[at] = static_cast<std::uint8_t>(value >> (8 * at));
  return sizeof(T);
}

// Reads the byte form front to back.
class ByteCursor {
 public:
  explicit ByteCursor(std::span<const std::uint8_t> bytes) : m_bytes(bytes) {}

  template <typename T>
  CrateResult<T> take() {
    // The position does not pass the end, so this subtraction cannot wrap. A failed take leaves
    // the position where it was.
    if (m_bytes.size() - m_at < sizeof(T)) return std::unexpected(CrateError::from_str("input ends early"));
    T value = 0;
    // The cast before the shift matters for 64-bit values: a byte promoted to int could not be
    // shifted by 32 or more. The bytes 0B 01 00 00 give 11 + 256 = 267.
    for (std::size_t at = 0; at < sizeof(T); ++at) value |= static_cast<T>(static_cast<T>(m_bytes[m_at + at]) << (8 * at));
    m_at += sizeof(T);
    return value;
  }

  CrateResult<bool> presence() {
    auto tag = take<std::uint8_t>();
    if (!tag) return std::unexpected(std::move(tag.error()));
    // A tag other than 0 or 1 is an error instead of a yes, so damaged input is not read on as if
    // a value followed.
    if (*tag > 1) return std::unexpected(CrateError::from_str("invalid tag: " + std::to_string(*tag)));
    return *tag == 1;
  }

 private:
  std::span<const std::uint8_t> m_bytes;
  std::size_t m_at = 0;
};

// Takes the fields in the order in which write_bytes puts them; a change to one has to be made in
// the other.
CrateResult<InnerExceptionInfoMac> read_exception(ByteCursor& cursor) {
  InnerExceptionInfoMac exception;
  auto kind = cursor.take<std::uint32_t>();
  if (!kind) return std::unexpected(std::move(kind.error()));
  auto code = cursor.take<std::uint64_t>();
  if (!code) return std::unexpected(std::move(code.error()));
  auto has_sub_code = cursor.presence();
  if (!has_sub_code) return std::unexpected(std::move(has_sub_code.error()));
  exception.kind = *kind;
  exception.code = *code;
  if (*has_sub_code) {
    auto sub_code = cursor.take<std::uint64_t>();
    if (!sub_code) return std::unexpected(std::move(sub_code.error()));
    exception.sub_code = *sub_code;
  }
  return exception;
}

}  // namespace

// The three ids and the tag take 3 * 4 + 1 = 13 bytes, an exception adds 4 + 8 + 1 = 13, and its
// sub code 8 more, which makes 34. A new field needs a larger max_byte_size, as the writes
// themselves check no bounds.
std::size_t ExternCrashStructMacos::write_bytes(std::span<std::uint8_t, max_byte_size> out) const noexcept {
  std::uint8_t* at = out.data();
  at += put(at, task);
  at += put(at, thread);
  at += put(at, handler_thread);
  at += put<std::uint8_t>(at, exception ? 1 : 0);
  if (exception) {
    at += put(at, exception->kind);
    at += put(at, exception->code);
    at += put<std::uint8_t>(at, exception->sub_code ? 1 : 0);
    if (exception->sub_code) at += put(at, *exception->sub_code);
  }
  return static_cast<std::size_t>(at - out.data());
}

std::vector<std::uint8_t> ExternCrashStructMacos::to_bytes() const {
  std::array<std::uint8_t, max_byte_size> buffer{};
  // Copies just the bytes written, leaving out the unused zero tail of the buffer, so equal
  // records give equal vectors.
  return {buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(write_bytes(buffer))};
}

CrateResult<ExternCrashStructMacos> ExternCrashStructMacos::from_bytes(std::span<const std::uint8_t> bytes) {
  ByteCursor cursor(bytes);
  ExternCrashStructMacos record;
  for (std::uint32_t* field : {&record.task, &record.thread, &record.handler_thread}) {
    auto value = cursor.take<std::uint32_t>();
    if (!value) return std::unexpected(std::move(value.error()));
    *field = *value;
  }
  auto has_exception = cursor.presence();
  if (!has_exception) return std::unexpected(std::move(has_exception.error()));
  if (*has_exception) {
    auto exception = read_exception(cursor);
    if (!exception) return std::unexpected(std::move(exception.error()));
    record.exception = *exception;
  }
  return record;
}

std::string ExternCrashStructMacos::to_text() const {
  // Hexadecimal of a byte vector cannot fail.
  return nimbo_shared_zoviviroz::nimbo_system_compress::StringByteShip::from_byte_to_string_url_safe(to_bytes()).value();
}

CrateResult<ExternCrashStructMacos> ExternCrashStructMacos::from_text(std::string_view text) {
  auto bytes = nimbo_shared_zoviviroz::nimbo_system_compress::StringByteShip::from_string_url_safe_to_byte(text);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  auto record = from_bytes(*bytes);
  // Text that cannot be decoded has already returned its own error above; the type name is added
  // when the decoded bytes do not form a record.
  if (!record) {
    return std::unexpected(CrateError::located(
        "deserialize " + crossed_shared_zoviviroz::crossed_system_trait::full_type_name<ExternCrashStructMacos>() +
        ", error: " + record.error().to_string()));
  }
  return record;
}

}  // namespace nimbo_shared_gibbon::nimbo_gibbon_native::crash_handler
