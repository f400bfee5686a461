/*
 * Gives page elements their default event handling, which accepts creation and ignores view and
 * focus changes, and sends their requests to the host under their id.
 */
#include "pp/instance.hpp"

#include "pp/module.hpp"

namespace pp {

// Reads the id at once, so the pointer must not be null.
InstanceHandle::InstanceHandle(const Instance* instance) : m_instance(instance->pp_instance()) {}

Instance::Instance(PP_Instance instance) : m_instance(instance) {}

Instance::~Instance() = default;

bool Instance::Init(std::uint32_t, const char*[], const char*[]) { return true; }

void Instance::DidChangeView(const Rect&, const Rect&) {}

void Instance::DidChangeFocus(bool) {}

bool Instance::BindGraphics(const Graphics2D& graphics) {
  const Module* module = Module::Get();
  if (module == nullptr || module->instance_interface() == nullptr) return false;
  // A null Graphics2D carries resource 0, which unbinds the current context.
  return module->instance_interface()->BindGraphics(m_instance, graphics.pp_resource()) == PP_TRUE;
}

void Instance::PostMessage(const Var& message) {
  const Module* module = Module::Get();
  if (module == nullptr || module->messaging_interface() == nullptr) return;
  module->messaging_interface()->PostMessage(m_instance, message.pp_var());
}

}  // namespace pp
