#pragma once

#include <string>
#include <string_view>

#include "crossed_shared_zoviviroz/crossed_system_trait/type_name.hpp"

namespace crossed_shared_zoviviroz::crossed_system_trait {

// Text operations on type names and paths; every operation returns a new text.
struct TraitBaseString {
  // The short type name of a full type path: every path cut to its last segment, blanks removed.
  static std::string s_0_last_type(std::string_view text);
  // "\" becomes "/" and runs of "/" become one.
  static std::string s_1_std_path(std::string_view text);
  static std::string s_2_last_name(std::string_view text);
  static std::string s_2_drop_name(std::string_view text);
  // One safe file name: white space collapsed, other symbols "-", "-" and "." trimmed.
  static std::string s_2_valid_file_name(std::string_view text);
  static bool trim_func(char32_t scalar) { return scalar == U'-' || scalar == U'.'; }
  // The standard form; prints one console line when the path does not resolve.
  static std::string s_2_spread(std::string_view text);
  // The standard form, after creating that directory with its parents (failures printed).
  static std::string s_3_and_create_dir(std::string_view text);
};

// A type may name itself explicitly (a registry key, a store's file name):
//   struct ContextGlobal { static constexpr std::string_view short_type_name = "ContextGlobal"; ... };
// or through a specialisation of ShortTypeName. Otherwise the demangled name is shortened.
template <typename T>
struct ShortTypeName {
  static std::string compute() {
    if constexpr (requires { T::short_type_name; }) {
      return std::string(T::short_type_name);
    } else {
      return TraitBaseString::s_0_last_type(full_type_name<T>());
    }
  }
};

// The short type name of T, computed once per type.
template <typename T>
const std::string& last_type_name() {
  // Never destroyed: runtime workers still look names up while the process runs its exit handlers.
  static const std::string* const name = new std::string(ShortTypeName<T>::compute());
  return *name;
}

}  // namespace crossed_shared_zoviviroz::crossed_system_trait
