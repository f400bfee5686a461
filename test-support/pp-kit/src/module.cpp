/*
 * Connects the host's C calls to one Module object and the instances it owns. Initialisation
 * publishes the module in g_module and looks up the host tables; the host then obtains
 * instance_entries by name and drives elements through it. Each entry finds its instance by id in
 * the module's map, and the map owns an instance once did_create has succeeded. Shutdown deletes
 * the module together with the instances left in the map.
 */
#include "pp/module.hpp"

#include "pp/module_internal.hpp"

#include <cstring>
#include <memory>

namespace pp {

namespace {

Module* g_module = nullptr;  // the process's module

PP_Bool did_create(PP_Instance id, std::uint32_t argc, const char* argn[], const char* argv[]) {
  if (g_module == nullptr) return PP_FALSE;
  std::unique_ptr<Instance> instance(g_module->CreateInstance(id));
  // Registered before Init, so that a lookup by id during Init already finds the instance. A null
  // instance or an id already in use refuses the element, and the unique_ptr deletes what was
  // made.
  if (instance == nullptr || !g_module->AddInstance(id, instance.get())) return PP_FALSE;
  if (!instance->Init(argc, argn, argv)) {
    // Taken out of the map before the unique_ptr deletes it; otherwise the map would keep a
    // dangling pointer that ~Module deletes again.
    g_module->RemoveInstance(id);
    return PP_FALSE;
  }
  // From here the map holds the only owning pointer.
  instance.release();
  return PP_TRUE;
}

void did_destroy(PP_Instance id) {
  // An unknown id yields null, and deleting null does nothing.
  if (g_module != nullptr) delete g_module->RemoveInstance(id);
}

void did_change_view(PP_Instance id, const PP_Rect* position, const PP_Rect* clip) {
  Instance* instance = g_module != nullptr ? g_module->InstanceForPPInstance(id) : nullptr;
  if (instance == nullptr || position == nullptr) return;
  // Without a clip the whole position counts as visible.
  instance->DidChangeView(Rect(*position), clip != nullptr ? Rect(*clip) : Rect(*position));
}

void did_change_focus(PP_Instance id, PP_Bool has_focus) {
  Instance* instance = g_module != nullptr ? g_module->InstanceForPPInstance(id) : nullptr;
  if (instance != nullptr) instance->DidChangeFocus(has_focus == PP_TRUE);
}

PP_Bool handle_document_load(PP_Instance, PP_Resource) { return PP_FALSE; }

const PPP_Instance instance_entries{did_create, did_destroy, did_change_view, did_change_focus, handle_document_load};

}  // namespace

Module::~Module() {
  for (auto& [id, instance] : m_instances) delete instance;
}

Module* Module::Get() { return g_module; }

const void* Module::GetBrowserInterface(const char* name) const {
  return m_get_browser_interface != nullptr ? m_get_browser_interface(name) : nullptr;
}

Instance* Module::InstanceForPPInstance(PP_Instance instance) const {
  const auto found = m_instances.find(instance);
  return found != m_instances.end() ? found->second : nullptr;
}

bool Module::InternalInit(PP_Module module, PPB_GetInterface get_browser_interface) {
  m_module = module;
  m_get_browser_interface = get_browser_interface;
  m_core = static_cast<const PPB_Core*>(GetBrowserInterface(PPB_CORE_INTERFACE));
  m_instance = static_cast<const PPB_Instance*>(GetBrowserInterface(PPB_INSTANCE_INTERFACE));
  m_graphics_2d = static_cast<const PPB_Graphics2D*>(GetBrowserInterface(PPB_GRAPHICS_2D_INTERFACE));
  m_image_data = static_cast<const PPB_ImageData*>(GetBrowserInterface(PPB_IMAGEDATA_INTERFACE));
  m_messaging = static_cast<const PPB_Messaging*>(GetBrowserInterface(PPB_MESSAGING_INTERFACE));
  // Only the core table is required; the others may stay null, and their users check for that.
  return m_core != nullptr;
}

// emplace keeps the first entry for a duplicate id and returns false, leaving the new instance
// with the caller.
bool Module::AddInstance(PP_Instance id, Instance* instance) { return m_instances.emplace(id, instance).second; }

Instance* Module::RemoveInstance(PP_Instance id) {
  const auto found = m_instances.find(id);
  if (found == m_instances.end()) return nullptr;
  Instance* instance = found->second;
  m_instances.erase(found);
  return instance;
}

}  // namespace pp

namespace pp::internal {

std::int32_t initialize_module(PP_Module module, PPB_GetInterface get_browser_interface) {
  // A repeated call succeeds but keeps the first module and ignores the new arguments.
  if (g_module != nullptr) return PP_OK;
  std::unique_ptr<Module> made(CreateModule());
  if (made == nullptr) return PP_ERROR_FAILED;
  // Published before InternalInit, so Module::Get() works during set-up; a failure must clear it
  // again before the unique_ptr deletes the module.
  g_module = made.get();
  if (!made->InternalInit(module, get_browser_interface)) {
    g_module = nullptr;
    return PP_ERROR_FAILED;
  }
  made.release();
  return PP_OK;
}

const void* get_interface(const char* interface_name) {
  if (interface_name != nullptr && std::strcmp(interface_name, PPP_INSTANCE_INTERFACE) == 0) return &instance_entries;
  return nullptr;
}

void shutdown_module() {
  // g_module stays set during the delete, because instances being destroyed still reach core()
  // through it to release their resources.
  delete g_module;
  g_module = nullptr;
}

}  // namespace pp::internal
