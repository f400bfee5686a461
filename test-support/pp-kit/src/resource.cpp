/*
 * Keeps the host's reference counts in step with the lifetimes of C++ objects, where 0 means that
 * nothing is held.
 */
#include "pp/resource.hpp"

#include <utility>

#include "pp/module.hpp"

namespace pp {

namespace {

const PPB_Core* core() {
  const Module* module = Module::Get();
  return module != nullptr ? module->core() : nullptr;
}

}  // namespace

Resource::Resource(const Resource& other) : m_resource(other.m_resource) {
  if (m_resource != 0 && core() != nullptr) core()->AddRefResource(m_resource);
}

// The source is left at 0, so its destructor releases nothing.
Resource::Resource(Resource&& other) noexcept : m_resource(std::exchange(other.m_resource, 0)) {}

Resource& Resource::operator=(const Resource& other) {
  if (this == &other) return *this;
  // Adding before releasing keeps the count from dipping when both sides name the same resource.
  if (other.m_resource != 0 && core() != nullptr) core()->AddRefResource(other.m_resource);
  release();
  m_resource = other.m_resource;
  return *this;
}

Resource& Resource::operator=(Resource&& other) noexcept {
  if (this == &other) return *this;
  release();
  m_resource = std::exchange(other.m_resource, 0);
  return *this;
}

Resource::~Resource() { release(); }

void Resource::PassRefFromConstructor(PP_Resource resource) {
  release();
  // No AddRef here, since the host's reference is taken over as it is.
  m_resource = resource;
}

void Resource::release() {
  if (m_resource != 0 && core() != nullptr) core()->ReleaseResource(m_resource);
  m_resource = 0;
}

}  // namespace pp
