/*
 * Lists the named colours in the order the enum declares them; a colour added to the enum must
 * also be added here by hand.
 */
#include "crossed_shared_elephant/crossed_system_vision/color_value.hpp"

namespace crossed_shared_elephant::crossed_system_vision {

std::vector<ColorValue> ColorValue::default_enum_vec() {
  return {Transparent, White,   Black, Gray,       Red,       Amber,     Cyan,       Blue,  Green,
          Yellow,      Magenta, Coral, LeafGreen,  Mustard,   Cornflower, Lilac,     Teal,  LightGray};
}

}  // namespace crossed_shared_elephant::crossed_system_vision
