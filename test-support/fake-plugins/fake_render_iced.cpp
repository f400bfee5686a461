// Stand-in for the outside "plugin-render-iced": user signatures are "sig:" and the input.
#include <string>

#include "fake_plugin_kit.hpp"
#include "nimbo_shared_frog/nimbo_frog_native/dynamic_lib_loading/plugin_host_stub/plugin_entry_types.hpp"

FAKE_ENTRY void plugin_c_render_iced_09_set_env_ref(void*) { fake_plugin_kit::trace(__func__); }
// The frame parameter is ignored; the result comes from FAKE_RENDER_ICED_RC_11.
FAKE_ENTRY std::int32_t plugin_c_render_iced_11_render_video_frame_with_iced_parameter(const void*) {
  fake_plugin_kit::trace(__func__);
  return fake_plugin_kit::configured_code("render_iced", "11");
}
FAKE_ENTRY std::int32_t plugin_c_render_iced_12_generate_user_signature(const std::uint8_t* input, std::size_t length,
                                                                        void* target, PluginFnSetter setter) {
  // The length bounds the input, so it needs no terminating zero; "abc" gives "sig:abc".
  const std::string signature = "sig:" + std::string(reinterpret_cast<const char*>(input), length);
  fake_plugin_kit::trace(std::string(__func__) + " " + signature);
  // The bytes live only until this entry returns, so the setter has to copy them. Its code becomes
  // the entry's own.
  return setter(target, reinterpret_cast<const std::uint8_t*>(signature.data()), signature.size());
}
