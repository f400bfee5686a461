#pragma once

#include "pp/pp_c.hpp"

namespace pp {

// A counted reference to a host resource: copies add a reference, destruction drops one.
class Resource {
 public:
  Resource() = default;
  Resource(const Resource& other);
  Resource(Resource&& other) noexcept;
  Resource& operator=(const Resource& other);
  Resource& operator=(Resource&& other) noexcept;
  virtual ~Resource();

  [[nodiscard]] bool is_null() const { return m_resource == 0; }
  [[nodiscard]] PP_Resource pp_resource() const { return m_resource; }

 protected:
  // Takes over a reference the host handed out.
  void PassRefFromConstructor(PP_Resource resource);

 private:
  void release();
  PP_Resource m_resource = 0;
};

}  // namespace pp
