/*
 * Wraps the host's 2D graphics table in a counted resource. Each method fetches the table through
 * the current Module, so without one nothing is created or painted. A failed creation leaves the
 * object null, which painting and scaling check before they call the host.
 */
#include "pp/graphics_2d.hpp"

#include "pp/module.hpp"

namespace pp {

namespace {

const PPB_Graphics2D* graphics_interface() {
  const Module* module = Module::Get();
  return module != nullptr ? module->graphics_2d_interface() : nullptr;
}

}  // namespace

Graphics2D::Graphics2D(const InstanceHandle& instance, const Size& size, bool is_always_opaque) {
  const PPB_Graphics2D* graphics = graphics_interface();
  if (graphics == nullptr) return;
  PassRefFromConstructor(graphics->Create(instance.pp_instance(), &size.pp_size(), is_always_opaque ? PP_TRUE : PP_FALSE));
  // The size is recorded only for a context the host really made.
  if (!is_null()) m_size = size;
}

void Graphics2D::PaintImageData(const ImageData& image, const Point& top_left) {
  const PPB_Graphics2D* graphics = graphics_interface();
  if (graphics == nullptr || is_null()) return;
  graphics->PaintImageData(pp_resource(), image.pp_resource(), &top_left.pp_point());
}

std::int32_t Graphics2D::Flush(const CompletionCallback& callback) {
  const PPB_Graphics2D* graphics = graphics_interface();
  const std::int32_t result =
      graphics == nullptr ? PP_ERROR_FAILED : graphics->Flush(pp_resource(), callback.pp_completion_callback());
  // Without the graphics table but with core present, a required callback later receives -2 and
  // this returns -1.
  return callback.MayForce(result);
}

bool Graphics2D::SetScale(float scale) {
  const PPB_Graphics2D* graphics = graphics_interface();
  return graphics != nullptr && !is_null() && graphics->SetScale(pp_resource(), scale) == PP_TRUE;
}

}  // namespace pp
