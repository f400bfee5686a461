/*
 * Collects text, decimal and hexadecimal numbers into one line of at most 1024 characters, through
 * add calls that can be chained. Whatever does not fit is dropped without notice. The result is
 * read as data together with size, because a full buffer has no terminator, or taken as a
 * terminated copy through copy_to.
 */
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace nimbo_shared_gibbon::nimbo_gibbon_native::crash_handler {

// A line built in a fixed buffer for the crash path: no allocation, no formatting library.
class RawText {
 public:
  RawText& add(const char* text) noexcept {
    while (*text != 0 && m_size < m_buffer.size()) m_buffer[m_size++] = *text++;
    return *this;
  }
  RawText& add(const char* text, std::size_t size) noexcept {
    for (std::size_t at = 0; at < size && m_size < m_buffer.size(); ++at) m_buffer[m_size++] = text[at];
    return *this;
  }
  RawText& add(std::uint64_t value) noexcept { return add_padded(value, 1); }
  RawText& add_padded(std::uint64_t value, int width) noexcept {
    // Digits come out lowest first and are copied backwards: value 7 with width 3 is stored as 7,
    // 0, 0 and added as 007. A 64-bit value has at most 20 digits, and width must not pass 24.
    char digits[24];
    int count = 0;
    do digits[count++] = static_cast<char>('0' + value % 10); while ((value /= 10) != 0);
    while (count < width) digits[count++] = '0';
    while (count > 0 && m_size < m_buffer.size()) m_buffer[m_size++] = digits[--count];
    return *this;
  }
  // "0x" and lower-case hexadecimal digits.
  RawText& add_hex(std::uint64_t value) noexcept {
    static constexpr char hex_digits[] = "0123456789abcdef";
    char digits[16];
    int count = 0;
    do digits[count++] = hex_digits[value & 0xF]; while ((value >>= 4) != 0);
    add("0x");
    while (count > 0 && m_size < m_buffer.size()) m_buffer[m_size++] = digits[--count];
    return *this;
  }
  const char* data() const noexcept { return m_buffer.data(); }
  std::size_t size() const noexcept { return m_size; }
  // Terminated copy into `out`.
  void copy_to(char* out, std::size_t capacity) const noexcept {
    // One byte is kept for the terminator, so capacity must be at least 1; a capacity of 8 gives
    // at most 7 characters.
    const std::size_t length = m_size < capacity ? m_size : capacity - 1;
    std::memcpy(out, m_buffer.data(), length);
    out[length] = 0;
  }

 private:
  std::array<char, 1024> m_buffer{};
  std::size_t m_size = 0;
};

}  // namespace nimbo_shared_gibbon::nimbo_gibbon_native::crash_handler
