/*
 * Demangles a run-time type name, falling back to the raw name when that fails.
 */
#include "crossed_shared_zoviviroz/crossed_system_trait/type_name.hpp"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>

namespace crossed_shared_zoviviroz::crossed_system_trait {

std::string demangled_type_name(const std::type_info& type) {
  int status = 0;
  // __cxa_demangle allocates its result with malloc, so it must be released with free, not delete.
  std::unique_ptr<char, decltype(&std::free)> name(abi::__cxa_demangle(type.name(), nullptr, nullptr, &status),
                                                   &std::free);
  return status == 0 && name ? std::string(name.get()) : std::string(type.name());
}

}  // namespace crossed_shared_zoviviroz::crossed_system_trait
