#pragma once

#include <cstdint>
#include <vector>

namespace crossed_shared_elephant::crossed_system_vision {

// Named colours as pixel words: red in the high byte, alpha in the low byte.
class ColorValue {
 public:
  enum Value : std::uint32_t {
    Transparent = 0x00000000,
    White = 0xFFFFFFFF,
    Black = 0x000000FF,
    Gray = 0x7F7F7FFF,
    Red = 0xFF0000FF,
    Amber = 0xFFC800FF,
    Cyan = 0x00FFFFFF,
    Blue = 0x0000FFFF,
    Green = 0x00FF00FF,
    Yellow = 0xFFFF00FF,
    Magenta = 0xFF00FFFF,
    Coral = 0xFF6B68FF,
    LeafGreen = 0xA8C023FF,
    Mustard = 0xD6BF55FF,
    Cornflower = 0x5394ECFF,
    Lilac = 0xAE8ABEFF,
    Teal = 0x299999FF,
    LightGray = 0x999999FF,
  };

  constexpr ColorValue(Value value) noexcept : m_value(value) {}  // NOLINT: a colour is its word

  [[nodiscard]] constexpr std::uint32_t value_u32() const noexcept { return m_value; }
  // Every colour in declaration order.
  static std::vector<ColorValue> default_enum_vec();

  friend constexpr bool operator==(ColorValue, ColorValue) = default;

 private:
  Value m_value;
};

}  // namespace crossed_shared_elephant::crossed_system_vision
