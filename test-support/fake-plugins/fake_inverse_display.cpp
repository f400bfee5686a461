// Stand-in for the outside display-capture plugin "plugin-inverse-display": 10_00 starts a
// thread that asks for the window with the host's configuration and then hands the
// configuration back to the host's drop function.
#include <string>
#include <thread>

#include "fake_plugin_kit.hpp"
#include "nimbo_shared_frog/nimbo_frog_native/dynamic_lib_loading/plugin_host_stub/plugin_entry_types.hpp"

namespace {
constexpr const char* word = "inverse_display";
PluginFnInitWindow init_window = nullptr;
}  // namespace

FAKE_ENTRY void plugin_c_inverse_display_09_set_env_ref(void*) { fake_plugin_kit::trace(__func__); }
FAKE_ENTRY std::int32_t plugin_c_inverse_display_11_00_register_event_loop_init(PluginFnInitWindow f) {
  fake_plugin_kit::trace(__func__);
  init_window = f;
  return fake_plugin_kit::configured_code(word, "11_00");
}
FAKE_ENTRY std::int32_t plugin_c_inverse_display_10_00_launch_capture_task(void* config, PluginFnDropConfig drop) {
  const auto* message = static_cast<const google::protobuf::Message*>(config);
  fake_plugin_kit::trace(std::string(__func__) + " " + fake_plugin_kit::hex_text(message->SerializePartialAsString()));
  std::thread([config, drop, init = init_window] {
    if (init != nullptr) fake_plugin_kit::trace("init_basic_window " + std::to_string(init(config)));
    fake_plugin_kit::trace("drop " + std::to_string(drop(config)));
  }).detach();
  return fake_plugin_kit::configured_code(word, "10_00");
}
