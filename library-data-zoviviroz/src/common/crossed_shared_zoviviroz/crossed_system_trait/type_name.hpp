#pragma once

#include <string>
#include <typeinfo>

namespace crossed_shared_zoviviroz::crossed_system_trait {

// The platform's full, demangled name of a run-time type.
std::string demangled_type_name(const std::type_info& type);

template <typename T>
const std::string& full_type_name() {
  // Never destroyed: a plugin's thread may still look a name up while the process runs its exit
  // handlers.
  static const std::string* const name = new std::string(demangled_type_name(typeid(T)));
  return *name;
}

}  // namespace crossed_shared_zoviviroz::crossed_system_trait
