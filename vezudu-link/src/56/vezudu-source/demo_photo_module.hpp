#pragma once

#include "pp/module.hpp"

namespace photo_e {

// The Vezudu module: one ExampleInstance per element.
class DemoPhotoModule : public pp::Module {
 public:
  // Waits for the library's recorded tasks (the log writer among them), so that no line is lost
  // when the host shuts the module down.
  ~DemoPhotoModule() override;
  pp::Instance* CreateInstance(PP_Instance instance) override;
};

}  // namespace photo_e
