#pragma once

#include <map>

#include "pp/instance.hpp"
#include "pp/pp_c.hpp"

namespace pp {

// The loaded module: one per process, made by CreateModule when the host initialises it.
class Module {
 public:
  Module() = default;
  Module(const Module&) = delete;
  Module& operator=(const Module&) = delete;
  // Deletes the instances still alive.
  virtual ~Module();

  // The process's module, or null before initialisation.
  static Module* Get();

  virtual Instance* CreateInstance(PP_Instance instance) = 0;

  [[nodiscard]] PP_Module pp_module() const { return m_module; }
  [[nodiscard]] const void* GetBrowserInterface(const char* name) const;
  [[nodiscard]] const PPB_Core* core() const { return m_core; }
  [[nodiscard]] const PPB_Instance* instance_interface() const { return m_instance; }
  [[nodiscard]] const PPB_Graphics2D* graphics_2d_interface() const { return m_graphics_2d; }
  [[nodiscard]] const PPB_ImageData* image_data_interface() const { return m_image_data; }
  [[nodiscard]] const PPB_Messaging* messaging_interface() const { return m_messaging; }
  [[nodiscard]] Instance* InstanceForPPInstance(PP_Instance instance) const;

  // Kit internals: called by the entries.
  bool InternalInit(PP_Module module, PPB_GetInterface get_browser_interface);
  bool AddInstance(PP_Instance id, Instance* instance);
  // Removes and returns the instance (null when unknown).
  Instance* RemoveInstance(PP_Instance id);

 private:
  PP_Module m_module = 0;
  PPB_GetInterface m_get_browser_interface = nullptr;
  const PPB_Core* m_core = nullptr;
  const PPB_Instance* m_instance = nullptr;
  const PPB_Graphics2D* m_graphics_2d = nullptr;
  const PPB_ImageData* m_image_data = nullptr;
  const PPB_Messaging* m_messaging = nullptr;
  std::map<PP_Instance, Instance*> m_instances;
};

// Defined by the module's library: its Module.
Module* CreateModule();

}  // namespace pp
