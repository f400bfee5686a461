// A module that shows the kit's contract in the events of a test host: it posts its argument
// count, the results of two flushes started one after the other, and (argument "late") a
// factory callback that its destruction must cancel.

#include <cstring>

#include "pp/completion_callback.hpp"
#include "pp/graphics_2d.hpp"
#include "pp/image_data.hpp"
#include "pp/instance.hpp"
#include "pp/module.hpp"

namespace {

constexpr std::int32_t late_message = 777;

class SampleInstance : public pp::Instance {
 public:
  explicit SampleInstance(PP_Instance instance) : pp::Instance(instance), m_factory(this) {}

  bool Init(std::uint32_t argc, const char* argn[], const char*[]) override {
    PostMessage(pp::Var(static_cast<std::int32_t>(argc)));
    for (std::uint32_t at = 0; at < argc; ++at) {
      if (std::strcmp(argn[at], "refuse") == 0) return false;
      if (std::strcmp(argn[at], "late") == 0) {
        pp::Module::Get()->core()->CallOnMainThread(
            200, m_factory.NewCallback(&SampleInstance::post_result).pp_completion_callback(), late_message);
      }
    }
    return true;
  }

  void DidChangeView(const pp::Rect& position, const pp::Rect&) override {
    const pp::InstanceHandle handle(this);
    m_graphics = pp::Graphics2D(handle, position.size(), false);
    BindGraphics(m_graphics);
    pp::ImageData image(handle, PP_IMAGEDATAFORMAT_RGBA_PREMUL, position.size(), true);
    m_graphics.PaintImageData(image, pp::Point(0, 0));
    m_graphics.Flush(m_factory.NewCallback(&SampleInstance::post_result));
    m_graphics.Flush(m_factory.NewCallback(&SampleInstance::post_result));
  }

 private:
  void post_result(std::int32_t result) { PostMessage(pp::Var(result)); }

  pp::Graphics2D m_graphics;
  pp::CompletionCallbackFactory<SampleInstance> m_factory;
};

class SampleModule : public pp::Module {
 public:
  pp::Instance* CreateInstance(PP_Instance instance) override { return new SampleInstance(instance); }
};

}  // namespace

namespace pp {

Module* CreateModule() { return new SampleModule(); }

}  // namespace pp
