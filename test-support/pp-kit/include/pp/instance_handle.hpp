#pragma once

#include "pp/pp_c.hpp"

namespace pp {

class Instance;

// Names an instance without owning it.
class InstanceHandle {
 public:
  explicit InstanceHandle(PP_Instance instance) : m_instance(instance) {}
  explicit InstanceHandle(const Instance* instance);
  [[nodiscard]] PP_Instance pp_instance() const { return m_instance; }

 private:
  PP_Instance m_instance;
};

}  // namespace pp
