/*
 * Creates a host image and maps its pixels in one step, ending either fully usable or null.
 */
#include "pp/image_data.hpp"

#include "pp/module.hpp"

namespace pp {

ImageData::ImageData(const InstanceHandle& instance, PP_ImageDataFormat format, const Size& size, bool init_to_zero) {
  const Module* module = Module::Get();
  const PPB_ImageData* image_data = module != nullptr ? module->image_data_interface() : nullptr;
  if (image_data == nullptr) return;
  PassRefFromConstructor(
      image_data->Create(instance.pp_instance(), format, &size.pp_size(), init_to_zero ? PP_TRUE : PP_FALSE));
  if (is_null()) return;
  PP_ImageDataDesc description{};
  void* data = nullptr;
  if (image_data->Describe(pp_resource(), &description) == PP_TRUE) data = image_data->Map(pp_resource());
  if (data == nullptr) {
    // Passing 0 releases the image just created, so is_null() also reports a failed describe or
    // map.
    PassRefFromConstructor(0);
    return;
  }
  // Set only after mapping worked, so a description never appears without pixels.
  m_description = description;
  m_data = data;
}

}  // namespace pp
